/*
 * Decides whether an install landed on the bundle this process runs from and, if so, asks the host
 * to quit. The comparison works on path text alone, without touching the disk, so symbolic links
 * are not resolved.
 */
#include "service/core/Auth_SelfHostedUpdate.h"

#include "foundation/ZovStringUtils.h"
#include "foundation/log/ZovLog.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/core/Auth_HostQuit.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace {

std::string Normalised(const std::string& path)
{
    std::string text = std::filesystem::path(path).lexically_normal().string();
    // Removing one ending can expose another, so the loop runs until neither matches.
    // "/Apps/Foo.app/" ends up as "/apps/foo.app" after lower-casing, and a lone "/" is kept.
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        if (text.size() > 1 && text.back() == '/') {
            text.pop_back();
            trimmed = true;
        }
        if (text.size() > 2 && text.ends_with("/.")) {
            text.resize(text.size() - 2);
            trimmed = true;
        }
    }
    // Paths that differ only in letter case must match. The unsigned char parameter keeps negative
    // char values out of tolower, where they are undefined.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

namespace Auth_SelfHostedUpdate {

bool PathContains(const std::string& installedPath, const std::string& bundlePath)
{
    if (installedPath.empty() || bundlePath.empty())
        return false;
    const std::string installed = Normalised(installedPath);
    const std::string bundle = Normalised(bundlePath);
    if (installed == bundle)
        return true;
    // The size test keeps the index in range, and the separator test stops partial names:
    // "/apps/foo" does not contain "/apps/foobar", whose character at index 9 is "b".
    return installed.size() < bundle.size() && bundle.starts_with(installed) &&
           bundle[installed.size()] == '/';
}

bool QuitIfSelfHosted(const std::string& name, const std::string& installedPath)
{
    const std::string bundle = ZovFileUtils::GetMainBundlePath().string();
    if (!PathContains(installedPath, bundle))
        return false;
    if (Auth_HostQuit::HasHandler()) {
        ZovLog::PrintString(
            eZovLog_Category_AuthApp, eZovLog_Severity_Warn,
            ZovStringUtils::Format("Auth_SelfHostedUpdate::%s - SELF-HOSTED UPDATE: %s was "
                                   "installed to %s, which contains this process (%s); quitting "
                                   "so the new %s runs its own helper",
                                   "QuitIfSelfHosted", name.c_str(), installedPath.c_str(),
                                   bundle.c_str(), name.c_str())
                .c_str());
        // The result is the host's answer to the quit request; without a handler, or outside the
        // installed path, it is false.
        return Auth_HostQuit::Request("self-hosted update", kQuitDelayMs);
    }
    ZovLog::PrintString(
        eZovLog_Category_AuthApp, eZovLog_Severity_Warn,
        ZovStringUtils::Format("Auth_SelfHostedUpdate::%s - %s was installed over this process "
                               "(%s) but the host does not quit from zorir; staying up",
                               "QuitIfSelfHosted", name.c_str(), bundle.c_str())
            .c_str());
    return false;
}

} // namespace Auth_SelfHostedUpdate
