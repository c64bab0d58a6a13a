#pragma once
// Scoped timers. A timer whose category admits its severity at the timer sink
// or at a text sink is active: each run files a sample (start and end) in the
// log's timer statistics. When a text sink admits it, it also logs its start
// (unless quiet) and a line with the elapsed microseconds when it ends.
//
//     {
//         ZovLog_Timer timer(eZovLog_Category_LaunchTime, eZovLog_Severity_Info, "LoadSessions");
//         ...
//     }

#include "foundation/log/ZovLog.h"

class ZovLog_Timer {
public:
    // Samples only: no lines, only the timer gate counts.
    struct SamplesOnly {};

    ZovLog_Timer(ZovLog_Category category, ZovLog_Severity severity, const char* name,
                 bool quiet = false, bool hasId = false, uint64_t id = 0)
        : mCategory(category), mSeverity(severity),
          mRecord(ZovLog::IsTimerEnabled(category, severity)),
          mPrint(ZovLog::IsLineEnabled(category, severity)), mName(name), mHasId(hasId), mId(id)
    {
        if (!mRecord && !mPrint)
            return;
        mStart = ZovLogSteadyNanos();
        if (mPrint && !quiet)
            ZovLog::PrintString(mCategory, mSeverity, mName);
    }

    ZovLog_Timer(SamplesOnly, ZovLog_Category category, ZovLog_Severity severity, const char* name,
                 bool hasId = false, uint64_t id = 0)
        : mCategory(category), mSeverity(severity),
          mRecord(ZovLog::IsTimerEnabled(category, severity)), mPrint(false), mName(name),
          mHasId(hasId), mId(id)
    {
        if (mRecord)
            mStart = ZovLogSteadyNanos();
    }

    ~ZovLog_Timer()
    {
        if (mStart == 0)
            return;
        const int64_t end = ZovLogSteadyNanos();
        // Every active run leaves a sample, also one activated by the line gate.
        ZovLog::RecordTimerSample(mCategory, mSeverity, mStart, end, mName, mHasId, mId);
        if (mPrint)
            ZovLog::PrintElapsed(mCategory, mSeverity, mStart, end, mName);
    }

    ZovLog_Timer(const ZovLog_Timer&) = delete;
    ZovLog_Timer& operator=(const ZovLog_Timer&) = delete;

    [[nodiscard]] bool IsActive() const { return mStart != 0; }

private:
    ZovLog_Category mCategory;
    ZovLog_Severity mSeverity;
    bool mRecord;
    bool mPrint;
    int64_t mStart = 0;
    const char* mName;
    bool mHasId;
    uint64_t mId;
};
