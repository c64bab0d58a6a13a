/*
 * Builds a signed-in service and a small served tree around one installer, and lets tests drive
 * plug-ins by hand. SetUp hangs p1 and p2 in the tree; Make connects the installer to the
 * recorders and fakes. After Start, size answers arrive in real time while Await moves the virtual
 * clock, and each accepted SavePlugin call creates the progress that ReachFull later drives to
 * 100, so ReachFull needs such a request first. Outcomes are read from the recorders and the
 * plug-ins' listener maps. TearDown lets the installer go before it takes the tree apart.
 */
#pragma once
// The DSP platform's application installer against the fake web API as its
// own process over HTTPS: the signed-in account asks the fake's version
// table for the plug-ins' sizes, served plug-in objects hang in a served
// tree with an errors folder, a recording door takes the plug-in installs and
// cancels, and the helper tool's fake stands behind the folder's fallback.
// Time is virtual; the fake's answers are awaited in real time.

#include "service/orchestration/Auth_Kelto2AppInstaller.h"

#include "foundation/ZovVar.h"
#include "platform/ZovWorkspace.h"
#include "platform/testing/ZovWorkspaceFake.h"
#include "runtime/ZovProgress.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/files/ZovVolumeData.h"
#include "service/core/Auth_PluginErrorSink.h"
#include "service/core/Auth_PluginRequests.h"
#include "service/core/DownloadPluginProps.h"
#include "service/core/HelperToolClient.h"
#include "service/orchestration/appinstall/AppInstallHttpFake.h"
#include "service/orchestration/appinstall/AppInstallerFixture.h"
#include "service/served/Auth_SrvCloudPlugin.h"
#include "service/served/Auth_SrvErrors.h"
#include "support/HelperToolClientFake.h"
#include "support/LinkedCloudServiceTest.h"
#include "tree/ZovSrv_Folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kelto2test {

using namespace std::chrono_literals;

// The plug-ins of the version table: p1 (web API id 501) and p2 (502).
inline const char* const kVersionTable = R"({
  "plugins": {
    "501": [{"id": 9501, "version": "1.5.0", "platform": "mac", "phase": "final",
             "published": true, "plugin_meta": "{\"total_size\": 1500}"}],
    "502": [{"id": 9502, "version": "2.5.0", "platform": "mac", "phase": "final",
             "published": true, "plugin_meta": "{\"total_size\": 2500}"}]
  },
  "files": {FILES}
})";

// Both versions match rows of the table above, so both sizes resolve; a version without a row ends
// in auth.version_not_found.
inline const char* const kTwoPlugins =
    R"({"plugin_manifest_dict": {"p1": "1.5.0", "p2": "2.5.0"}})";

// The errors folder the plug-in objects publish their keys through.
class ErrorSink final : public Auth_PluginErrorSink {
public:
    void PropagateSubPluginError(const std::string&, const std::string&) override {}
    void PropagateErrorCodeToParents(const std::string&) override {}
    std::shared_ptr<Auth_SrvErrors> GetErrorsFolder() const override { return mErrors; }
    void GetVolumePaths(std::vector<std::string>&, bool) const override {}
    void SyncDiskPlugins(const std::string&) override {}
    // Made together with the sink, so the folder exists before the first plug-in is created. SetUp
    // hangs this same object in the tree.
    std::shared_ptr<Auth_SrvErrors> mErrors = std::make_shared<Auth_SrvErrors>();
};

// The service's plug-in requests: lookups over the served plug-ins, the
// installs and cancels recorded. An accepted install starts the plug-in's
// download progress, as the download manager does.
class RecordingRequests final : public Auth_PluginRequests {
public:
    // Returns null for an accepted request and an error key for a refused one. The request is
    // recorded before the decision, so refused calls appear in mSaved too.
    const char* SavePlugin(const DownloadPluginProps& request) override
    {
        mSaved.emplace_back(request.pluginID, request.version);
        mSavedProps.push_back(request);
        if (mRefused.count(request.pluginID))
            return "auth.plugin_not_available";
        // Only an accepted request for a known plug-in gets a progress; without one ReachFull
        // fails with "has no download".
        if (const auto found = mPlugins.find(request.pluginID); found != mPlugins.end())
            found->second->CreateProgress();
        return nullptr;
    }
    void SavePlugins(const std::vector<std::string>&, const std::vector<Zov::ESDKType>&) override {}
    std::vector<std::string> SaveAllPlugins(const Auth_SaveAllPluginsProps&) override { return {}; }
    std::vector<std::string> SaveAllSubPlugins(const std::string&, bool, bool) override
    {
        return {};
    }
    void ResetPluginStates(const std::string&) override {}
    // The completion runs before this returns, on the caller's own stack. The plug-in's progress
    // is left alone, so a test can still finish a cancelled download.
    void CancelDownload(const std::string& id, std::function<void()> completion) override
    {
        mCancelled.push_back(id);
        if (completion)
            completion();
    }
    // An unknown id gives null. The user and catalogue lookups below lead here, so all three
    // return the same object for one id.
    std::shared_ptr<Auth_SrvCloudPluginBase> GetPluginOrContent(const std::string& id) override
    {
        const auto found = mPlugins.find(id);
        return found == mPlugins.end() ? nullptr : found->second;
    }
    std::shared_ptr<Auth_SrvCloudPluginBase> GetUserPlugin(const std::string& id) override
    {
        return GetPluginOrContent(id);
    }
    std::shared_ptr<Auth_SrvCloudPluginBase> GetCatalogPlugin(const std::string& id) override
    {
        return GetPluginOrContent(id);
    }
    std::shared_ptr<Auth_SrvCloudPluginBase> GetCloudContent(const std::string&) override
    {
        return nullptr;
    }
    std::shared_ptr<Auth_SrvDiskPluginBase> GetDiskPluginObject(const std::string&) override
    {
        return nullptr;
    }
    std::shared_ptr<Auth_SrvCloudApp> GetUserApp(int64_t) override { return nullptr; }
    std::shared_ptr<Auth_SrvDiskPlugin> CreateDiskPlugin(const std::string&) override
    {
        return nullptr;
    }
    std::shared_ptr<Auth_SrvDiskContent> CreateDiskContent(const std::string&) override
    {
        return nullptr;
    }
    void SetDownloadAvailable(const std::string&, bool) override {}
    void SetPluginError(const std::string&, const Auth_Error&) override {}

    // Holds the plug-in objects' ownership; the tree is given plain pointers only.
    std::map<std::string, std::shared_ptr<Auth_SrvCloudPlugin>> mPlugins;
    std::set<std::string> mRefused;
    // Id and version in call order, repeats included. The lists are never cleared, so a test
    // compares the whole history.
    std::vector<std::pair<std::string, std::string>> mSaved;
    std::vector<DownloadPluginProps> mSavedProps;
    std::vector<std::string> mCancelled;
};

class Kelto2AppFixture : public webapitest::LinkedCloudServiceTest {
protected:
    // With manual time the clock moves only when a test advances it.
    Kelto2AppFixture() : LinkedCloudServiceTest(Time::eManual) {}

    void SetUp() override
    {
        LinkedCloudServiceTest::SetUp();
        mDispatch->CreateContext(1, 1); // ZovContextLowP: the unpacking
        ASSERT_TRUE(LoadTable("{}"));
        // Set before the service starts, so that the explicit sign-in below is the one the tests
        // rest on.
        Cloud_Service::SetAutoSignIn(false);
        Start(true);
        const auto status = SignIn("user@example.com", "secret");
        ASSERT_EQ(status->status, 200) << status->message;
        mWorkspace = std::make_shared<ZovWorkspaceFake>();
        ZovWorkspace::SetShared(mWorkspace);

        // AddChild is given a plain pointer. The sink keeps the errors folder alive and
        // mPluginsFolder keeps the other, until TearDown takes both out again.
        mRoot->AddChild(mSink->mErrors.get());
        mPluginsFolder = std::make_shared<ZovSrv_Folder>("plugins", "");
        mRoot->AddChild(mPluginsFolder.get());
        AddPlugin("p1", 501);
        AddPlugin("p2", 502);
        // A single volume at the root covers every path of the test. Its free space of 2 to the
        // power of 50 keeps room from being what decides a test; the ull suffix is needed because
        // shifting a 32-bit int by 50 is undefined.
        mVolume.mPath = "/";
        mVolume.mUUID = "VOLUME-UUID";
        mVolume.mIsSystem = true;
        mVolume.mFreeSpace = 1ull << 50;
    }
    void TearDown() override
    {
        if (mInstaller)
            mInstaller->RemoveListener(&mListener);
        // The installer goes first, while the plug-ins it may still listen to exist; the drain
        // then runs whatever was posted for it.
        mInstaller.reset();
        DrainMainLoop();
        // Children leave the folder before the folder leaves the root, and all of it happens while
        // the shared pointers still hold the objects.
        for (const auto& [id, plugin] : mRequests->mPlugins)
            mPluginsFolder->RemoveChild(plugin.get());
        if (mRoot) {
            mRoot->RemoveChild(mPluginsFolder.get());
            mRoot->RemoveChild(mSink->mErrors.get());
        }
        ZovWorkspace::SetShared(nullptr);
        LinkedCloudServiceTest::TearDown();
    }

    bool LoadTable(const std::string& files)
    {
        std::string table = kVersionTable;
        // The marker is seven characters long with its braces, so files must be a whole JSON
        // object: "{}" gives "files": {}.
        table.replace(table.find("{FILES}"), 7, files);
        return mFake.LoadVersionTable(table);
    }

    // The id names the plug-in in manifests and requests, while the number is what the web API's
    // path uses: p1 is asked for at /plugins/501/versions.
    void AddPlugin(const std::string& id, int64_t numericID)
    {
        auto plugin = Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudPlugin>(id, mSink);
        plugin->SetCatalogueID(numericID);
        mPluginsFolder->AddChild(plugin.get());
        mRequests->mPlugins[id] = plugin;
    }
    std::shared_ptr<Auth_SrvCloudPlugin> Plugin(const std::string& id)
    {
        // An id that was never added throws here, so a mistyped one fails the test at once.
        return mRequests->mPlugins.at(id);
    }

    // An installer of the application Kelto.app (from the applications
    // folder) with this app data, over the scripted HTTP client unless one
    // is given.
    std::shared_ptr<Auth_Kelto2AppInstaller>
    Make(const std::string& appData, const std::string& url = "https://cdn.test/Kelto.zip",
         std::shared_ptr<IHTTP_Client> http = nullptr)
    {
        ZovJsonDocument data;
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one
        // to return.
        EXPECT_TRUE(ZovVar::ParseJSON(data, appData));
        auto made = Auth_AppInstaller::Create(
            Zov::eInstallItemType_Bundle, url, (mHome.Path() / "Applications/Kelto.app").string(),
            "kelto", "Kelto", "3.0", false, 0, 3, data, "",
            {.http = http ? std::move(http) : mHttp, .helper = mHelper, .dispatch = mDispatch},
            mRequests);
        // The cast gives null when the app data has no manifest member, since Create then makes
        // the plain installer.
        mInstaller = std::dynamic_pointer_cast<Auth_Kelto2AppInstaller>(made);
        EXPECT_TRUE(mInstaller);
        if (!mInstaller)
            return nullptr;
        Auth_AppInstaller::Tuning tuning;
        // Reads mVolume at the time of the call, so the machine's real disks play no part.
        tuning.listVolumes = [this](std::vector<VolumeData>& volumes) { volumes = {mVolume}; };
        mInstaller->SetTuning(tuning);
        mInstaller->AddListener(&mListener);
        return mInstaller;
    }

    // Runs the main loop and the short virtual waits until done holds;
    // the fake's answers come in real time.
    bool Await(const std::function<bool()>& done, std::chrono::seconds limit = 30s)
    {
        // The limit is measured on the real clock, which AdvanceBy does not move.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            if (RunMainUntil(done, 20ms))
                break;
            const auto next = GetClock().GetNextDue();
            // Only a timer due within one virtual second is run: one due in 200ms moves the clock
            // by 200ms, while one due in 30s stays, or it would fire while a real answer is still
            // on its way. An overdue timer gives a negative difference, which is raised to zero.
            if (next && *next - GetClock().GetNow() <= 1s)
                AdvanceBy(std::max(*next - GetClock().GetNow(), ZovClock::Duration::zero()));
        }
        // Asked once more, so a condition that came true just at the limit still counts.
        return done();
    }

    // The plug-in's download progress driven to 100 percent.
    void ReachFull(const std::string& id)
    {
        // Only a weak pointer is handed out, and it is empty until an accepted request has created
        // the progress.
        const auto progress = Plugin(id)->GetProgress().lock();
        ASSERT_TRUE(progress) << id << " has no download";
        progress->SetProgress(100);
        // The value may take time to reach its target, so the clock moves in steps of 30ms, at
        // most 200 of them, which is 6 virtual seconds.
        for (int i = 0; i < 200 && progress->GetProgress() < 100.0; ++i)
            AdvanceBy(30ms);
        ASSERT_GE(progress->GetProgress(), 100.0) << id;
        // The installer's reaction may be posted, so it is run before the caller checks.
        DrainMainLoop();
    }
    // The same value told once more.
    void TellAgain(const std::string& id)
    {
        Plugin(id)->NotifyPropertyChanged("percent_complete", "", 0, nullptr);
        DrainMainLoop();
    }

    // The application's own content-length requests so far.
    size_t AppRequests() const
    {
        size_t count = 0;
        // Only HEAD requests count, so a download that follows does not raise the number and one
        // start stays 1.
        for (const auto& request : mHttp->mRequests)
            count += request.head ? 1 : 0;
        return count;
    }
    // The fake's requests of a plug-in's versions.
    size_t SizeRequests(int64_t numericID) const
    {
        return Requests("/plugins/" + std::to_string(numericID) + "/versions").size();
    }
    // Whether the installer still listens to the plug-in object.
    bool Listens(const std::string& id)
    {
        // Goes through the listeners of every property and compares addresses. A plug-in without a
        // listener map counts as not listened to, and so does any plug-in once mInstaller is
        // empty.
        ZovSrv_Object::ListenerMap* map = Plugin(id)->GetPropertyListeners("", false);
        if (!map)
            return false;
        for (const auto& [name, listeners] : *map)
            for (ZovSrv_PropertyListener* listener : listeners)
                if (mInstaller && listener == mInstaller.get())
                    return true;
        return false;
    }
    // Unlike Listens it does not ask whose listener it finds, so it still works after the
    // installer is gone. A name whose list is empty does not count.
    bool AnyListener(const std::string& id)
    {
        ZovSrv_Object::ListenerMap* map = Plugin(id)->GetPropertyListeners("", false);
        if (!map)
            return false;
        for (const auto& [name, listeners] : *map)
            if (!listeners.empty())
                return true;
        return false;
    }

    std::shared_ptr<ErrorSink> mSink = std::make_shared<ErrorSink>();
    std::shared_ptr<RecordingRequests> mRequests = std::make_shared<RecordingRequests>();
    std::shared_ptr<ZovSrv_Folder> mPluginsFolder;
    std::shared_ptr<zovtest::HelperToolClientFake> mHelper =
        std::make_shared<zovtest::HelperToolClientFake>();
    std::shared_ptr<appinsttest::AppInstallHttpFake> mHttp =
        std::make_shared<appinsttest::AppInstallHttpFake>();
    std::shared_ptr<ZovWorkspaceFake> mWorkspace;
    VolumeData mVolume;
    appinsttest::RecordingListener mListener;
    // Declared last, so it is destroyed first, before the listener and the fakes it was given.
    std::shared_ptr<Auth_Kelto2AppInstaller> mInstaller;
};

} // namespace kelto2test
