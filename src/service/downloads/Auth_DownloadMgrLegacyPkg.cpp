// The clean-up of the plug-in items that the DSP platform's former package
// installer left behind, before the platform's software is installed as an
// application: found by its uninstallers under the root, collected from the
// eight legacy locations, removed one after another through the helper tool.

#include "service/downloads/Auth_DownloadMgr.h"

#include "service/downloads/Auth_DownloadMgrShared.h"

#include "platform/ZovSystemFolders.h"
#include "service/core/HelperToolClient.h"

#include <array>

namespace fs = std::filesystem;

namespace {
// Clears old plug-in items in two stages: a scan that builds a list of paths, then a chain of
// removals through the helper tool. The scan runs only if one of the uninstallers exists, and
// keeps the entries whose names start with a wanted prefix. The list and the helper sit in one
// shared record that the replies hold, and each reply starts the next removal. The caller's
// callback gets false when there was nothing to remove, and true once the chain has ended.
struct LegacyLocation {
    const char* folder;
    const char* prefix;
    bool subFolders; // search each direct sub-folder instead of the folder
};

// Kept relative, without a leading slash: joining an absolute path to the root would discard the
// root.
constexpr std::array<const char*, 3> kUninstallers = {
    "Applications/Zovra/Uninstall Kelto DSP Plug-Ins and Drivers.app",
    "Applications/Zovra/Uninstall Zovra Software.app",
    "Applications/Zovra/Uninstall Kelto DSP Plug-Ins and Drivers.localized"};

// The blanks after "Kelto " are part of those prefixes.
constexpr std::array<LegacyLocation, 8> kLegacyPkgLocations = {{
    {"Library/Audio/Plug-Ins/VST/Zovra", "Kelto", true},
    {"Library/Audio/Plug-Ins/VST/Charged Plug-Ins", "Kelto", false},
    {"Library/Audio/Plug-Ins/VST/Charged Plug-Ins/Mono", "Kelto", false},
    {"Library/Audio/Plug-Ins/VST3/Zovra", "Kelto ", true},
    {"Library/Audio/Plug-Ins/Components", "Kelto ", false},
    {"Library/Application Support/Avid/Audio/Plug-Ins/Zovra", "Kelto ", false},
    {"Library/Application Support/Zovra/Kelto-2 Charged Plug-Ins", "Kelto ", false},
    {"Library/Application Support/Zovra/Manifest", "Kelto ", false},
}};
constexpr const char* kOtherPrefix = "Tamrix.";

// The items of one clean-up and the helper tool that removes them, held
// until the last reply (then released, so no reply keeps the tool alive).
struct LegacyRemoval {
    std::vector<fs::path> items;
    std::shared_ptr<HelperToolClientBase> helper;
};

// Removes the item at index and goes on from its reply, carrying the failure count along. With
// three items of which the second fails, the calls run (0, 0), (1, 0), (2, 1), (3, 1), and then
// receives 1.
void RemoveLegacyPkgPaths(const std::shared_ptr<LegacyRemoval>& removal, size_t index,
                          size_t failures, std::function<void(size_t failures)> then)
{
    if (index == removal->items.size()) {
        removal->helper.reset();
        then(failures);
        return;
    }
    const fs::path path = removal->items[index];
    removal->helper->Remove(
        path.string(), true,
        [removal, index, failures, then, path](int32_t code, const std::string& message) {
            size_t failed = failures;
            if (code != 0) {
                DL_LOG(Warn, "RemoveLegacyPkgPlugins: failed to remove %s (error=%d): %s",
                       path.c_str(), code, message.c_str());
                ++failed;
            }
            // Reached after a failure too, so one stuck item does not hold back the rest. The
            // helper must reply once per request: a second reply would run the remaining chain
            // twice.
            RemoveLegacyPkgPaths(removal, index + 1, failed, then);
        });
}
} // namespace

bool Auth_DownloadMgr::HasLegacyPkgUninstaller(const fs::path& root)
{
    for (const char* uninstaller : kUninstallers) {
        std::error_code error;
        if (fs::exists(root / uninstaller, error))
            return true;
    }
    return false;
}

// Appends to out and looks at direct entries only. A missing or unreadable folder adds nothing.
void Auth_DownloadMgr::CollectLegacyPkgItemsInFolder(std::vector<fs::path>& out,
                                                     const fs::path& folder,
                                                     const std::string& prefix)
{
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // rfind at position 0 tests for a leading match: "Kelto " accepts "Kelto One" but not
        // "Kelto-2 One", while plain "Kelto" accepts both.
        if (name.rfind(prefix, 0) == 0 || name.rfind(kOtherPrefix, 0) == 0)
            out.push_back(it->path());
    }
}

std::vector<fs::path> Auth_DownloadMgr::CollectLegacyPkgPluginPaths(const fs::path& root)
{
    std::vector<fs::path> items;
    for (const auto& location : kLegacyPkgLocations) {
        const fs::path folder = root / location.folder;
        if (!location.subFolders) {
            CollectLegacyPkgItemsInFolder(items, folder, location.prefix);
            continue;
        }
        std::error_code error;
        // The increment resets error before the condition reads it, so a failed type check skips
        // that entry without ending the walk. is_directory follows links, hence the extra symlink
        // test that keeps the search out of linked folders.
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error))
            if (it->is_directory(error) && !it->is_symlink(error))
                CollectLegacyPkgItemsInFolder(items, it->path(), location.prefix);
    }
    return items;
}

void Auth_DownloadMgr::RemoveLegacyPkgPlugins(std::function<void(bool removed)> done)
{
    std::shared_ptr<HelperToolClientBase> helper = GetHelperTool();
    if (!helper) // every removal then ends as with a lost connection
        helper = std::make_shared<HelperToolClient>();
    RemoveLegacyPkgPlugins(ZovSystemFolders::SystemPrefix(), helper, std::move(done));
}

void Auth_DownloadMgr::RemoveLegacyPkgPlugins(const fs::path& root,
                                              const std::shared_ptr<HelperToolClientBase>& helper,
                                              std::function<void(bool removed)> done)
{
    if (!HasLegacyPkgUninstaller(root)) {
        DL_LOG(Info, "%s: no legacy pkg install found", "RemoveLegacyPkgPlugins");
        done(false);
        return;
    }
    // Shared, so that the record outlives this function while replies are still due.
    auto removal = std::make_shared<LegacyRemoval>();
    removal->items = CollectLegacyPkgPluginPaths(root);
    removal->helper = helper;
    const size_t count = removal->items.size();
    if (count == 0) {
        DL_LOG(Info, "%s: legacy pkg install found, no pkg plug-ins on disk",
               "RemoveLegacyPkgPlugins");
        done(false);
        return;
    }
    DL_LOG(Info, "%s: legacy pkg install found, removing %zu pkg plug-in items",
           "RemoveLegacyPkgPlugins", count);
    RemoveLegacyPkgPaths(removal, 0, 0, [count, done](size_t failures) {
        DL_LOG(Info, "RemoveLegacyPkgPlugins: removed %zu of %zu pkg plug-in items",
               count - failures, count);
        // Tells that the chain ran, not that each item went: with 4 items and 4 failures the log
        // says 0 of 4 and done still gets true.
        done(true);
    });
}
