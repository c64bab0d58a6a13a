// Life cycle of the log and the producer calls.
#include "foundation/log/ZovLog.h"

#include "foundation/ZovPrivatePaths.h"
#include "foundation/ZovSemaphore.h"
#include "foundation/log/ZovLogEnvironment.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

namespace {

// The log object is kept for the whole process once made: a producer that
// read the instance pointer just before the last Destroy still writes into
// live memory. The next Create initialises the same object afresh.
std::shared_ptr<ZovLog>& KeptInstance()
{
    static auto* kept = new std::shared_ptr<ZovLog>(); // lives to process exit
    return *kept;
}

std::mutex& LifeMutex()
{
    // Held for the whole of Create and Destroy, so a start and a teardown cannot overlap. It also
    // guards the writes to sPending.
    static auto* mutex = new std::mutex;
    return *mutex;
}

// What the next initialisation takes (set by Create just before it).
struct PendingStart {
    ZovLog_Strategy mStrategy = eZovLog_Strategy_Async;
    std::vector<std::string> mArgs;
};
PendingStart sPending;

// The longest text of one record plus its NUL.
constexpr size_t kTextSize = LogRecord::kMaxText + 1;

// The writer names a record's thread later, maybe after the thread has ended,
// when asking the system about its handle is no longer safe. So the log keeps
// the name each thread had at its first message. A later thread that gets the
// same handle puts its own name there at its first message.
struct ThreadNames {
    std::mutex mMutex;
    std::map<uintptr_t, std::string> mNames;
};

ThreadNames& LogThreadNames()
{
    static auto* names = new ThreadNames; // lives to process exit
    return *names;
}

void RegisterThreadName()
{
    thread_local bool tRegistered = false;
    if (tRegistered)
        return;
    tRegistered = true;
    const ZovThread::NativeHandle self = ZovThread::GetCurrentThreadID();
    // The name is asked for before the lock is taken, so a slow lookup does not hold up other
    // threads.
    std::string name = ZovThread::GetThreadNameString(self);
    ThreadNames& names = LogThreadNames();
    std::lock_guard<std::mutex> lock(names.mMutex);
    names.mNames[uintptr_t(self)] = std::move(name);
}

} // namespace

// Set by Initialize and cleared by Shutdown. It stays set across ReloadConfig and
// RestartWithOverrides, so messages can still be queued while the writer is stopped.
std::atomic<ZovLog*> ZovLog::sLive{nullptr};
bool ZovLog::sContinueLogFile = false;
std::string ZovLog::sContinueLogPath;

ZovLog::ZovLog() : ZovThread("ZovLogWriter", 0, 0, 0), mSemaphore(std::make_shared<ZovSemaphore>(0))
{
}

ZovLog::~ZovLog()
{
    CloseFile();
}

ZovLogConfigFile ZovLog::DefaultConfig() const
{
    return ZovLogConfigFile(ZovLogConfigFile::kDefaultMaxLogFiles,
                            ZovLogConfigFile::kDefaultMaxLogFileSize, mLogFileNameDefault);
}

// ---- life cycle ------------------------------------------------------------

void ZovLog::Create(int argc, const char* const* argv, ZovLog_Strategy strategy, bool noStdout)
{
    std::lock_guard<std::mutex> lock(LifeMutex());
    if (sUseCount == 0) {
        std::shared_ptr<ZovLog>& kept = KeptInstance();
        if (!kept)
            kept = std::make_shared<ZovLog>();
        sPending.mStrategy = strategy;
        sPending.mArgs.clear();
        // A null argv gives no arguments. A null entry becomes an empty string, so the entries
        // after it keep their positions.
        for (int i = 0; i < argc && argv; ++i)
            sPending.mArgs.emplace_back(argv[i] ? argv[i] : "");
        // Set before SetInstance, so the value is in place when the log starts.
        kept->mNoStdout = noStdout;
        SetInstance(kept);
        return;
    }
    // The log is in use already: this call adds a use, and its arguments and strategy are ignored.
    // It can turn stdout off but not on again.
    ++sUseCount;
    if (noStdout && sInstance)
        sInstance->mNoStdout = true;
}

void ZovLog::CreateAsync(int argc, const char* const* argv)
{
    Create(argc, argv, eZovLog_Strategy_Async, false);
}

void ZovLog::Destroy()
{
    std::lock_guard<std::mutex> lock(LifeMutex());
    DeleteInstance();
}

void ZovLog::Initialize()
{
    ZovThread::SetMainThread();
    InitCategoryNames();
    mStrategy.store(sPending.mStrategy);
    mArgs = sPending.mArgs;
    mArgv0.clear();
    mAppName.clear();
    if (!mArgs.empty()) {
        mArgv0 = mArgs.front();
        // The file name without its folder and last extension: "/opt/bin/zovd.bin" gives "zovd".
        mAppName = std::filesystem::path(mArgv0).stem().string();
    }
    // Reached without arguments, and also when the first one is empty.
    if (mAppName.empty())
        mAppName = ZovLogEnvironment::Current()->GetDaemonName();
    // Must be set before Start, because DefaultConfig passes mLogFileNameDefault on to the
    // configuration.
    mProductName = mLogFileNameDefault = mAppName;

    std::error_code ec;
    const std::string logs = ZovLogConfigFile::DefaultLogFileDir();
    if (!logs.empty())
        static_cast<void>(ZovPrivatePaths::CreateDirectories(logs, ec));

    {
        // A fresh start: nothing from an earlier life of this object remains.
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        // Records left by a producer that wrote after the last Shutdown are released unread, so
        // they do not turn up in the new log.
        uint32_t first = 0, count = 0;
        if (mRing.AcquireRead(first, count))
            mRing.ReleaseRead(count);
        mDropped.store(0);
        mTimers.Reset();
        mLastTime = kZovLog_NotATime;
        mLine.Clear();
        mWriteHeader = true;
    }
    // Published after the reset, so a producer that sees the pointer does not meet half-reset
    // state. With a writer thread, messages sent before it runs wait in the ring.
    sLive.store(this, std::memory_order_release);
    Start();
}

void ZovLog::Shutdown()
{
    // Cleared first, so that new producer calls find no log while Stop finishes the records
    // already sent.
    sLive.store(nullptr, std::memory_order_release);
    Stop();
    ClearGates();
    sConfiguredSeverities = {};
    sOverrideSeverities = {};
}

void ZovLog::Start()
{
    ZOV_ASSERT(!this->IsThreadRunning());
    mConfig = DefaultConfig();
    CopyProcessSeverities();
    ApplySeverities(mConfig.mLevels);
    {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        // The sinks are opened before the writer thread exists, so its first pass already has
        // somewhere to write.
        OpenSinks(false);
    }
    // The qualified name is needed, as plain Start would call this method again. The Sync strategy
    // gets no thread because its producers process the records themselves.
    if (GetStrategy() != eZovLog_Strategy_Sync)
        ZovThread::Start();
}

void ZovLog::Stop()
{
    // The thread is stopped before mMutex is taken. Its last pass needs the same mutex, so waiting
    // for it with the lock held would hang.
    if (IsThreadRunning())
        static_cast<void>(ZovThread::Stop()); // no time-out: always ends
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    // With a writer thread, ThreadProc has made the last pass. Without one it is made here, before
    // CloseFile, while the file is still open.
    if (GetStrategy() == eZovLog_Strategy_Sync)
        ProcessRecords();
    CloseFile();
    mConfig = DefaultConfig();
    mLastTime = kZovLog_NotATime;
}

void ZovLog::ReloadConfig()
{
    // With a writer thread, messages sent between the two calls wait in the ring; those that find
    // no room are counted as dropped.
    Stop();
    Start();
}

bool ZovLog::IsRunning()
{
    return Instance() != nullptr;
}

void ZovLog::RestartRunningWithOverrides()
{
    if (const auto log = Instance())
        log->RestartWithOverrides();
}

void ZovLog::RestartWithOverrides()
{
    // The writer goes first, so no rotation takes the continuation meant for
    // this restart; the continuation state is only touched under mMutex.
    if (IsThreadRunning())
        static_cast<void>(ZovThread::Stop()); // no time-out: always ends
    {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        sContinueLogFile = true;
    }
    Stop();
    {
        // Served by the close in Stop, or nothing was open: either way a
        // later close must not turn into a continuation.
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        sContinueLogFile = false;
        // Initialize asks for a header on a fresh start; a restart carries on the same log and
        // does not.
        mWriteHeader = false;
    }
    Start();
    // Unused when nothing writes to the file now; a later start makes a new one.
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    sContinueLogPath.clear();
}

void ZovLog::ThreadProc(StopFlag& stop)
{
    ZOV_ASSERT(mStrategy != eZovLog_Strategy_Sync);
    constexpr uint64_t kBusyWait = 50000;  // µs while lines arrive
    constexpr uint64_t kIdleWait = 500000; // µs when the last poll found nothing
    const bool poll = GetStrategy() == eZovLog_Strategy_Async;
    // Producers do not signal in the Async strategy, so the writer polls: every 50 ms while
    // records arrive, every 500 ms after an empty pass. A message sent in a quiet spell can thus
    // wait about half a second. With AsyncSignal the writer sleeps until it is signalled.
    uint64_t wait = poll ? kBusyWait : kZovWaitForever;
    while (!stop.load()) {
        static_cast<void>(mSemaphore->Wait(wait)); // woken or polled: the flag below decides
        // SignalStop ends the wait too. The pass after the loop then takes the remaining records.
        if (stop.load())
            break;
        uint32_t taken = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(mMutex);
            taken = ProcessRecords();
        }
        if (poll)
            wait = taken ? kBusyWait : kIdleWait;
    }
    // Picks up records published after the last pass of the loop, before Stop closes the file.
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    ProcessRecords();
}

void ZovLog::SignalStop()
{
    // The stop request comes before the wake-up. The other way round, the writer could wake, find
    // no stop and go back to sleep, with AsyncSignal for good.
    ZovThread::SignalStop();
    mSemaphore->Signal(1);
}

void ZovLog::ThreadNameOf(uintptr_t thread, char* buffer, size_t size)
{
    const auto handle = ZovThread::NativeHandle(thread);
    if (!pthread_equal(handle, ZovThread::GetMainThread())) {
        ThreadNames& names = LogThreadNames();
        // Held through the copy as well, since a new thread with the same handle may replace the
        // string. A name too long for the buffer is cut.
        std::lock_guard<std::mutex> lock(names.mMutex);
        auto it = names.mNames.find(thread);
        if (it != names.mNames.end()) {
            std::snprintf(buffer, size, "%s", it->second.c_str());
            return;
        }
    }
    // The main thread, or a live thread that has not logged (the writer).
    ZovThread::GetThreadName(handle, buffer, size);
}

// ---- queries and hooks -----------------------------------------------------

std::string ZovLog::GetLogFilePath()
{
    ZovLog* log = Live();
    if (!log)
        return std::string();
    // Held to the end, so the file cannot be closed between the test and the use of its
    // descriptor.
    std::lock_guard<std::recursive_mutex> lock(log->mMutex);
    if (!log->mFile)
        return std::string();
    std::error_code ec;
    if (!log->mFilePath.empty() && std::filesystem::exists(log->mFilePath, ec))
        return log->mFilePath;
    // The known path is gone, for instance because the file was renamed. The open descriptor still
    // refers to the file, and on Linux its /proc link names the present path.
    const std::string fd = "/proc/self/fd/" + std::to_string(fileno(log->mFile));
    const auto target = std::filesystem::read_symlink(fd, ec);
    return ec ? std::string() : target.string();
}

void ZovLog::CopyLogFolderPath(char* buffer, size_t size)
{
    ZovLog* log = Live();
    // The buffer stays untouched in these cases, so a caller that reads it regardless has to fill
    // it beforehand.
    if (!log || !buffer || size == 0)
        return;
    std::lock_guard<std::recursive_mutex> lock(log->mMutex);
    const std::string& dir = log->mConfig.mLogFileDir;
    // A path too long for the buffer is cut: with size 8, "/var/log/zov" becomes "/var/lo" and a
    // NUL.
    const size_t length = std::min(dir.size(), size - 1);
    std::memcpy(buffer, dir.data(), length);
    buffer[length] = 0;
}

bool ZovLog::StringToCategory(const std::string& name, ZovLog_Category& outCategory)
{
    ZovLog* log = Live();
    return log && log->FindCategory(name, outCategory);
}

bool ZovLog::StringToCategoryOrWarn(const std::string& name, ZovLog_Category& outCategory,
                                    const char* caller)
{
    if (StringToCategory(name, outCategory))
        return true;
    // Shared by all threads and kept for the whole process, so an unknown name is warned of at
    // most once. The lock ends before the message is printed.
    static std::mutex warnedMutex;
    static std::set<std::string> warned;
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(warnedMutex);
        first = warned.insert(name).second;
    }
    if (first && IsLineEnabled(eZovLog_Category_General, eZovLog_Severity_Warn)) {
        // Longer than one formatted line: written whole as a long text.
        char text[512];
        std::snprintf(text, sizeof(text),
                      "ZovLog::StringToCategoryOrWarn: unknown category '%s' (caller=%s) — add it "
                      "to Zov Services.json (under categories_file / categories_stdout / etc.) so "
                      "it gets runtime-registered at startup.",
                      name.c_str(), caller ? caller : "<unknown>");
        PrintString(eZovLog_Category_General, eZovLog_Severity_Warn, text);
    }
    return false;
}

const std::string& ZovLog::CategoryToString(uint32_t category)
{
    // Static, because the caller gets a reference that must outlive this call.
    static const std::string sEmpty;
    ZovLog* log = Live();
    return log ? log->CategoryName(category) : sEmpty;
}

bool ZovLog::GetStats(const std::string& expression, std::map<std::string, TimerStats>& outStats)
{
    // Records are processed under the same mutex, so the timers do not change during the query.
    // Samples still waiting in the ring are not included.
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mTimers.GetStats(expression, outStats);
}

void ZovLog::ResetTimers()
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mTimers.Reset();
}

// ---- producers -------------------------------------------------------------

namespace {

// Fills the fields that the kinds of message share. Slots are reused, so the two pointers are
// cleared; otherwise a message without a location could show that of an earlier one.
void FillFirst(LogRecord& r, LogRecord::Type type, uint32_t count, ZovLog_Category category,
               ZovLog_Severity severity)
{
    r.mType = type;
    r.mCount = count;
    r.mCategory = category;
    r.mSeverity = severity;
    r.mTime = ZovLogSteadyNanos();
    r.mThread = uintptr_t(ZovThread::GetCurrentThreadID());
    r.mFunction = nullptr;
    r.mFile = nullptr;
}

// Cuts the text at LogRecord::kMaxText and adds the NUL. A null source counts as empty.
void CopyText(char* dst, const char* src)
{
    const size_t length = src ? strnlen(src, LogRecord::kMaxText) : 0;
    std::memcpy(dst, src ? src : "", length);
    dst[length] = 0;
}

} // namespace

// First step of each producer: reserves a run of slots and fills the first. Null means that there
// is no log or no room, and the caller gives the message up. Otherwise the caller must fill the
// remaining slots and then call PublishAndWake.
LogRecord* ZovLog::ClaimMessage(ZovLog* log, size_t records, uint32_t type, uint32_t count,
                                ZovLog_Category category, ZovLog_Severity severity,
                                uint32_t& outIndex)
{
    if (!log)
        return nullptr;
    // Done before the claim, so that no slot is held while the name is looked up and stored.
    RegisterThreadName();
    ZovMPMCRingBuffer<LogRecord>& ring = log->mRing;
    // A message that would need the whole ring or more is refused before a claim is tried.
    const bool claimed = records < ring.Capacity() &&
                         (records == 1 ? ring.ClaimOne(outIndex) : ring.Claim(outIndex, records));
    if (!claimed) {
        log->mDropped.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    LogRecord& r = ring.GetSlot(outIndex);
    FillFirst(r, LogRecord::Type(type), count, category, severity);
    return &r;
}

LogRecord& ZovLog::Continuation(uint32_t first, uint32_t i, uint32_t type, uint32_t left,
                                const LogRecord& head)
{
    // The index wraps at the end of the ring: with a mask of 1023, first 1022 and i 1 give 1024,
    // which is slot 0.
    LogRecord& r = mRing.GetSlot((first + 1 + i) & mRing.Mask());
    r.mType = type;
    // Counts the records from this one to the end of the message, so three pieces carry 3, 2 and
    // 1.
    r.mCount = left;
    r.mCategory = head.mCategory;
    r.mSeverity = head.mSeverity;
    return r;
}

void ZovLog::PublishAndWake()
{
    // Comes after the slots are filled, since from here on the writer may read them.
    mRing.Publish();
    switch (GetStrategy()) {
    case eZovLog_Strategy_Async:
        break;
    case eZovLog_Strategy_AsyncSignal:
        mSemaphore->Signal(1);
        break;
    case eZovLog_Strategy_Sync: {
        // The calling thread does the writer's work before its log call returns; the mutex keeps
        // two callers from doing so at once.
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        ProcessRecords();
        break;
    }
    }
}

void ZovLog::Printf(ZovLog_Category category, ZovLog_Severity severity, const char* format, ...)
{
    ZovLog* log = Live();
    uint32_t index = 0;
    LogRecord* r = ClaimMessage(log, 1, LogRecord::eType_Format, 0, category, severity, index);
    // This also covers a missing log, so log is not null below.
    if (!r)
        return;
    va_list args;
    va_start(args, format);
    // Formatted on the calling thread straight into the slot, so the arguments need not outlive
    // the call. Text beyond LogRecord::kMaxText is cut.
    std::vsnprintf(r->mText, kTextSize, format, args);
    va_end(args);
    log->PublishAndWake();
}

void ZovLog::PrintfWithLocation(ZovLog_Category category, ZovLog_Severity severity,
                                const char* function, const char* file, int line,
                                const char* format, ...)
{
    ZovLog* log = Live();
    uint32_t index = 0;
    LogRecord* r =
        ClaimMessage(log, 1, LogRecord::eType_FormatLocation, 0, category, severity, index);
    if (!r)
        return;
    // Just the pointers are stored, so both strings must live until the record is processed, as
    // literals do.
    r->mFunction = function;
    r->mFile = file;
    r->mLine = uint32_t(line);
    va_list args;
    va_start(args, format);
    std::vsnprintf(r->mText, kTextSize, format, args);
    va_end(args);
    log->PublishAndWake();
}

// A header record followed by the text in 192-byte pieces, the last one
// holding the remainder and its NUL.
void ZovLog::WriteLongText(ZovLog* log, ZovLog_Category category, ZovLog_Severity severity,
                           const char* header, const char* text, size_t length)
{
    // Leaves room for the final NUL: 200 bytes make pieces of 192 and 8, while exactly 192 bytes
    // make two pieces, the second holding nothing but the NUL. An empty text still takes one.
    const size_t pieces = (length + LogRecord::kTextBytes) / LogRecord::kTextBytes;
    uint32_t index = 0;
    LogRecord* first = ClaimMessage(log, pieces + 1, LogRecord::eType_Format, uint32_t(pieces + 1),
                                    category, severity, index);
    if (!first)
        return;
    CopyText(first->mText, header);
    for (size_t i = 0; i < pieces; ++i) {
        LogRecord& r = log->Continuation(index, uint32_t(i), LogRecord::eType_Str,
                                         uint32_t(pieces - i), *first);
        const size_t offset = i * LogRecord::kTextBytes;
        const size_t n = std::min<size_t>(LogRecord::kTextBytes, length - offset);
        std::memcpy(r.mText, text + offset, n);
        // A full piece has no NUL, so it must be read by its size and not as a C string.
        if (n < LogRecord::kTextBytes)
            r.mText[n] = 0;
    }
    log->PublishAndWake();
}

// One record holding "<head> <text>" (or just the text without a head).
void ZovLog::WriteShortText(ZovLog* log, ZovLog_Category category, ZovLog_Severity severity,
                            const char* head, size_t headLength, const char* text, size_t length)
{
    uint32_t index = 0;
    LogRecord* r = ClaimMessage(log, 1, LogRecord::eType_Format, 1, category, severity, index);
    if (!r)
        return;
    // Nothing is cut here. Callers check beforehand that head, space, text and NUL fit into
    // kTextSize.
    char* out = r->mText;
    if (head) {
        std::memcpy(out, head, headLength);
        out[headLength] = ' ';
        out += headLength + 1;
    }
    std::memcpy(out, text, length);
    out[length] = 0;
    log->PublishAndWake();
}

void ZovLog::PrintString(ZovLog_Category category, ZovLog_Severity severity, const char* text)
{
    ZovLog* log = Live();
    if (!log)
        return;
    if (!text)
        text = "";
    const size_t length = std::strlen(text);
    // A text with a line break takes the long form even when it would fit into one record. In both
    // forms it is copied as it is, so percent signs have no special meaning.
    if (length + 1 > kTextSize || std::memchr(text, '\n', length))
        WriteLongText(log, category, severity, "", text, length);
    else
        WriteShortText(log, category, severity, nullptr, 0, text, length);
}

void ZovLog::PrintfWithText(ZovLog_Category category, ZovLog_Severity severity, const char* text,
                            const char* format, ...)
{
    ZovLog* log = Live();
    if (!log)
        return;
    // Formatted on the stack first, because its length decides how many records have to be
    // claimed.
    char header[kTextSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(header, sizeof(header), format, args);
    va_end(args);
    if (!text)
        text = "";
    const size_t headerLength = std::strlen(header);
    const size_t length = std::strlen(text);
    // The 1 is the space between header and text, and the strict comparison leaves room for the
    // NUL.
    if (headerLength + 1 + length < kTextSize)
        WriteShortText(log, category, severity, header, headerLength, text, length);
    else
        WriteLongText(log, category, severity, header, text, length);
}

void ZovLog::PrintfHex(ZovLog_Category category, ZovLog_Severity severity, const void* data,
                       size_t size, const char* format, ...)
{
    ZovLog* log = Live();
    // Null data is logged as the header record alone, whatever size says.
    if (!data)
        size = 0;
    // Rounds up: kHexBytes + 1 bytes take two records, the second holding a single byte, and size
    // 0 takes none.
    const size_t hexRecords = (size + LogRecord::kHexBytes - 1) / LogRecord::kHexBytes;
    uint32_t index = 0;
    LogRecord* first = ClaimMessage(log, hexRecords + 1, LogRecord::eType_Format,
                                    uint32_t(hexRecords + 1), category, severity, index);
    if (!first)
        return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(first->mText, kTextSize, format, args);
    va_end(args);
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < hexRecords; ++i) {
        LogRecord& r = log->Continuation(index, uint32_t(i), LogRecord::eType_Hex,
                                         uint32_t(hexRecords - i), *first);
        const size_t offset = i * LogRecord::kHexBytes;
        // The bytes may include zeros, so their number is stored instead of a closing NUL.
        r.mLength = uint32_t(std::min<size_t>(LogRecord::kHexBytes, size - offset));
        std::memcpy(r.mText, bytes + offset, r.mLength);
    }
    log->PublishAndWake();
}

void ZovLog::PrintElapsed(ZovLog_Category category, ZovLog_Severity severity, int64_t start,
                          int64_t end, const char* name)
{
    ZovLog* log = Live();
    uint32_t index = 0;
    LogRecord* r = ClaimMessage(log, 1, LogRecord::eType_Elapsed, 0, category, severity, index);
    if (!r)
        return;
    // Replaces the time set by the claim, so the record carries the interval that the caller
    // measured.
    r->mTime = end;
    r->mStartTime = start;
    CopyText(r->mText, name);
    log->PublishAndWake();
}

void ZovLog::RecordTimerSample(ZovLog_Category category, ZovLog_Severity severity, int64_t start,
                               int64_t end, const char* name, bool hasId, uint64_t id)
{
    ZovLog* log = Live();
    uint32_t index = 0;
    LogRecord* r = ClaimMessage(log, 1, LogRecord::eType_TimerSample, 0, category, severity, index);
    if (!r)
        return;
    r->mTime = end;
    r->mStartTime = start;
    // Stored as a pointer, while PrintElapsed copies its name, so this string must live until the
    // record is processed.
    r->mFunction = name;
    // Kept apart from mId, so that an id of 0 differs from having no id.
    r->mHasId = hasId ? 1 : 0;
    r->mId = id;
    log->PublishAndWake();
}
