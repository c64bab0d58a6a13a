#pragma once
// What the files of Auth_DownloadUtils share: their log lines (category
// Authlib, a line formatted only when its severity is on) and the path checks
// of the placements.

#include "foundation/log/ZovLog.h"
#include "service/downloads/Auth_Plugin.h"

#include <filesystem>
#include <string>
#include <vector>

#define PL_LOG(severity, ...)                                                                      \
    do {                                                                                           \
        if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_##severity))          \
            ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_##severity, __VA_ARGS__);    \
    } while (0)
// The formatted header followed by a long text (a path).
#define PL_LOG_TEXT(severity, text, ...)                                                           \
    do {                                                                                           \
        if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_##severity))          \
            ZovLog::PrintfWithText(eZovLog_Category_Authlib, eZovLog_Severity_##severity, (text),  \
                                   __VA_ARGS__);                                                   \
    } while (0)

namespace Auth_DownloadUtilsPaths {

// The lexically normal form without a trailing separator; empty stays empty.
std::filesystem::path Normal(const std::filesystem::path& path);

// Where a placement may write: a lexically normal absolute path below an
// install root, below the item's custom plug-ins folder, or a property list
// directly in the system preferences folder. The roots are resolved once.
class Destinations {
public:
    explicit Destinations(const Auth_Plugin& item);
    [[nodiscard]] bool Allows(const std::filesystem::path& path) const;

private:
    std::vector<std::string> mRoots;
    std::filesystem::path mPreferences;
};

} // namespace Auth_DownloadUtilsPaths
