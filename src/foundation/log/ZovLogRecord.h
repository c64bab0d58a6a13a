#pragma once
// One fixed-size slot of the log's ring buffer. A message takes one record, or
// a first record followed by continuation records (long texts, hex dumps).
// Records never leave the process, so pointers to process-lifetime strings
// (function, file and timer names) are stored as they are.

#include <chrono>
#include <cstdint>

// Steady-clock time in nanoseconds, the time base of every record.
inline int64_t ZovLogSteadyNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct LogRecord {
    enum Type : uint32_t {
        eType_Format = 0,
        eType_FormatLocation,
        eType_Elapsed,
        eType_Str,
        eType_Hex,
        eType_TimerSample,
    };

    // Text of a first record: 127 characters and a NUL.
    static constexpr uint32_t kMaxText = 127;
    // Text bytes of a continuation record and raw bytes of a hex record.
    static constexpr uint32_t kTextBytes = 192;
    static constexpr uint32_t kHexBytes = 32;

    uint32_t mType;
    // First record: records the message occupies; continuation: records left,
    // this one included.
    uint32_t mCount;
    uint32_t mCategory;
    int32_t mSeverity;
    int64_t mTime;      // when written; end time of elapsed and timer records
    int64_t mStartTime; // start time of elapsed and timer records
    uint32_t mLength;   // bytes used by a hex continuation
    uint32_t mLine;
    uintptr_t mThread;
    const char* mFunction; // also the name of a timer sample
    const char* mFile;
    uint8_t mHasId;
    uint64_t mId;
    char mText[kTextBytes];
};

static_assert(sizeof(LogRecord) == 272, "a record is 272 bytes");
