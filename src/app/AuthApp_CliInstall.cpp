// The command line's install from package folders (--install --source) and
// its uninstall (--uninstall). Both choose their whole work first and report
// every problem before anything changes; then each queued item is one
// pending operation, followed by its line or its row.

#include "app/AuthApp_CliController.h"

#include "foundation/ZovStringUtils.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/downloads/Auth_ArchiveManifest.h"
#include "service/served/Auth_AppPlacement.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvPluginBase.h"
#include "service/sync/Auth_SyncUtils.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using Style = AuthApp_CliDisplay::Style;

// Printed when InstallAppFromArchive refuses an app with kAuthSwupdateNotSupportedInCli.
constexpr const char* kLegacyKelto2 = "Error: legacy Kelto2 installation cannot be installed via "
                                      "zovchcli. Use the standalone Kelto2 installer package.";
// The manifest install type that makes ExecuteInstall bring in the plug-ins an app lists, unless
// --standalone is given.
constexpr const char* kZovcInstallType = "kelto2_zovc_installer";

// One package folder and what its manifest says; installType and bundledPlugins are filled for
// apps only. The selection functions return pointers to these, so the vector holding them must
// neither change nor go away while a selection is in use.
struct Archive {
    fs::path folder;
    std::string name;
    std::string version;
    std::string installType;
    std::vector<AppArchiveBundledPlugin> bundledPlugins;
};

std::string Underscored(std::string text)
{
    std::replace(text.begin(), text.end(), '.', '_');
    return text;
}

// The version a plug-in archive is known by: re-printed, build number kept.
std::string PluginVersion(const Archive& archive)
{
    return ZovStringUtils::ParseVersion(archive.version);
}

// As the messages list an archive: name, "_", the version with "_" for ".".
std::string Label(const Archive& archive, bool plugin)
{
    // An app "Foo" of version "1.2.3" is listed as "Foo_1_2_3".
    return archive.name + "_" + Underscored(plugin ? PluginVersion(archive) : archive.version);
}

// The value a hint tells the user to type: the version keeps its dots, the
// only form the name and version split reads back.
std::string HintValue(const Archive& archive, bool plugin)
{
    return archive.name + "_" + (plugin ? PluginVersion(archive) : archive.version);
}

// The archive folders directly inside folder whose manifest is of the
// category and parses, in the listing's order. Anything else, and the hidden
// folders an interrupted copy leaves, are passed over without a word.
std::vector<Archive> CollectArchives(const fs::path& folder, bool plugins)
{
    std::vector<Archive> archives;
    std::error_code error;
    // The error_code forms keep the listing from throwing. A missing folder gives an empty result,
    // and a listing that fails midway ends the loop with what was collected so far.
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::path path = it->path();
        const std::string leaf = path.filename().string();
        // The empty test comes first because front() on an empty string is undefined.
        if (leaf.empty() || leaf.front() == '.')
            continue;
        // Kept apart from the loop's own error code: a failed check of one entry written there
        // would end the whole listing instead of skipping that entry.
        std::error_code ignored;
        if (!fs::is_directory(path, ignored))
            continue;
        const fs::path manifest = path / Auth_ArchiveManifest::kFileName;
        if (!ZovFileUtils::Exists(manifest) ||
            Auth_ArchiveManifest::ReadManifestCategory(manifest.string()) !=
                (plugins ? "plugin" : "app"))
            continue;
        Archive archive;
        archive.folder = path;
        if (plugins) {
            PluginArchiveManifest record;
            if (!Auth_ArchiveManifest::ParsePluginManifest(manifest.string(), record))
                continue;
            archive.name = record.name;
            archive.version = record.version;
        } else {
            AppArchiveManifest record;
            if (!Auth_ArchiveManifest::ParseAppManifest(manifest.string(), record))
                continue;
            archive.name = record.name;
            archive.version = record.version;
            archive.installType = record.installType;
            archive.bundledPlugins = record.bundledPlugins;
        }
        archives.push_back(std::move(archive));
    }
    return archives;
}

// The archives asked for by --app or --plugin values (flag is "--app" or
// "--plugin"), one each, with the errors of those that match none or many.
std::vector<const Archive*> SelectRequested(const std::vector<Archive>& archives,
                                            const std::vector<std::string>& values,
                                            const char* flag, bool plugin,
                                            std::vector<std::string>& errors)
{
    std::vector<const Archive*> selected;
    for (const std::string& value : values) {
        const auto [name, version] = ZovStringUtils::SplitNameVersion(value);
        std::string wanted = version;
        // An underscore left in the typed version counts as a dot, so "1_2" is compared as "1.2".
        std::replace(wanted.begin(), wanted.end(), '_', '.');
        std::vector<const Archive*> candidates;
        // Without a version every archive of that name is a candidate, so a bare name works only
        // while the source holds a single version of it. Plug-ins are compared in their re-printed
        // version, apps by the manifest's text as it stands.
        for (const Archive& archive : archives)
            if (archive.name == name &&
                (wanted.empty() || (plugin ? PluginVersion(archive) : archive.version) == wanted))
                candidates.push_back(&archive);
        if (candidates.empty()) {
            errors.push_back(std::string(flag) + " " + value + ": no matching archive in source");
        } else if (candidates.size() > 1) {
            std::string text = std::string(flag) + " " + value + " matches multiple archives:";
            for (const Archive* candidate : candidates)
                text += "\n    " + Label(*candidate, plugin);
            // The first candidate serves as the example. If it is app "Foo" at "1.2.3", the hint
            // reads "--app Foo_1.2.3", which can be typed back as it is.
            text += "\n  Specify a version, e.g. " + std::string(flag) + " " +
                    HintValue(*candidates.front(), plugin);
            errors.push_back(std::move(text));
        } else {
            selected.push_back(candidates.front());
        }
    }
    return selected;
}

// Every archive when each name has one; the names with several give an
// error each (kind is "app" or "plugin").
std::vector<const Archive*> SelectAll(const std::vector<Archive>& archives, const char* kind,
                                      bool plugin, std::vector<std::string>& errors)
{
    // The map orders the result and the messages by name, whatever order the folders were listed
    // in.
    std::map<std::string, std::vector<const Archive*>> groups;
    for (const Archive& archive : archives)
        groups[archive.name].push_back(&archive);
    std::vector<const Archive*> selected;
    for (const auto& [name, group] : groups) {
        // An ambiguous name adds an error and no archive, so the caller must check errors before
        // it uses the selection.
        if (group.size() == 1) {
            selected.push_back(group.front());
            continue;
        }
        std::string text =
            "Multiple versions of " + std::string(kind) + " '" + name + "' found in source:";
        for (const Archive* archive : group)
            text += "\n    " + Label(*archive, plugin);
        text += "\n  Specify --" + std::string(kind) + " " + name + "_<version> to pick one";
        errors.push_back(std::move(text));
    }
    return selected;
}

std::string Leaf(const fs::path& folder)
{
    return folder.filename().string();
}

} // namespace

// Works in two stages. Up to the check of errors it only reads the source, and any problem ends
// the run with Exit(1). After that it queues item by item, and a refused item only sets the exit
// code while the others go on.
void AuthApp_CliController::ExecuteInstall()
{
    const AuthApp_Options& o = mOptions;
    if (!ZovFileUtils::Exists(o.mSource)) {
        CliLog("Error: source path does not exist: %s", o.mSource.c_str());
        Exit(1);
        return;
    }
    if (!mServices->HasService()) {
        CliLog("Error: Auth_Service not available");
        Exit(1);
        return;
    }
    if (!mServices->HasDownloadMgr()) {
        CliLog("Error: download manager not available");
        Exit(1);
        return;
    }
    // Naming anything switches off taking the whole source: --plugin alone selects no apps, and
    // --app alone selects no plug-ins unless a chosen app is a bundle.
    const bool selective = !o.mPlugins.empty() || !o.mApps.empty();
    const fs::path source(o.mSource);
    const fs::path pluginsFolder = source / "plugins";
    std::vector<std::string> errors;

    // A named local and not a temporary, because apps points into it until the last app is queued.
    const std::vector<Archive> appArchives = CollectArchives(source / "apps", false);
    const std::vector<const Archive*> apps =
        selective ? SelectRequested(appArchives, o.mApps, "--app", false, errors)
                  : SelectAll(appArchives, "app", false, errors);
    // With --standalone this stays false, so a bundle app is installed without the plug-ins it
    // lists.
    bool bundleSelected = false;
    if (!o.mStandalone)
        for (const Archive* app : apps)
            bundleSelected = bundleSelected || app->installType == kZovcInstallType;

    // Declared outside the condition and filled before any pointer to its elements is taken;
    // plugins refers into it until the queue loop ends.
    std::vector<Archive> pluginArchives;
    // The folder is not read when only ordinary apps were asked for. If it does not exist the list
    // stays empty, and plug-ins asked for by name or by a bundle then turn into errors below.
    if ((!selective || !o.mPlugins.empty() || bundleSelected) &&
        ZovFileUtils::Exists(pluginsFolder))
        pluginArchives = CollectArchives(pluginsFolder, true);
    std::vector<const Archive*> plugins;
    // Plug-ins named by the user take precedence over a bundle's list: with a bundle app and
    // --plugin X, only X is installed beside the app and bundledPlugins is not consulted.
    if (!o.mPlugins.empty()) {
        plugins = SelectRequested(pluginArchives, o.mPlugins, "--plugin", true, errors);
    } else if (!selective) {
        plugins = SelectAll(pluginArchives, "plugin", true, errors);
    } else if (bundleSelected) {
        // The entries of all chosen bundles are pooled, so the error about missing entries appears
        // only when none of them lists a plug-in.
        std::vector<AppArchiveBundledPlugin> entries;
        for (const Archive* app : apps)
            if (app->installType == kZovcInstallType)
                entries.insert(entries.end(), app->bundledPlugins.begin(),
                               app->bundledPlugins.end());
        if (entries.empty())
            errors.emplace_back("ZOVC bundle is missing bundledPlugins manifest entries \u2014 "
                                "re-archive with the latest zovchcli to populate it");
        for (const AppArchiveBundledPlugin& entry : entries) {
            const auto found = std::find_if(
                pluginArchives.begin(), pluginArchives.end(), [&](const Archive& archive) {
                    // The bundle's entry must equal the plug-in manifest's version text exactly,
                    // whereas --plugin values are compared with the re-printed version.
                    return archive.name == entry.name && archive.version == entry.version;
                });
            if (found != pluginArchives.end()) {
                plugins.push_back(&*found);
                continue;
            }
            // Filled only so that Label prints the missing plug-in in the same form as the other
            // messages.
            Archive missing;
            missing.name = entry.name;
            missing.version = entry.version;
            errors.push_back("Bundled plugin " + Label(missing, true) +
                             " (referenced by ZOVC bundle) not found in " + pluginsFolder.string());
        }
    }

    // All problems are printed together while nothing is queued yet, so the user can correct them
    // in one go and no partial install is left behind.
    if (!errors.empty()) {
        for (const std::string& error : errors)
            CliLog("Error: %s", error.c_str());
        Exit(1);
        return;
    }

    int32_t count = 0;
    const auto weak = std::weak_ptr<AuthApp_CliController*>(mSelf);
    for (const Archive* plugin : plugins) {
        CliLog("Installing plugin from %s...", Leaf(plugin->folder).c_str());
        const std::string row = plugin->name;
        // Failure can arrive in two ways. A returned error means the item was never queued, so it
        // is reported here and not counted; a queued item reports through the callback, which
        // leads to InstallDone.
        const char* error = mServices->InstallPluginFromArchive(
            plugin->folder.string(), [weak, row](const char* failure) {
                // Copied for the same reason as in FetchDoneFn: the posted step runs after this
                // call has returned.
                std::optional<std::string> text;
                if (failure)
                    text = failure;
                PostTo(weak, [row, text](AuthApp_CliController& self) {
                    self.InstallDone(row, text ? &*text : nullptr);
                });
            });
        if (error) {
            CliLog("  Error: failed to queue install: %s", error);
            mExitCode = 1;
        } else {
            ++count;
        }
    }
    for (const Archive* app : apps) {
        // Apps use the folder's name as their row label, plug-ins the manifest's name. Progress
        // and completion must use the same label, since rows are found by exact text.
        const std::string row = Leaf(app->folder);
        CliLog("Installing app from %s...", row.c_str());
        const char* error = mServices->InstallAppFromArchive(
            app->folder.string(),
            [weak, row](const char* failure) {
                std::optional<std::string> text;
                if (failure)
                    text = failure;
                PostTo(weak, [row, text](AuthApp_CliController& self) {
                    self.InstallDone(row, text ? &*text : nullptr);
                });
            },
            [weak, row](double percent) {
                // Only apps report progress; a plug-in's row first appears when InstallDone
                // completes it.
                PostTo(weak, [row, percent](AuthApp_CliController& self) {
                    self.mDisplay.UpdateRow(row, percent);
                });
            });
        // The key is compared as text, because comparing the pointers would not show whether the
        // strings are equal.
        if (error && std::string(error) == ZovSrv_ErrorKeys::kAuthSwupdateNotSupportedInCli) {
            CliLog("%s", kLegacyKelto2);
            mExitCode = 1;
        } else if (error) {
            CliLog("  Error: failed to queue install: %s", error);
            mExitCode = 1;
        } else {
            ++count;
        }
    }
    if (count == 0) {
        CliLog("No plugins or apps found in %s", o.mSource.c_str());
        // Passes mExitCode and not a plain 0, since the count is also zero when every item was
        // refused, and the code is then 1.
        Exit(mExitCode);
        return;
    }
    // Set after both loops, so it covers just the items that will report back. This depends on
    // completions being posted: one that ran inside the loops would be counted off before the
    // count existed.
    mPendingOps = count;
    CliLog("Queued %d item(s) for installation.", count);
}

// Ends one queued item, plug-in or app. Both branches must reach FinishOperation, as each counted
// item has to be taken off the count once.
void AuthApp_CliController::InstallDone(const std::string& row, const std::string* error)
{
    if (error) {
        CliLog("  %s: %sfailed%s (%s)", row.c_str(), mDisplay.Seq(Style::eRed),
               mDisplay.Seq(Style::eReset), error->c_str());
        mExitCode = 1;
    } else {
        mDisplay.CompleteRow(row);
    }
    FinishOperation();
}

// Handles the values one at a time: a name that is not installed or not supported is reported and
// skipped, and the rest are still removed. Apps come first, then the named plug-ins.
void AuthApp_CliController::ExecuteUninstall()
{
    const AuthApp_Options& o = mOptions;
    if (!mServices->HasService()) {
        CliLog("Error: Auth_Service not available");
        Exit(1);
        return;
    }
    int32_t count = 0;
    // The disk is read at most once for all bundle apps, however many are named.
    bool diskSynced = false;
    const auto weak = std::weak_ptr<AuthApp_CliController*>(mSelf);
    // Builds a callback for each plug-in id that holds the controller weakly and posts the outcome
    // to RemoveDone.
    const auto removeDone = [weak](const std::string& id) {
        return [weak, id](bool removed) {
            PostTo(weak,
                   [id, removed](AuthApp_CliController& self) { self.RemoveDone(id, removed); });
        };
    };
    for (const std::string& value : o.mApps) {
        const auto [name, version] = ZovStringUtils::SplitNameVersion(value);
        if (!version.empty())
            CliLog("Note: version suffix ignored for --uninstall (uninstalling %s)", name.c_str());
        const std::shared_ptr<Auth_SrvCloudApp> app =
            mServices->MakeInstalledApp(name, Auth_AppPlacement::GetAppDisplayName(name));
        // Read before the uninstall starts, because the completion needs the path to check whether
        // the app is really gone, and the object may no longer report it by then.
        const std::string installPath = app->GetLocation();
        // Either a location or an installed version is enough to go on; only when both are empty
        // does the app count as not installed.
        if (installPath.empty() && app->GetInstalledVersion().empty()) {
            CliLog("Error: app '%s' is not installed", name.c_str());
            mExitCode = 1;
            continue;
        }
        const int32_t type = app->GetInstallType();
        if (type == Auth_SrvCloudApp::eInstallType_Kelto2Installer) {
            CliLog("Error: legacy Kelto2 installation cannot be uninstalled via zovchcli. Use the "
                   "standalone Kelto2 uninstaller.");
            mExitCode = 1;
            continue;
        }
        const bool withPlugins = type == Auth_SrvCloudApp::eInstallType_Kelto2ZovcInstaller;
        // With --standalone the app is removed and its Kelto2 plug-ins are left alone.
        if (withPlugins && !o.mStandalone) {
            if (!diskSynced) {
                mServices->SyncDiskPlugins("cli-uninstall-app");
                diskSynced = true;
            }
            // The ids are gathered before the first removal, so the map is not being walked while
            // RemovePlugin runs.
            std::vector<std::string> ids;
            if (const auto installed = mServices->GetInstalledPlugins())
                for (const auto& [id, plugin] : *installed)
                    if (plugin && Auth_SyncUtils::IsKelto2Type(plugin->GetPluginType()))
                        ids.push_back(id);
            if (!ids.empty()) {
                CliLog("Uninstalling %zu bundled Kelto2 plugin(s)...", ids.size());
                for (const std::string& id : ids) {
                    // Each plug-in is an operation beside the app's own: a bundle with three
                    // installed plug-ins adds 3 + 1 = 4 to the count.
                    ++count;
                    mServices->RemovePlugin(id, false, removeDone(id));
                }
            }
        }
        CliLog("Uninstalling app '%s'...", name.c_str());
        ++count;
        app->Uninstall(withPlugins || o.mStandalone,
                       ZovSrv_MakeCompletion([weak, name, app, installPath,
                                              withPlugins](const char* error, ZovJsonDocumentPtr) {
                           std::optional<std::string> text;
                           if (error)
                               text = error;
                           // Passing the shared pointer along keeps the app object alive after
                           // this function returns, since PollAppUninstall still has to ask it for
                           // its state.
                           PostTo(weak, [name, app, installPath, withPlugins,
                                         text](AuthApp_CliController& self) {
                               self.AppUninstallDone(name, app, installPath, withPlugins,
                                                     text ? &*text : nullptr);
                           });
                       }));
    }
    if (!o.mPlugins.empty()) {
        // Brings the installed list in line with the disk before the names are checked against it.
        // This call does not look at diskSynced, so it also runs after a sync made for a bundle
        // app.
        mServices->SyncDiskPlugins("cli-uninstall");
        const auto installed = mServices->GetInstalledPlugins();
        for (const std::string& value : o.mPlugins) {
            const auto [name, version] = ZovStringUtils::SplitNameVersion(value);
            if (!version.empty())
                CliLog("Note: version suffix ignored for --uninstall (uninstalling %s)",
                       name.c_str());
            // A null list is treated like an empty one: each named plug-in is reported as not
            // installed.
            if (!installed || installed->find(name) == installed->end()) {
                CliLog("Error: plugin '%s' is not installed", name.c_str());
                mExitCode = 1;
                continue;
            }
            CliLog("Uninstalling plugin '%s'...", name.c_str());
            ++count;
            mServices->RemovePlugin(name, true, removeDone(name));
        }
    }
    // Nothing was queued, so no completion will come to end the run and it has to exit here; the
    // code is 1 if a value was refused above.
    if (count == 0) {
        CliLog("No items to uninstall.");
        Exit(mExitCode);
        return;
    }
    // Completions are posted, so none has run yet: the count is whole.
    mPendingOps = count;
    CliLog("Queued %d item(s) for uninstall.", count);
}

// The service answers with a bare yes or no, so the failure line has no reason to show. Removals
// print lines and draw no progress row.
void AuthApp_CliController::RemoveDone(const std::string& id, bool removed)
{
    if (removed) {
        CliLog("  %s: %suninstalled%s", id.c_str(), mDisplay.Seq(Style::eGreen),
               mDisplay.Seq(Style::eReset));
    } else {
        CliLog("  %s: %sfailed%s", id.c_str(), mDisplay.Seq(Style::eRed),
               mDisplay.Seq(Style::eReset));
        mExitCode = 1;
    }
    FinishOperation();
}

// A null error does not yet prove the app is gone. A bundle's uninstall is followed further by
// polling, and for other apps the install path on disk decides.
void AuthApp_CliController::AppUninstallDone(const std::string& name,
                                             const std::shared_ptr<Auth_SrvCloudApp>& app,
                                             const std::string& installPath, bool withPlugins,
                                             const std::string* error)
{
    if (error) {
        CliLog("  %s: %sfailed%s (%s)", name.c_str(), mDisplay.Seq(Style::eRed),
               mDisplay.Seq(Style::eReset), error->c_str());
        mExitCode = 1;
        FinishOperation();
        return;
    }
    // The type it had when asked: the object may have read its installed
    // copy again since.
    if (withPlugins) {
        // The operation stays pending here; PollAppUninstall takes over the duty of finishing it.
        PollAppUninstall(name, app, installPath);
        return;
    }
    // An empty path leaves nothing to check, so the app then counts as uninstalled.
    if (!installPath.empty() && ZovFileUtils::Exists(installPath)) {
        CliLog("  %s: %sfailed%s (could not remove %s)", name.c_str(), mDisplay.Seq(Style::eRed),
               mDisplay.Seq(Style::eReset), installPath.c_str());
        mExitCode = 1;
    } else {
        CliLog("  %s: %suninstalled%s", name.c_str(), mDisplay.Seq(Style::eGreen),
               mDisplay.Seq(Style::eReset));
    }
    FinishOperation();
}

// Repeats itself for as long as the app's state is uninstalling, then finishes the operation once,
// by either of the two endings below.
void AuthApp_CliController::PollAppUninstall(const std::string& name,
                                             const std::shared_ptr<Auth_SrvCloudApp>& app,
                                             const std::string& installPath)
{
    // An exit already under way ends the polling without finishing the operation or printing a
    // result.
    if (mExiting)
        return;
    if (app->GetInstallState() == Auth_SrvCloudApp::eInstallState_Uninstalling) {
        mDisplay.UpdateRow(name, app->GetPercentComplete());
        // A timer and not a waiting loop, so the main context stays free to run the posted
        // completions of other items. The weak reference lets the chain end quietly if the
        // controller is gone when the timer fires.
        ZovDispatch::PostOnMainAfter(
            kUninstallPollInterval,
            [weak = std::weak_ptr<AuthApp_CliController*>(mSelf), name, app, installPath] {
                if (const auto self = weak.lock())
                    (*self)->PollAppUninstall(name, app, installPath);
            });
        return;
    }
    // Leaving the uninstalling state does not say whether the removal worked, so the path on disk
    // decides. An unknown path counts as success, as in AppUninstallDone.
    if (!installPath.empty() && ZovFileUtils::Exists(installPath)) {
        CliLog("  %s: %sfailed%s (uninstall completed but app still present)", name.c_str(),
               mDisplay.Seq(Style::eRed), mDisplay.Seq(Style::eReset));
        mExitCode = 1;
        FinishOperation();
        return;
    }
    // Ends the row that the polling rounds were updating under the same label; if the first round
    // already found the uninstall over, the row is made here.
    mDisplay.CompleteRow(name);
    FinishOperation();
}
