/*
 * Builds the list of folders that may be changed and tests paths against it. Get takes the
 * configured setting through Parse or, when that is empty, resolves the built-in folders; both
 * ways pass each entry through Normal, because ZovPathGuards::IsInside refuses a root with "." or
 * ".." elements. IsUnderRoot asks Get for a new list at each call, so a changed setting counts at
 * once. The only state kept between calls is the last configured value, used to limit warnings.
 */
#include "runtime/files/ZovInstallRoots.h"

#include "foundation/log/ZovLog.h"
#include "platform/ZovSystemFolders.h"
#include "runtime/featurekeys/ZovFeatureKey.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/files/ZovPathGuards.h"

#include <mutex>
#include <optional>

// clang-format off
ZovFeatureKey_String ConfigKey_InstallRoots("install_roots", "Absolute folders, separated by ':', that installs and removals may change with the helper tool; empty for the built-in list.", eFeatureKeySource_Configurable, "");
// clang-format on

namespace {

using Path = ZovInstallRoots::Path;

// lexically_normal keeps a trailing separator, so it is cut afterwards: "/a//b/../c/" becomes
// "/a/c/" and then "/a/c". The size test keeps "/" from turning into an empty path.
Path Normal(const Path& path)
{
    Path normal = path.lexically_normal();
    const std::string text = normal.string();
    if (text.size() > 1 && text.back() == '/')
        normal = text.substr(0, text.size() - 1);
    return normal;
}

std::vector<Path> BuiltIn()
{
    using ZovSystemFolders::eLocalDomain;
    using ZovSystemFolders::eUserDomain;
    // The applications and presets folders are kept by ZovFileUtils once
    // computed; the list resolves them afresh.
    const Path applications = ZovSystemFolders::Find(ZovSystemFolders::eApplications, eLocalDomain);
    const Path presets =
        ZovSystemFolders::Find(ZovSystemFolders::eLibrary, eUserDomain) / "Audio" / "Presets";
    return {
        ZovFileUtils::GetSharedCompanyFolder(),
        applications / "Zovra",
        applications,
        ZovFileUtils::GetVstSystemFolder(),
        ZovFileUtils::GetVst3SystemFolder(),
        ZovFileUtils::GetAuSystemFolder(),
        ZovFileUtils::GetAaxSystemFolder(),
        ZovFileUtils::GetExternalPluginsFolder(),
        presets / "Zovra",
        ZovFileUtils::GetAudioMusicAppsTagsFolder(),
        ZovFileUtils::GetServiceCenterFolder(),
        ZovSystemFolders::Find(ZovSystemFolders::eLibrary, eLocalDomain) / "Extensions",
    };
}

} // namespace

std::vector<Path> ZovInstallRoots::Parse(const std::string& configured)
{
    // Warn once per configured value, not at every check of a path.
    static std::mutex mutex;
    // Only the latest value is remembered, so switching from A to B and back to A warns again. The
    // optional starts empty, which differs from any value, so the first call can warn.
    static std::optional<std::string> lastWarned;
    bool warn = false;
    {
        std::lock_guard lock(mutex);
        warn = lastWarned != configured;
        lastWarned = configured;
    }
    std::vector<Path> roots;
    size_t start = 0;
    // "/a::/b" gives "/a", an empty element that is skipped, and "/b". For the last element find
    // returns npos, which min turns into the text's length; start then passes that length and the
    // loop ends.
    while (start <= configured.size()) {
        const size_t end = std::min(configured.find(':', start), configured.size());
        const std::string element = configured.substr(start, end - start);
        start = end + 1;
        if (element.empty())
            continue;
        // A NUL would end the path early in a system call, naming another folder than the one
        // checked.
        if (element.front() != '/' || element.find('\0') != std::string::npos) {
            if (warn && ZovLog::IsLineEnabled(eZovLog_Category_AuthDownload, eZovLog_Severity_Warn))
                ZovLog::PrintfWithText(eZovLog_Category_AuthDownload, eZovLog_Severity_Warn,
                                       element.c_str(),
                                       "%s - install_roots element is not an absolute path, "
                                       "dropped:",
                                       "GetInstallRoots");
            continue;
        }
        roots.push_back(Normal(element));
    }
    return roots;
}

std::vector<Path> ZovInstallRoots::Get()
{
    const std::string configured = ConfigKey_InstallRoots.Get();
    // A configured value replaces the built-in list and adds nothing to it. If all its elements
    // are dropped the list is empty, and IsUnderRoot is false for every path.
    if (configured.empty()) {
        std::vector<Path> roots;
        for (const Path& root : BuiltIn())
            if (!root.empty())
                roots.push_back(Normal(root));
        return roots;
    }
    return Parse(configured);
}

bool ZovInstallRoots::IsUnderRoot(const Path& path)
{
    // The path is compared as given, not normalised first, so one with a ".." element is refused
    // under every root.
    for (const Path& root : Get())
        if (ZovPathGuards::IsInside(root, path))
            return true;
    return false;
}
