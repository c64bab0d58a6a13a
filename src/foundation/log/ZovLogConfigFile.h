#pragma once
// One configuration of the log: how the writer runs, where the log files go,
// how many remain and how large one grows, and which levels the configuration
// gives each category and sink. It is read from a small JSON object, normally
// the member "zovlog" of the application's settings file:
//
//     {"strategy": "async", "max_log_files": 32, "max_log_file_size_bytes": 16777216,
//      "log_file_dir": "...", "log_file_name": "...",
//      "categories": {"General": "info"}, "categories_file": {"Cloud": "debug"}, ...}

#include "foundation/json/ZovJsonValue.h"
#include "foundation/log/ZovLogCategories.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>

// How records reach the sinks.
enum ZovLog_Strategy : int32_t {
    eZovLog_Strategy_Async = 0,       // the writer polls the ring buffer
    eZovLog_Strategy_AsyncSignal = 1, // callers wake the writer after each message
    eZovLog_Strategy_Sync = 2,        // callers drain the ring buffer themselves
};

const char* ZovLog_StrategyToString(ZovLog_Strategy strategy);
// The exact text of a strategy (case matters); false for any other text.
[[nodiscard]] bool ZovLog_StringToStrategy(const std::string& text, ZovLog_Strategy& outStrategy);

class ZovLogConfigFile {
public:
    static constexpr int32_t kDefaultMaxLogFiles = 32;
    static constexpr uint32_t kDefaultMaxLogFileSize = 16777216;

    // The defaults, with the running daemon's name as the file name stem
    // (empty without a daemon).
    ZovLogConfigFile();
    // The log core's configuration.
    ZovLogConfigFile(int32_t maxLogFiles, uint32_t maxLogFileSize, const std::string& logFileName);

    // The maker's log folder of the user.
    static std::string DefaultLogFileDir();

    // Applies every member the configuration object holds. False, and
    // nothing changed, when the value is not an object. An unknown strategy
    // text is a failed assertion and leaves the strategy unset.
    [[nodiscard]] bool Parse(const ZovJsonValue& config);
    // The severity names of a category object for the sinks of the mask.
    // Names the live log does not know, and severities of none, are kept in
    // mPendingCategories instead.
    void ParseCategories(const ZovJsonValue& categories, uint32_t sinkMask);

    ZovLog_Strategy mStrategy = eZovLog_Strategy_Async;
    bool mHasStrategy = false;
    int32_t mMaxLogFiles = kDefaultMaxLogFiles;
    uint32_t mMaxLogFileSize = kDefaultMaxLogFileSize;
    std::string mLogFileDir = DefaultLogFileDir();
    std::string mLogFileName;
    // Names the category table does not know yet, with their five sink levels.
    std::map<std::string, std::array<int32_t, kZovLog_NumSinks>> mPendingCategories;
    ZovLog_LevelTable mLevels;
};
