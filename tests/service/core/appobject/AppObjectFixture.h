/*
 * Runs an application object through its install and removal calls with its collaborators replaced
 * by recorders. SetUp links the fakes process-wide before a test builds objects with App().
 * DownloadAndInstall then asks FakePeers for an installer and gets a FakeRun, and the test plays
 * the installer's part by calling Progress, Moving and Complete on it. What the object did is read
 * back from the peers' lists, the records, the workspace's calls and mFinished, which the
 * callbacks from Request() fill. TearDown undoes the process-wide settings, since they would
 * otherwise reach the next test.
 */
#pragma once
// An application object over scripted install peers in virtual time: an
// installer run the test drives, running checks it sets, plug-in removals
// and a receipt uninstall it records (and may hold), the install records,
// a helper tool fake, the Dock file and the workspace of the test's home.

#include "foundation/ZovVar.h"
#include "platform/ZovWorkspace.h"
#include "platform/testing/ZovWorkspaceFake.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/system/ZovSystemUtils.h"
#include "service/core/Auth_Service.h"
#include "service/orchestration/Auth_AppInstaller.h"
#include "service/served/Auth_AppInstallPeers.h"
#include "service/served/Auth_AppPlacement.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "support/HelperToolClientFake.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace appobjtest {

namespace fs = std::filesystem;

// An installer run the test reports through, with a real installer's
// address as the reporting installer.
class FakeRun : public Auth_AppInstallRun {
public:
    // Only the kind goes from the request into the identity. The identity is the installer pointer
    // handed to listeners, while starts and cancels are counted on this object.
    explicit FakeRun(const Auth_AppInstallPeers::InstallerRequest& request)
        : mRequest(request),
          mIdentity(Auth_AppInstaller::Create(request.kind, "", "", "", "", "", false, 0, 3,
                                              ZovJsonDocument(), "", {}))
    {
    }
    // A set, so a listener added twice is told once, and removing one that is not there does
    // nothing.
    void AddListener(Auth_AppInstallListener* listener) override { mListeners.insert(listener); }
    void RemoveListener(Auth_AppInstallListener* listener) override { mListeners.erase(listener); }
    void SetReceiptFolderName(const std::string& name) override { mReceiptFolder = name; }
    void Start() override { ++mStarts; }
    // Records the cancel without telling the listeners. A test that wants a completion after a
    // cancel reports it itself.
    void Cancel() override
    {
        ++mCancels;
        mCancelled = true;
    }
    const char* GetError() const override { return mError; }
    bool IsCancelled() const override { return mCancelled; }
    bool IsCustomLocation() const override { return mRequest.customLocation; }
    std::string GetAppID() const override { return mRequest.name; }
    std::string GetInstallPath() const override { return mRequest.installPath; }
    std::string GetPackagePath() const override { return mPackagePath; }
    Zov::ERebootStatus GetRebootStatus() const override { return mReboot; }

    // What the installer tells its listeners.
    void Progress(double percent)
    {
        // Listeners() returns a copy, so a listener may remove itself during its call without
        // breaking the loop. Moving and Complete rely on the same copy.
        for (auto* listener : Listeners())
            listener->InstallProgress(mIdentity.get(), percent);
    }
    void Moving()
    {
        for (auto* listener : Listeners())
            listener->InstallMovingInPlace(mIdentity.get());
    }
    void Complete(bool success)
    {
        for (auto* listener : Listeners())
            listener->InstallCompleted(mIdentity.get(), success);
    }
    std::vector<Auth_AppInstallListener*> Listeners() const
    {
        return {mListeners.begin(), mListeners.end()};
    }

    Auth_AppInstallPeers::InstallerRequest mRequest;
    std::shared_ptr<Auth_AppInstaller> mIdentity;
    std::set<Auth_AppInstallListener*> mListeners;
    std::string mReceiptFolder;
    int mStarts = 0;
    int mCancels = 0;
    bool mCancelled = false;
    // Null means the run has no error key. The pointer is not owned, so the text must outlive the
    // run; the tests use string literals.
    const char* mError = nullptr;
    std::string mPackagePath;
    Zov::ERebootStatus mReboot = Zov::eRebootStatus_None;
};

// The object's way to everything outside itself. Fields that tests set before a call script the
// answers, and the other fields keep what was asked.
class FakePeers : public Auth_AppInstallPeers {
public:
    std::shared_ptr<Auth_AppInstallRun> MakeInstaller(const InstallerRequest& request) override
    {
        mMade.push_back(request);
        // The kept copy gives up its appMeta, so a test cannot read it from mMade. FakeRun copies
        // the request as it came.
        mMade.back().appMeta = nullptr;
        // Holds the latest run only. Clearing mMade does not clear mRun, so after a request that
        // makes no installer it still points to the run before.
        mRun = std::make_shared<FakeRun>(request);
        return mRun;
    }
    bool IsAppRunningByName(const std::string& name) override { return mRunning.count(name) != 0; }
    bool IsMixerConsoleAppRunning() override { return mConsoleRunning; }
    bool ShutdownMixerHelper() override
    {
        ++mHelperShutdowns;
        return mHelperStops;
    }
    // Searches this class's mApps, not the fixture's list of the same name. It finds nothing until
    // a test fills it, even for objects made with App().
    std::vector<std::shared_ptr<Auth_SrvCloudApp>> AppsWithID(int64_t id) override
    {
        std::vector<std::shared_ptr<Auth_SrvCloudApp>> found;
        for (const auto& app : mApps)
            if (app->GetID() == id)
                found.push_back(app);
        return found;
    }
    bool CanRemovePlugins() override { return mCanRemove; }
    std::vector<std::string> InstalledKelto2PluginIds() override { return mInstalledKelto2; }
    std::vector<std::string> Kelto2ReceiptOnlyPluginIds() override { return mReceiptOnly; }
    void RemovePlugin(const std::string& id, RemoveCompletion completion) override
    {
        mRemovals.push_back("remove " + id);
        // The completion runs before RemovePlugin returns, so a chain of removals goes through
        // within one call. Success is reported for every id but mFailingPlugin.
        completion(id != mFailingPlugin);
    }
    void RemoveKelto2Plugin(const std::string& id, RemoveCompletion completion) override
    {
        // The "receipt" prefix tells these removals from those of RemovePlugin in the one ordered
        // list, so a test can check both the order and the route taken.
        mRemovals.push_back("receipt " + id);
        completion(true);
    }
    void UninstallFromReceipt(const std::string& receiptPath, const std::string& name,
                              UninstallCompletion completion,
                              std::shared_ptr<Zov::ERebootStatus> rebootStatus) override
    {
        mRemovals.push_back("app " + name);
        mReceipt = receiptPath;
        *rebootStatus = mReceiptReboot;
        // Held instead of called: the uninstall stays open until the test invokes mReceiptDone.
        // The reboot status has been written by then, so the completion can already read it.
        mReceiptDone = std::move(completion);
    }
    std::shared_ptr<HelperToolClientBase> HelperTool() override { return mHelper; }

    std::vector<InstallerRequest> mMade;
    std::shared_ptr<FakeRun> mRun;
    std::set<std::string> mRunning;
    bool mConsoleRunning = false;
    bool mHelperStops = true;
    int mHelperShutdowns = 0;
    std::vector<std::shared_ptr<Auth_SrvCloudApp>> mApps;
    bool mCanRemove = true;
    std::vector<std::string> mInstalledKelto2;
    std::vector<std::string> mReceiptOnly;
    std::string mFailingPlugin;
    std::vector<std::string> mRemovals;
    std::string mReceipt;
    Zov::ERebootStatus mReceiptReboot = Zov::eRebootStatus_None;
    UninstallCompletion mReceiptDone;
    std::shared_ptr<zovtest::HelperToolClientFake> mHelper =
        std::make_shared<zovtest::HelperToolClientFake>();
};

// Keeps each record as "<item> <status>". The fixed session id lets a test recognise it in an
// object's properties.
class RecordingRecords : public Auth_AppInstallRecords {
public:
    void RecordPendingReboot(const std::string& item, const std::string& status) override
    {
        mRecorded.push_back(item + " " + status);
    }
    std::string GetBootSessionID() override { return "boot-7"; }
    std::vector<std::string> mRecorded;
};

// The executable name is fixed to ORLEN whatever the bundle is called. The version goes in
// unescaped, so it must not hold characters that XML reserves.
inline std::string InfoPlist(const std::string& version)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleExecutable</key>\n\t<string>ORLEN</string>\n"
           "\t<key>CFBundleShortVersionString</key>\n\t<string>" +
           version + "</string>\n</dict>\n</plist>\n";
}

class AppObjectFixture : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        zovtest::VirtualTimeFixture::SetUp();
        Auth_SrvCloudApp::Links links;
        // Just the peers and the records are linked, with no download queue, so an object drives
        // its installer itself. The queue's test sets links of its own.
        links.mInstallPeers = mPeers;
        links.mInstallRecords = mRecords;
        Auth_SrvCloudApp::SetLinks(std::move(links));
        ZovWorkspace::SetShared(mWorkspace);
        // Only the path is set, inside the temporary home. A test that needs a Dock file writes it
        // and its folder first.
        mDock = (mHome.Path() / "Preferences/com.apple.dock.plist").string();
        ZovSystemUtils::SetDockPreferencesPath(mDock);
        // The command "true" does nothing and succeeds, so a change to the Dock file does not
        // restart the user's Dock.
        ZovSystemUtils::SetDockRestartCommand({"true"});
    }
    void TearDown() override
    {
        // The fixture lets go of its objects while the links, the workspace and the virtual clock
        // are still in place.
        mApps.clear();
        // A path may be listed twice or be gone already, because tests also delete bundles between
        // rows; remove_all accepts a missing path.
        for (const fs::path& path : mMade)
            fs::remove_all(path);
        Auth_Service::SetCliMode(false);
        ZovSystemUtils::SetDockRestartCommand({});
        ZovSystemUtils::SetDockPreferencesPath({});
        ZovWorkspace::SetShared(nullptr);
        Auth_SrvCloudApp::ResetLinksForTesting();
        zovtest::VirtualTimeFixture::TearDown();
    }

    // Calls that keep the default id 9 make objects which AppsWithID(9) returns together, once a
    // test has put them in the peers' list. The product goes in as the description.
    std::shared_ptr<Auth_SrvCloudApp> App(const std::string& name, const std::string& product,
                                          int32_t installType = 1, int64_t id = 9)
    {
        auto app = std::make_shared<Auth_SrvCloudApp>(id, installType);
        app->SetDescription(product);
        app->SetName(name);
        app->SetInstallType(installType);
        mApps.push_back(app);
        return app;
    }
    // A bundle of the version at the app's default location, removed after
    // the test (the applications folder is the process's).
    fs::path Install(const std::string& name, const std::string& product,
                     const std::string& version)
    {
        const fs::path path = Auth_AppPlacement::GetAppInstallPath(name, product);
        EXPECT_FALSE(path.empty()) << name;
        // The MacOS folder is left empty, so the bundle has a version but no executable until a
        // test writes one.
        fs::create_directories(path / "Contents" / "MacOS");
        std::ofstream(path / "Contents" / "Info.plist") << InfoPlist(version);
        mMade.push_back(path);
        return path;
    }
    // A request whose finished callback writes into mFinished ("none" for
    // no error).
    DownloadAppProps Request(const std::string& url, const std::string& version,
                             const std::string& requested)
    {
        // Folder, format, force and launch keep their defaults for the test to change. The
        // callback captures the fixture and must not run after it is gone.
        DownloadAppProps request;
        request.url = url;
        request.version = version;
        request.requestedVersion = requested;
        request.onComplete = [this](const char* error) {
            mFinished.push_back(error ? error : "none");
        };
        return request;
    }
    // The workspace's calls add up over the whole test, so a test with several rows compares the
    // count before and after.
    std::vector<std::string> Selected() const
    {
        std::vector<std::string> paths;
        for (const auto& call : mWorkspace->Calls())
            if (call.what == "select" && !call.args.empty())
                paths.push_back(call.args.front());
        return paths;
    }
    bool Launched(const std::string& path) const
    {
        for (const auto& call : mWorkspace->Calls())
            if (call.what == "launch" && !call.args.empty() && call.args.front() == path)
                return true;
        return false;
    }
    static std::string Error(const Auth_SrvCloudApp& app)
    {
        return app.GetErrorCode().value_or("none");
    }

    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    std::shared_ptr<FakePeers> mPeers = std::make_shared<FakePeers>();
    std::shared_ptr<RecordingRecords> mRecords = std::make_shared<RecordingRecords>();
    std::shared_ptr<ZovWorkspaceFake> mWorkspace = std::make_shared<ZovWorkspaceFake>();
    std::string mDock;
    std::vector<std::shared_ptr<Auth_SrvCloudApp>> mApps;
    // Bundle paths to delete, unlike the peers' mMade, which holds installer requests.
    std::vector<fs::path> mMade;
    std::vector<std::string> mFinished;
};

} // namespace appobjtest
