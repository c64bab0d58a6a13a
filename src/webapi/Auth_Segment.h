#pragma once
// One byte range of a component's resource, fetched by HTTP requests into
// its place in the component's file. A whole-file segment carries no range
// (-1, -1). The bytes already on disk are kept across a pause, a lost
// connection and a retry: the next request asks for the rest.

#include "foundation/ZovUID.h"

#include <algorithm>
#include <atomic>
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
    // The file the segment is written into: the segments folder, then the
    // dashed text of the component's uid, shared by all its segments.
    std::string mFilePath;
    // Where the segment's first byte lies in mFilePath.
    uint64_t mFileOffset = 0;
    int32_t mState = ePending;
    int64_t mRangeStart = -1;
    int64_t mRangeEnd = -1;
    uint64_t mSize = 0;
    // Bytes of the current attempt already counted as progress. Written by
    // the HTTP client's progress callback and reset on the main context when
    // the next attempt starts, while a cancelled attempt may still report.
    std::atomic<uint64_t> mBytesReceived{0};
    std::string mPluginID;
    int32_t mRetriesLeft = kRetries;
    // The resource's validator from the last reply (ETag or Last-Modified),
    // sent as If-Range when the rest of the segment is asked for.
    std::string mValidator;
    // Bytes of the segment on disk before the current attempt, and the
    // attempt's own count (written by the HTTP client's thread).
    uint64_t mAttemptBase = 0;
    std::shared_ptr<std::atomic<uint64_t>> mAttemptWritten;
    // Raised each time the segment is queued for a download pass; a retry
    // waiting for its back-off belongs to the pass it was scheduled in.
    uint32_t mQueueGeneration = 0;

    // The bytes of the segment already in its file, from its start.
    [[nodiscard]] uint64_t BytesOnDisk() const
    {
        const uint64_t written = mAttemptWritten ? mAttemptWritten->load() : 0;
        return std::min<uint64_t>(mSize, mAttemptBase + written);
    }
    // Forgets the bytes on disk: the next attempt fetches the segment whole.
    void StartOver()
    {
        mAttemptBase = 0;
        mAttemptWritten.reset();
        mValidator.clear();
    }
};

using Auth_SegmentPtr = std::shared_ptr<Auth_Segment>;
