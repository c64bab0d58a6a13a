#pragma once
// The removal room's fixture: the plug-in remover and installer over a
// service of the test's own, a served disk folder, the host programs' and
// the download manager's doors recording what they are asked, a scripted
// helper client and a temporary home with its own system VST folders.

#include "app/AuthApp_ServiceRooms.h"
#include "service/orchestration/Auth_PluginRemover.h"

#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/files/ZovVolumeLookup.h"
#include "service/core/Auth_FileIO.h"
#include "service/core/Auth_HostNotifications.h"
#include "service/core/Auth_Service.h"
#include "service/core/DownloadAppProps.h"
#include "service/core/DownloadPluginProps.h"
#include "service/core/HelperToolClient.h"
#include "service/core/ServedTreeTestSupport.h"
#include "service/install/Auth_InstallExecutor.h"
#include "service/install/Auth_Uninstall.h"
#include "service/orchestration/Auth_PluginInstaller.h"
#include "service/served/Auth_SrvCloudPlugin.h"
#include "service/served/Auth_SrvDiskFolder.h"
#include "service/served/Auth_SrvDiskPlugin.h"
#include "support/FeatureKeyValues.h"
#include "support/HelperToolClientFake.h"
#include "support/ImmutableFile.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_Root.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace removaltest {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using zovtest::HelperToolClientFake;

// Replaces the content of a file that already exists. The stream is a temporary, so the text is
// flushed and the file closed by the end of the statement, and the caller can read or delete it at
// once. A directory that cannot be made throws, while a failed write goes unnoticed.
inline void Touch(const fs::path& path, const std::string& text = "x")
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

using zovtest::SetImmutable;

// Makes a file immutable for its lifetime; Held() is false when it could not.
class ImmutableFile {
public:
    explicit ImmutableFile(fs::path path) : mPath(std::move(path)), mHeld(SetImmutable(mPath, true))
    {
    }
    // Lifts the flag only if this object managed to set it. Linux refuses to unlink or rename an
    // immutable file, so a flag left behind would also defeat the clean-up of the directory around
    // it.
    ~ImmutableFile()
    {
        if (mHeld)
            SetImmutable(mPath, false);
    }
    // With two copies, the first to be destroyed would lift the flag while the other still
    // reported Held(). Deleting the copy operations also leaves the class without implicit moves.
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;
    // Setting the immutable attribute on Linux needs a privilege and a filesystem that supports
    // it, so a test has to look here before it relies on a deletion failing.
    bool Held() const { return mHeld; }

private:
    // Has to stay declared before mHeld: members are initialised in declaration order, and mHeld's
    // initialiser reads the path already moved in here.
    fs::path mPath;
    bool mHeld;
};

// The host programs' door, recording each rescan.
class RecordingHosts final : public Auth_HostNotifications {
public:
    // Keeps the ids as the pair's first half and the paths as its second; the third argument is
    // dropped, so a test cannot check it through this recorder.
    void SendRescanPlugins(const Strings& ids, const Strings& paths, const std::string&) override
    {
        mRescans.push_back({ids, paths});
    }
    void ScheduleKelto2MeterNotify() override {}
    std::vector<std::pair<Strings, Strings>> mRescans;
};

// The download manager's door, recording what the reinstall requests.
class RecordingDownloads final : public Auth_Downloads {
public:
    bool GetNksSupport() const override { return false; }
    void SetNksSupport(bool) override {}
    // Runs the completion inside the call, before returning, so the caller's continuation is
    // already done when control comes back and needs no turn of the main loop.
    void CancelCurDownload(std::function<void()> completion) override { completion(); }
    // Stores the request and answers null each time; nothing is fetched, so a reinstall ends here
    // as one more entry in mRequests.
    const char* DownloadPlugin(DownloadPluginProps request) override
    {
        mRequests.push_back(request);
        return nullptr;
    }
    void CancelDownload(const std::string&, std::function<void()>, bool) override {}
    void PauseCurDownload() override {}
    void NotifyQueuedPluginsCancelled() override {}
    bool HasKelto2PluginsPending() const override { return false; }
    bool IsKelto2SoftwarePending() const override { return false; }
    bool IsPluginQueued(const std::string&) const override { return false; }
    void DownloadApp(DownloadAppProps) override {}
    void CancelAppDownload(const std::string&, std::function<void()> completion) override
    {
        completion();
    }
    void CancelBundledPlugins(const std::vector<std::string>&, const std::string&) override {}
    std::vector<DownloadPluginProps> mRequests;
};

// The disk folder with its move recorded instead of run.
class RecordingDiskFolder final : public Auth_SrvDiskFolder {
public:
    using Auth_SrvDiskFolder::Auth_SrvDiskFolder;
    // One call of MovePlugins as it was asked.
    struct MoveRequest {
        MoveItems mItems;
        std::string mDestination;
        bool mSystemVolume = false;
        CancelFlag mCancel;
    };
    // Leaves the files where they are. A test checks what would have been moved, and in which
    // order, through GetMoveRequests.
    void MovePlugins(const MoveItems& items, const std::string& destination, bool systemVolume,
                     const CancelFlag& cancel) override
    {
        // Copies the arguments, since the references need not outlive the call.
        mMoveRequests.push_back({items, destination, systemVolume, cancel});
    }
    const std::vector<MoveRequest>& GetMoveRequests() const { return mMoveRequests; }

private:
    std::vector<MoveRequest> mMoveRequests;
};

// The served tree's door with a disk folder of the test's own.
class TestFolders final : public Auth_ServedFolders {
public:
    void BuildTree(const std::weak_ptr<ZovSrv_Root>&) override {}
    // The root, app and folder getters of this class return null, with GetDiskPluginsFolder the
    // one exception. Catalogue plug-ins therefore reach the remover through the service's
    // CatalogueQueries, not through a served folder.
    std::shared_ptr<ZovSrv_Root> GetRoot() const override { return nullptr; }
    void SetAppsFolders(const std::weak_ptr<Auth_SrvCloudAppsFolder>&,
                        const std::weak_ptr<Auth_SrvCloudAppsFolder>&) override
    {
    }
    std::shared_ptr<Auth_SrvCloudApp> GetCloudApp(const std::string&) const override
    {
        return nullptr;
    }
    std::shared_ptr<Auth_SrvCloudApp> GetCatalogApp(const std::string&) const override
    {
        return nullptr;
    }
    void CheckKeltoAppUpdate() override {}
    void RelinkMissingDataFolder() override {}
    int32_t GetNumRelinkRequests() const override { return 0; }
    std::shared_ptr<Auth_SrvAuthFolder> GetAuthFolder() const override { return nullptr; }
    std::shared_ptr<Auth_SrvVolumeFolder> GetVolumesFolder() const override { return nullptr; }
    std::shared_ptr<ZovSrv_Folder> GetAnalyticsFolder() const override { return nullptr; }
    std::shared_ptr<Auth_SrvErrors> GetErrorsFolder() const override { return nullptr; }
    std::shared_ptr<Auth_SrvUserDevicesFolder> GetUserDevicesFolder() const override
    {
        return nullptr;
    }
    std::shared_ptr<Auth_SrvCloudFolder> GetCloudPluginsFolder() const override { return nullptr; }
    std::shared_ptr<Auth_SrvCloudFolder> GetCatalogPluginsFolder() const override
    {
        return nullptr;
    }
    std::shared_ptr<Auth_SrvDiskFolder> GetDiskPluginsFolder() const override { return mDisk; }
    std::shared_ptr<Auth_SrvCloudAppsFolder> GetCloudAppsFolder() const override { return nullptr; }
    std::shared_ptr<Auth_SrvCloudAppsFolder> GetCatalogAppsFolder() const override
    {
        return nullptr;
    }
    bool SetRunningVersion(const std::string&, const std::string&) override { return false; }
    void SyncUserDevicesFolder(bool) override {}
    void DetachTree() override {}
    // Typed as the recording class, so tests can read GetMoveRequests without a cast, while
    // GetDiskPluginsFolder hands out the same object as its base.
    std::shared_ptr<RecordingDiskFolder> mDisk = std::make_shared<RecordingDiskFolder>("disk");
};

// The sink's resynchronisation, counted, and the volumes it lists.
class CountingSink final : public Auth_PluginErrorSink {
public:
    void PropagateSubPluginError(const std::string&, const std::string&) override {}
    void PropagateErrorCodeToParents(const std::string&) override {}
    std::shared_ptr<Auth_SrvErrors> GetErrorsFolder() const override { return nullptr; }
    // Appends to whatever the caller already has in paths and ignores the flag. With mVolumes left
    // empty, as it is by default, nothing is added.
    void GetVolumePaths(Strings& paths, bool) const override
    {
        paths.insert(paths.end(), mVolumes.begin(), mVolumes.end());
    }
    // One entry per call, so the vector's size is the number of resynchronisations and its order
    // is theirs.
    void SyncDiskPlugins(const std::string& context) override { mSyncs.push_back(context); }
    Strings mSyncs;
    Strings mVolumes; // the volumes a missing data folder is looked for on
};

class PluginRemovalTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        // The base goes first because the lines below already use its mDispatch.
        zovtest::MainLoopFixture::SetUp();
        mDispatch->CreateContext(1, 2);
        // Points the plug-in folders into the temporary home before the service, installer and
        // remover exist, so a lookup made even during their construction lands there and not in
        // the machine's own folders.
        for (const auto& [name, folder] :
             std::map<std::string, fs::path>{{"ZOV_PLUGINS_VST3_DIR_FOR_SYSTEM", mVst3},
                                             {"ZOV_PLUGINS_VST_DIR_FOR_SYSTEM", mVst},
                                             {"ZOV_PLUGINS_DIR_FOR_DEV", mHome.Path() / "dev"}}) {
            const char* old = std::getenv(name.c_str());
            // Copies the old value before setenv can invalidate the pointer from getenv. An unset
            // variable is kept as nullopt, distinct from one set to an empty string, so that
            // TearDown can restore either case exactly.
            mSavedEnv[name] = old ? std::optional<std::string>(old) : std::nullopt;
            ::setenv(name.c_str(), folder.c_str(), 1);
            fs::create_directories(folder);
        }
        mService = std::make_shared<Auth_Service>(
            Auth_ServiceContext{*mDispatch, mKeys, mRoot, FixtureClock()},
            AuthApp_ServiceRooms::Standard());
        mValues = std::make_unique<zovtest::FeatureKeyValues>();
        // Comes before the remover, which takes it as its requests door. A reinstall thus travels
        // from the remover through this real installer to mDownloads, where the test finds it in
        // mRequests.
        mInstaller = std::make_shared<Auth_PluginInstaller>(
            Auth_PluginInstaller::Doors{.catalogue = mService->CatalogueQueries(),
                                        .folders = *mFolders,
                                        .downloads = mDownloads,
                                        .errors = {},
                                        .dependencies = nullptr});
        // The helperTool door reads mFake at each call, so a test can replace the client after
        // SetUp and the remover will get the new one. The lambda captures the fixture, so the
        // remover must not outlive it.
        mRemover = std::make_shared<Auth_PluginRemover>(
            Auth_PluginRemover::Doors{.catalogue = mService->CatalogueQueries(),
                                      .folders = *mFolders,
                                      .requests = mInstaller,
                                      .hosts = mHosts,
                                      .sink = mSink,
                                      .moveCancel = mCancel,
                                      .helperTool = [this] { return mFake; },
                                      .context = mService->GetContext()});
    }
    void TearDown() override
    {
        // The remover was given the installer, and both were given the service's catalogue
        // queries, so the users go before what they use.
        mRemover.reset();
        mInstaller.reset();
        mService.reset();
        mValues.reset();
        // This key is not a member of the fixture, so a value forced by one test would otherwise
        // carry over to the next test in the same process.
        ConfigKey_931747342727698442.SetValueForTesting(std::nullopt);
        for (const auto& [name, value] : mSavedEnv)
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        // Runs last, since the service was built on the base's dispatch and has to be released
        // first.
        zovtest::MainLoopFixture::TearDown();
    }

    // Waits for a file-operation completion; "null" for success.
    std::string Uninstall(const fs::path& receipt,
                          std::shared_ptr<Zov::ERebootStatus> holder = nullptr)
    {
        // Empty until the completion runs. A null key becomes "null", any other key is copied as
        // text, and if the wait ends without a completion the expectation fails and the caller
        // gets "none".
        std::optional<std::string> key;
        Auth_Uninstall::UninstallFromReceipt(
            mFake, receipt.string(), "item", [&](const char* k) { key = k ? k : "null"; }, holder);
        EXPECT_TRUE(RunMainUntil([&] { return key.has_value(); }));
        return key.value_or("none");
    }
    // Asks the remover itself for the location, so the receipt lies where a removal will look for
    // it. A second call with the same id overwrites the first receipt.
    static fs::path WriteReceipt(const std::string& id, const std::string& text)
    {
        const fs::path path = Auth_PluginRemover::GetKelto2ReceiptPath(id);
        Touch(path, text);
        return path;
    }
    // A receipt whose actions copy each path.
    static std::string CopyActions(const Strings& paths)
    {
        // For "/a" and "/b" the result is {"actions": [{"type": "copy", "path": "/a"},{"type":
        // "copy", "path": "/b"}]}; an empty list gives {"actions": []}. Paths go in unescaped, so
        // they must not contain quotes or backslashes.
        std::string actions;
        for (const std::string& path : paths)
            actions += std::string(actions.empty() ? "" : ",") + R"({"type": "copy", "path": ")" +
                       path + R"("})";
        return R"({"actions": [)" + actions + "]}";
    }

    // Registers the plug-in in two places, the service's map of disk objects and the served disk
    // folder, so that it is found by either route. The name derives from the id: "alpha" becomes
    // "alpha Name". Without a bundle, no path is loaded.
    std::shared_ptr<Auth_SrvDiskPlugin> AddInstalled(const std::string& id, const std::string& type,
                                                     const fs::path& bundle = {},
                                                     const std::set<std::string>& deps = {},
                                                     bool system = false)
    {
        auto installed = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>(id);
        installed->SetPluginType(type);
        installed->SetPluginName(id + " Name");
        installed->SetDependencies(deps);
        installed->SetSystemPlugin(system);
        if (!bundle.empty())
            installed->LoadFromPath(bundle.string());
        (*mService->GetDiskObjects())[id] = installed;
        // Takes a raw pointer; the map entry made just before holds shared ownership of the
        // object.
        mFolders->mDisk->AddChild(installed.get());
        return installed;
    }
    // Goes into the service's item map alone, as this fixture has no catalogue folder. The default
    // empty master is passed on as it is, and a caller who wants another type has to spell out the
    // master as well.
    std::shared_ptr<Auth_SrvCloudPluginBase> AddCatalog(const std::string& id,
                                                        const std::string& master = "",
                                                        const std::string& type = "mixer")
    {
        auto plugin = Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudPlugin>(id);
        plugin->SetPluginType(type);
        plugin->SetCollectionMaster(master, nullptr);
        (*mService->GetAllItems())[id] = plugin;
        return plugin;
    }
    // The index of the removal's success line for the path; -1 without one.
    int SuccessLine(const std::string& id, const std::string& path) const
    {
        // Comparing two indices shows which deletion was logged first: 4 for one path and 9 for
        // another means the first was deleted earlier. Matching is by substring and the first hit
        // wins, so id "alpha" also matches a line about "alpha2"; the path has to tell them apart.
        const Strings texts = mLog.Texts();
        for (size_t i = 0; i < texts.size(); ++i)
            if (texts[i].find("success deleting folder for " + id) != std::string::npos &&
                texts[i].find(path) != std::string::npos)
                return static_cast<int>(i);
        return -1;
    }
    // RemovePlugin's completions, in order.
    std::vector<bool> Remove(const std::string& id, bool expand, size_t expected = 1)
    {
        // Waits for at least the expected number of completions, then returns all that arrived.
        // With expected at 1, a completion wrongly posted twice gives a vector of size 2, so tests
        // should check the size as well as the values.
        std::vector<bool> results;
        mRemover->RemovePlugin(id, expand, [&](bool removed) { results.push_back(removed); });
        EXPECT_TRUE(RunMainUntil([&] { return results.size() >= expected; }));
        DrainMainLoop(); // what is already posted runs, so a late call would show
        return results;
    }

    // Declared first because mVst3 and mVst are initialised from it; it is also destroyed after
    // the members below it.
    zovtest::TempHome mHome;
    fs::path mVst3 = mHome.Path() / "system" / "lib" / "vst3";
    fs::path mVst = mHome.Path() / "system" / "lib" / "vst";
    std::map<std::string, std::optional<std::string>> mSavedEnv;
    // Captures from construction, before SetUp runs, and at debug severity; SuccessLine searches
    // these texts.
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    // Made after the service, whose making installs its own store.
    std::unique_ptr<zovtest::FeatureKeyValues> mValues;
    // This and mRoot are passed into the service's context, so they are declared ahead of mService
    // and outlive it.
    servedtest::EmptyFeatureKeyStore mKeys;
    ZovSrv_Root mRoot{false, false, false};
    std::shared_ptr<HelperToolClientFake> mFake = std::make_shared<HelperToolClientFake>();
    std::shared_ptr<Auth_Service> mService;
    std::shared_ptr<TestFolders> mFolders = std::make_shared<TestFolders>();
    std::shared_ptr<RecordingHosts> mHosts = std::make_shared<RecordingHosts>();
    std::shared_ptr<CountingSink> mSink = std::make_shared<CountingSink>();
    std::shared_ptr<RecordingDownloads> mDownloads = std::make_shared<RecordingDownloads>();
    // Shared with the remover and starts as true, so a test can see it if the remover clears the
    // flag.
    std::shared_ptr<std::atomic<bool>> mCancel = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<Auth_PluginInstaller> mInstaller;
    std::shared_ptr<Auth_PluginRemover> mRemover;
};

} // namespace removaltest
