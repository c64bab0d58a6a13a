#pragma once
// The process-wide log. Any thread writes records through the static calls
// (Printf and its siblings) into a lock-free ring buffer; the writer (the
// thread "ZovLogWriter", or the calling thread with the sync strategy) drains
// it into the sinks: the log file, standard output and the breadcrumb and
// cloud callbacks.
//
// Call sites test the category's gate before they format anything:
//
//     if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Info))
//         ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Info, "signed in %s", who);
//
// Formatted texts hold at most 127 characters; longer ones go through
// PrintString or PrintfWithText. Function, file and timer-name arguments must
// be strings that live for the whole process (literals, __func__).

#include "foundation/json/ZovJsonDocument.h"
#include "foundation/log/ZovLogCategories.h"
#include "foundation/log/ZovLogConfigFile.h"
#include "foundation/log/ZovLogFormat.h"
#include "foundation/log/ZovLogRecord.h"
#include "foundation/log/ZovLogTimerStats.h"
#include "foundation/ZovMPMCRingBuffer.h"
#include "foundation/ZovSingleton.h"
#include "foundation/ZovThread.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ZovSemaphore;

// Receives whole messages (one or more lines, each ending in a line feed) on
// the thread that drains the log.
using ZovLog_Callback =
    std::function<void(ZovLog_Category category, ZovLog_Severity severity, const char* text)>;

#define ZOV_LOG_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

class ZovLog : public ZovThread, public ZovLogCategories, public ZovSingleton<ZovLog> {
public:
    using TimerStats = ZovLog_TimerStats;
    static constexpr uint32_t kRingSlotsPerBlock = 4096;
    static constexpr uint32_t kRingBlocks = 8;

    ZovLog();
    ~ZovLog() override;

    // Life cycle (main thread). The first Create makes and starts the log;
    // every call counts one reference, released by Destroy. The caller masks
    // secrets in the arguments: they are shown in the log.
    static void Create(int argc, const char* const* argv, ZovLog_Strategy strategy, bool noStdout);
    static void CreateAsync(int argc, const char* const* argv);
    static void Destroy();

    // Singleton hooks: the first Create initialises, the last Destroy shuts down.
    void Initialize();
    void Shutdown();

    void Start();
    void Stop();
    void ReloadConfig();
    // Restarts with the process-wide levels as they are now, appending to the
    // file that was open, without a new header.
    void RestartWithOverrides();
    // Whether a log runs (between the first Create and the last Destroy).
    [[nodiscard]] static bool IsRunning();
    // RestartWithOverrides on the running log, if any.
    static void RestartRunningWithOverrides();

    // The current configuration, written into the value as an object (the
    // served log object's property). Nothing without a log.
    static void GetConfig(ZovJsonValue& outConfig, ZovJsonAllocator& allocator);
    // Replaces the run-time configuration (an object; any other value drops
    // it) and restarts the log so that it loads. While one is set the
    // settings file is not read. Its log_file_dir must lie inside the logs
    // folder and its log_file_name must be a plain file name; otherwise the
    // defaults stand for them. Nothing without a log.
    static void SetRuntimeConfig(const ZovJsonValue& config);

    ZovLog_Strategy GetStrategy() const { return mStrategy.load(std::memory_order_relaxed); }

    static std::string GetLogFilePath();
    static void CopyLogFolderPath(char* buffer, size_t size);

    static void SetBreadcrumbCallback(ZovLog_Callback callback);
    static void SetCloudCallback(ZovLog_Callback callback);

    // Producers. None tests the gate; each does nothing without a log and
    // drops (and counts) the message when the ring buffer is full.
    static void Printf(ZovLog_Category category, ZovLog_Severity severity, const char* format, ...)
        ZOV_LOG_PRINTF(3, 4);
    static void PrintfWithLocation(ZovLog_Category category, ZovLog_Severity severity,
                                   const char* function, const char* file, int line,
                                   const char* format, ...) ZOV_LOG_PRINTF(6, 7);
    static void PrintString(ZovLog_Category category, ZovLog_Severity severity, const char* text);
    static void PrintfWithText(ZovLog_Category category, ZovLog_Severity severity, const char* text,
                               const char* format, ...) ZOV_LOG_PRINTF(4, 5);
    static void PrintfHex(ZovLog_Category category, ZovLog_Severity severity, const void* data,
                          size_t size, const char* format, ...) ZOV_LOG_PRINTF(5, 6);
    static void PrintElapsed(ZovLog_Category category, ZovLog_Severity severity, int64_t start,
                             int64_t end, const char* name);
    static void RecordTimerSample(ZovLog_Category category, ZovLog_Severity severity, int64_t start,
                                  int64_t end, const char* name, bool hasId, uint64_t id);

    // The calling thread's stack, one line "  <frame>" per frame (the
    // innermost three skipped), when the category admits the severity.
    static void LogBacktrace(ZovLog_Category category, ZovLog_Severity severity);

    // Category names of the live log; without one, nothing is known.
    [[nodiscard]] static bool StringToCategory(const std::string& name, ZovLog_Category& outCategory);
    [[nodiscard]] static bool StringToCategoryOrWarn(const std::string& name, ZovLog_Category& outCategory,
                                       const char* caller);
    static const std::string& CategoryToString(uint32_t category);

    // Timer statistics, as filed by the writer so far.
    bool GetStats(const std::string& expression, std::map<std::string, TimerStats>& outStats);
    void ResetTimers();

protected:
    void ThreadProc(StopFlag& stop) override;
    void SignalStop() override;

private:
    // Producer side.
    static ZovLog* Live() { return sLive.load(std::memory_order_acquire); }
    // Claims the records of one message and fills the first; null without a
    // log or room (the drop is counted).
    static LogRecord* ClaimMessage(ZovLog* log, size_t records, uint32_t type, uint32_t count,
                                   ZovLog_Category category, ZovLog_Severity severity,
                                   uint32_t& outIndex);
    // The i-th record after the first of a message.
    LogRecord& Continuation(uint32_t first, uint32_t i, uint32_t type, uint32_t left,
                            const LogRecord& head);
    void PublishAndWake();
    static void WriteLongText(ZovLog* log, ZovLog_Category category, ZovLog_Severity severity,
                              const char* header, const char* text, size_t length);
    static void WriteShortText(ZovLog* log, ZovLog_Category category, ZovLog_Severity severity,
                               const char* head, size_t headLength, const char* text,
                               size_t length);

    // The name of a record's thread as it was at the thread's first message.
    static void ThreadNameOf(uintptr_t thread, char* buffer, size_t size);

    // Writer side, with mMutex held.
    uint32_t ProcessRecords();
    void ProcessRecord(uint32_t& slot, uint32_t& left);
    void WriteLine(const LogRecord& record, uint32_t mask, bool keep);
    void WriteDroppedLine();
    void FormatPiece(ZovLog_Category category, ZovLog_Severity severity, uint32_t mask, bool keep,
                     const char* format, ...) ZOV_LOG_PRINTF(6, 7);
    void FlushLine(ZovLog_Category category, ZovLog_Severity severity, uint32_t mask);

    // Sinks, with mMutex held.
    void OpenSinks(bool rotation);
    void ReloadConfigFile();
    // Keeps a run-time configuration's folder and file name where they belong.
    void ConfineRuntimeLocation();
    // Opens the file sink when any category writes to the file: true when no
    // file is needed or it is open.
    [[nodiscard]] bool OpenLogFile();
    // Records the path of the file just opened and gives it a large buffer.
    void UseFileBuffer(const std::string& path);
    // A new file's path in the configured folder, empty when there is none.
    std::string MakeLogFilePath();
    // Leaves at most mMaxLogFiles - 1 of the application's old files (and none
    // from before mid-2021) in the logs folder; keep is never counted or deleted.
    void CleanUpLogFiles(const std::string& keep);
    void CloseFile();
    // Rotates when the open file has grown past its limit.
    void RotateIfFull();
    void WriteHeader(bool rotation);
    void WriteHeaderConfig(uint32_t mask);
    ZovLogConfigFile DefaultConfig() const;

    // The next opening appends to the file open now, without a header.
    static bool sContinueLogFile;
    static std::string sContinueLogPath;

    static std::atomic<ZovLog*> sLive;

    std::atomic<ZovLog_Strategy> mStrategy{eZovLog_Strategy_Async};
    ZovLogConfigFile mConfig;
    bool mWriteHeader = true;
    std::shared_ptr<ZovSemaphore> mSemaphore;
    ZovMPMCRingBuffer<LogRecord> mRing{kRingSlotsPerBlock, kRingBlocks};
    std::atomic<uint64_t> mDropped{0};
    int64_t mLastTime = kZovLog_NotATime;
    std::FILE* mFile = nullptr;
    std::vector<char> mFileBuffer; // the buffer of mFile, outliving it
    std::string mFilePath;
    ZovLogLineBuffer mLine;
    ZovLogTimerStats mTimers;
    std::recursive_mutex mMutex;
    std::string mArgv0;
    std::string mAppName;
    std::string mProductName;
    std::string mLogFileNameDefault;
    std::vector<std::string> mArgs;
    std::string mSettingsPath;            // the settings file last looked at
    ZovJsonDocumentPtr mSettings;         // its document, when it was read
    bool mConfigFromSettingsFile = false; // the configuration came from it
    ZovJsonDocumentPtr mRuntimeConfig;    // set by SetRuntimeConfig
    std::string mConfigWarning;           // written once the sinks are open
    bool mNoStdout = false;
    bool mDraining = false;      // a drain is running on the thread holding mMutex
    bool mStdoutWritten = false; // this drain wrote to standard output
};
