#pragma once
// One configuration of the log: how the writer runs, where the log file goes
// and which levels the configuration gives each category and sink. Until a
// configuration is read from the settings file, the built-in defaults stand.

#include "foundation/ZovLogCategories.h"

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

class ZovLogConfigFile {
public:
    static constexpr int32_t kDefaultMaxLogFiles = 32;
    static constexpr uint32_t kDefaultMaxLogFileSize = 16777216;

    ZovLogConfigFile() = default;
    ZovLogConfigFile(int32_t maxLogFiles, uint32_t maxLogFileSize, const std::string& logFileName);

    // The maker's log folder of the user: <home>/Library/Logs/Zovra.
    static std::string DefaultLogFileDir();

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
