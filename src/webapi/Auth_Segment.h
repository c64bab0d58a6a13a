#pragma once
// One byte range of a component's resource, fetched as one HTTP request into
// its own file. A whole-file segment carries no range (-1, -1).

#include "foundation/ZovUID.h"

#include <cstdint>
#include <memory>
#include <string>

struct Auth_Segment {
    enum EState : int32_t { ePending = 0, eDownloading = 1, eDownloaded = 2 };
    static constexpr int32_t kRetries = 3;

    std::string mURL;
    // The component's name, or for a part of a split component the name,
    // ".zovsplit_" and the part number (from 1).
    std::string mName;
    ZovUID mUID;
    // The segments folder, then the dashed text of mUID.
    std::string mFilePath;
    int32_t mState = ePending;
    int64_t mRangeStart = -1;
    int64_t mRangeEnd = -1;
    uint64_t mSize = 0;
    // Bytes of the current attempt already counted as progress.
    uint64_t mBytesReceived = 0;
    std::string mPluginID;
    int32_t mRetriesLeft = kRetries;
};

using Auth_SegmentPtr = std::shared_ptr<Auth_Segment>;
