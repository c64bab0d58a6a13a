#pragma once
// One byte range of a component's resource, fetched by HTTP requests into
// its place in the component's file. A whole-file segment carries no range
// (-1, -1). The bytes already on disk are kept across a pause, a lost
// connection and a retry: the next request asks for the rest.

#include "foundation/ZovUID.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct HTTP_Options;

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

    // Runs a function on the segment's home context (where its fields other
    // than the attempt's counts are read and written).
    using Post = std::function<void(std::function<void()>)>;
    // Starts an attempt: the options ask for the rest of the segment (its
    // bytes on disk stay; a resumed range carries the validator as
    // If-Range), written after those bytes at their place in mFilePath, of
    // exactly the length left, so that the client checks the reply's range
    // and length before it writes and stops at that length. The reply's
    // validator reaches the segment through post. False when the segment is
    // on disk whole already: nothing is to be asked.
    [[nodiscard]] static bool PrepareAttempt(const std::shared_ptr<Auth_Segment>& segment,
                                             HTTP_Options& options, const Post& post);
    // What an attempt's answer means for the segment, once its bytes are
    // counted: whole, or the attempt failed. A reply refused for its range
    // or length, or a 416, leaves nothing worth keeping: the segment starts
    // over. Any other failure keeps the bytes written for the next attempt.
    struct Outcome {
        bool whole = false;
        bool startedOver = false;
        // The whole resource sent to a resumed range: the next request asks
        // for the segment from its start, and no retry is spent on it.
        bool resumeRefused = false;
        // The segment's bytes on disk before the attempt and after it.
        uint64_t before = 0;
        uint64_t after = 0;
    };
    [[nodiscard]] Outcome FinishAttempt(int32_t code, const std::string& message);
    // The wait before retry number `retry` (from 1): first, then twice as
    // long each time.
    [[nodiscard]] static std::chrono::milliseconds BackOff(std::chrono::milliseconds first,
                                                           int32_t retry);
};

using Auth_SegmentPtr = std::shared_ptr<Auth_Segment>;
