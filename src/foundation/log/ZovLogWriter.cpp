// The writer side of the log: draining the ring buffer, turning records into
// fixed-column lines and handing whole messages to the sinks.
#include "foundation/log/ZovLog.h"

#include <cstdio>
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <filesystem>

namespace {

// The mutex guards both slots. They are shared pointers so that a call in progress keeps its
// function alive while another thread replaces it.
struct Callbacks {
    std::mutex mMutex;
    std::shared_ptr<const ZovLog_Callback> mBreadcrumb;
    std::shared_ptr<const ZovLog_Callback> mCloud;
};

Callbacks& TheCallbacks()
{
    // Never deleted, so lines written during static destruction still find a valid mutex.
    static auto* callbacks = new Callbacks; // lives to process exit
    return *callbacks;
}

// The slot must be one of those in TheCallbacks, since that is the mutex taken. An empty callback
// becomes a null slot, which FlushLine skips.
void Replace(std::shared_ptr<const ZovLog_Callback>& slot, ZovLog_Callback callback)
{
    auto fresh = callback ? std::make_shared<const ZovLog_Callback>(std::move(callback)) : nullptr;
    Callbacks& c = TheCallbacks();
    std::unique_lock<std::mutex> lock(c.mMutex);
    // The swap leaves the old function in fresh, which is destroyed at the end of the scope.
    slot.swap(fresh);
    lock.unlock();
    // The replaced function goes here, outside the lock (or after a running
    // call of it has returned).
}

// Hands out a reference taken under the lock so that the caller can run the function without it. A
// callback may therefore replace callbacks itself without a deadlock.
std::shared_ptr<const ZovLog_Callback> Copy(const std::shared_ptr<const ZovLog_Callback>& slot)
{
    std::lock_guard<std::mutex> lock(TheCallbacks().mMutex);
    return slot;
}

} // namespace

void ZovLog::SetBreadcrumbCallback(ZovLog_Callback callback)
{
    Replace(TheCallbacks().mBreadcrumb, std::move(callback));
}

void ZovLog::SetCloudCallback(ZovLog_Callback callback)
{
    Replace(TheCallbacks().mCloud, std::move(callback));
}

// ---- draining --------------------------------------------------------------

uint32_t ZovLog::ProcessRecords()
{
    // A sink callback that logs while we drain only adds records: the range
    // held here would make a nested drain wait for itself.
    if (mDraining)
        return 0;
    mDraining = true;
    uint32_t first = 0, count = 0;
    if (mRing.AcquireRead(first, count)) {
        uint32_t slot = first, left = count;
        while (left > 0)
            ProcessRecord(slot, left);
        // The slots are given back only after the whole range is processed, because ProcessRecord
        // reads the records in place.
        mRing.ReleaseRead(count);
    }
    // This runs even when nothing was read, and its line is not part of the returned count.
    WriteDroppedLine();
    if (count > 0)
        RotateIfFull();
    // Standard output is flushed once per drain instead of once per line.
    if (mStdoutWritten) {
        std::fflush(stdout);
        mStdoutWritten = false;
    }
    mDraining = false;
    return count;
}

void ZovLog::WriteDroppedLine()
{
    // Reading and zeroing in one step loses no drops: those counted by other threads from here on
    // go into the next such line.
    const uint64_t dropped = mDropped.exchange(0, std::memory_order_relaxed);
    if (dropped == 0)
        return;
    // The record is built on the stack and written directly, so reporting a full buffer needs no
    // slot in it.
    LogRecord r{};
    r.mType = LogRecord::eType_Format;
    r.mCategory = eZovLog_Category_General;
    r.mSeverity = eZovLog_Severity_Warn;
    r.mTime = ZovLogSteadyNanos();
    r.mThread = uintptr_t(ZovThread::GetCurrentThreadID());
    std::snprintf(r.mText, sizeof(r.mText),
                  "ZovLog: %" PRIu64 " messages dropped, the log buffer was full", dropped);
    WriteLine(r, RouteMask(r.mCategory, r.mSeverity), false);
}

// The header line of a message: stamp, category@severity, thread, text.
void ZovLog::WriteLine(const LogRecord& r, uint32_t mask, bool keep)
{
    char stamp[32], catsev[32], thread[16];
    ZovLogFormat::FormatStamp(stamp, sizeof(stamp), r.mTime, mLastTime);
    ZovLogFormat::FormatCatSev(catsev, sizeof(catsev), CategoryName(r.mCategory).c_str(),
                               r.mSeverity);
    ThreadNameOf(r.mThread, thread, sizeof(thread));
    const auto category = ZovLog_Category(r.mCategory);
    const auto severity = ZovLog_Severity(r.mSeverity);
    const char* text = r.mText;

    if (r.mType == LogRecord::eType_Elapsed) {
        // An end at or before the start shows 0 instead of a huge unsigned number. Otherwise
        // nanoseconds are cut to whole microseconds: 5500 ns shows as (+5).
        const unsigned long long elapsed =
            r.mTime > r.mStartTime ? (unsigned long long)((r.mTime - r.mStartTime) / 1000) : 0;
        // The widths are minimums, so a longer name pushes the text to the right and is not cut.
        FormatPiece(category, severity, mask, keep, "%-24s %-21s %-15s (+%llu) %s\n", stamp, catsev,
                    thread, elapsed, text);
    } else if (r.mType == LogRecord::eType_FormatLocation && r.mFunction && r.mFile) {
        // The pointers are tested because a null passed to %s is undefined. Without a file only
        // the function is shown, and without a function the plain form below is used.
        FormatPiece(category, severity, mask, keep, "%-24s %-21s %-15s %s [%s:%d] %s\n", stamp,
                    catsev, thread, r.mFunction, ZovLogFormat::FileName(r.mFile), int(r.mLine),
                    text);
    } else if (r.mType == LogRecord::eType_FormatLocation && r.mFunction) {
        FormatPiece(category, severity, mask, keep, "%-24s %-21s %-15s %s %s\n", stamp, catsev,
                    thread, r.mFunction, text);
    } else {
        FormatPiece(category, severity, mask, keep, "%-24s %-21s %-15s %s\n", stamp, catsev, thread,
                    text);
    }
}

// Handles one record, or a run of continuations, and moves slot and left past what it used. Each
// path must advance by at least one, or the loop in ProcessRecords would never end.
void ZovLog::ProcessRecord(uint32_t& slot, uint32_t& left)
{
    const LogRecord& r = mRing.GetSlot(slot);
    const uint32_t mask = RouteMask(r.mCategory, r.mSeverity);
    const auto category = ZovLog_Category(r.mCategory);
    const auto severity = ZovLog_Severity(r.mSeverity);

    switch (r.mType) {
    case LogRecord::eType_Format:
    case LogRecord::eType_FormatLocation:
    case LogRecord::eType_Elapsed:
        // A count of 2 or more means continuations follow, so the text stays in mLine for them to
        // extend and the sinks get the message whole.
        WriteLine(r, mask, r.mCount >= 2);
        break;

    case LogRecord::eType_Str:
    case LogRecord::eType_Hex: {
        const bool str = r.mType == LogRecord::eType_Str;
        // The lower bound guarantees progress even for a count of 0, and the upper one stays
        // within the acquired range. After a first record with count 3, the next has 2, so n is 2.
        const uint32_t n = std::max<uint32_t>(1, std::min(r.mCount, left));
        for (uint32_t i = 0; i < n; ++i) {
            // The mask wraps the index at the end of the ring: with a mask of 7, slot 7 plus 1 is
            // slot 0.
            const LogRecord* rec = &mRing.GetSlot((slot + i) & mRing.Mask());
            if (str) {
                ZOV_ASSERT(rec->mType == LogRecord::eType_Str);
                // The length is bounded because a piece that fills all 192 bytes has no room for a
                // NUL.
                if (rec->mType == LogRecord::eType_Str)
                    mLine.Append(rec->mText, strnlen(rec->mText, LogRecord::kTextBytes));
            } else {
                ZOV_ASSERT(rec->mType == LogRecord::eType_Hex);
                if (rec->mType != LogRecord::eType_Hex)
                    continue;
                // Three characters a byte, one more for every four bytes and the NUL: 96 + 8 + 1 =
                // 105.
                char hex[LogRecord::kHexBytes * 3 + LogRecord::kHexBytes / 4 + 1];
                ZovLogFormat::FormatHexBytes(hex, sizeof(hex),
                                             reinterpret_cast<const uint8_t*>(rec->mText),
                                             std::min(rec->mLength, LogRecord::kHexBytes));
                // Rows collect in mLine until the one with count 1 flushes them together. The
                // offset grows by 32 a row, so the second starts with 00000020.
                FormatPiece(category, severity, mask, rec->mCount >= 2, "%08X %s\n",
                            unsigned(LogRecord::kHexBytes * i), hex);
            }
        }
        if (str) {
            mLine.Append("\n", 1);
            // Here mLine is left over only when the last row read still announced more, as when
            // left cut the run short. Flushing keeps it out of the next message.
            FlushLine(category, severity, mask);
        } else if (!mLine.Empty()) {
            FlushLine(category, severity, mask);
        }
        slot = (slot + n) & mRing.Mask();
        left -= n;
        return;
    }

    case LogRecord::eType_TimerSample:
        // A sample goes to the statistics and writes no line; mTime is its end.
        mTimers.AddSample(r.mFunction, r.mHasId != 0, r.mId, r.mStartTime, r.mTime);
        break;

    default:
        ZOV_ASSERT_FAIL();
        break;
    }
    // An unknown type also gets here and is stepped over as a single slot.
    slot = (slot + 1) & mRing.Mask();
    --left;
}

void ZovLog::FormatPiece(ZovLog_Category category, ZovLog_Severity severity, uint32_t mask,
                         bool keep, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    mLine.AppendFormatV(format, args);
    va_end(args);
    if (!keep)
        FlushLine(category, severity, mask);
}

// Hands the collected text to each sink in the mask, then empties mLine even if no sink took it,
// so that nothing runs into the next message. The text pointer given to callbacks points into
// mLine, so it is good only during the call.
void ZovLog::FlushLine(ZovLog_Category category, ZovLog_Severity severity, uint32_t mask)
{
    if (!mLine.Empty()) {
        const char* text = mLine.Text();
        const size_t length = mLine.Length();
        if ((mask & eZovLog_SinkMask_File) && mFile)
            std::fwrite(text, 1, length, mFile);
        if ((mask & eZovLog_SinkMask_Stdout) && !mNoStdout) {
            std::fwrite(text, 1, length, stdout);
            mStdoutWritten = true;
        }
        if (mask & eZovLog_SinkMask_Breadcrumb)
            if (auto callback = Copy(TheCallbacks().mBreadcrumb))
                (*callback)(category, severity, text);
        if (mask & eZovLog_SinkMask_Cloud)
            if (auto callback = Copy(TheCallbacks().mCloud))
                (*callback)(category, severity, text);
    }
    mLine.Clear();
}

// ---- sinks -----------------------------------------------------------------

void ZovLog::OpenSinks(bool rotation)
{
    CloseFile();
    ReloadConfigFile();
    // Names from the configuration get their category ids here, before the levels are applied. A
    // level of 0 leaves that sink's setting as it is, and a name that cannot be registered is
    // skipped.
    for (const auto& [name, levels] : mConfig.mPendingCategories) {
        ZovLog_Category id{};
        if (!RegisterRuntimeCategory(name, id))
            continue;
        for (int sink = 0; sink < kZovLog_NumSinks; ++sink)
            if (levels[sink] != 0)
                mConfig.mLevels.Set(id, sink, levels[sink]);
    }
    mConfig.mPendingCategories.clear();
    ApplySeverities(mConfig.mLevels);
    // A failure goes to stderr and the rest of the setup goes on, so the other sinks still work.
    if (!OpenLogFile())
        std::fprintf(stderr, "ZovLog: no log file could be opened for %s; lines for the file sink are dropped\n",
                     mAppName.c_str());
    if (mWriteHeader)
        WriteHeader(rotation);
    // Clearing mWriteHeader beforehand suppresses the header for one opening only.
    mWriteHeader = true;
    if (!mConfigWarning.empty()) {
        // The warning comes last so that the new severities decide whether it shows. It is moved
        // out and cleared first, so it is reported once, even if the gate rejects it.
        const std::string warning = std::move(mConfigWarning);
        mConfigWarning.clear();
        if (IsLineEnabled(eZovLog_Category_General, eZovLog_Severity_Warn))
            PrintString(eZovLog_Category_General, eZovLog_Severity_Warn, warning.c_str());
    }
}
