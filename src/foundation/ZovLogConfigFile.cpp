/*
 * Names the log writer's strategies and finds the per-user folder that a new configuration takes
 * as its log directory.
 */
#include "foundation/ZovLogConfigFile.h"

#include <cstdlib>

const char* ZovLog_StrategyToString(ZovLog_Strategy strategy)
{
    switch (strategy) {
    case eZovLog_Strategy_Async:
        return "async";
    case eZovLog_Strategy_AsyncSignal:
        return "async_signal";
    case eZovLog_Strategy_Sync:
        return "sync";
    }
    // Reached only by a value outside the enumerators, such as a cast integer; it gets the default
    // strategy's name.
    return "async";
}

ZovLogConfigFile::ZovLogConfigFile(int32_t maxLogFiles, uint32_t maxLogFileSize,
                                   const std::string& logFileName)
    : mMaxLogFiles(maxLogFiles), mMaxLogFileSize(maxLogFileSize), mLogFileName(logFileName)
{
}

std::string ZovLogConfigFile::DefaultLogFileDir()
{
    const char* home = std::getenv("HOME");
    // Without this, an empty HOME would give a path under the system-wide /Library.
    if (!home || !*home)
        return std::string();
    return std::string(home) + "/Library/Logs/Zovra";
}
