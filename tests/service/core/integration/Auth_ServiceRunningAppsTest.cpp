/*
 * Checks how the service tracks running applications: which process id belongs to which bundle,
 * when that is published as a running version, and when it starts a disk sync instead. Bundles are
 * built in a temporary home and, where a live process matters, really executed, while the
 * service's timer runs on virtual time. Registrations go in through RegisterRunningApp; results
 * are read from the two application objects, the recorded sync requests and the log. Further tests
 * cover the singletons in normal and command-line mode, the keys for timed-out requests and the
 * display name.
 */
#include "service/core/Auth_Service.h"

#include "app/AuthApp_ServiceRooms.h"
#include "foundation/ZovStringUtils.h"
#include "net/Ntwk_HTTPUtils.h"
#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "service/core/Auth_PeerClients.h"
#include "service/core/Auth_Settings.h"
#include "service/served/Auth_SrvCloudApps.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/MakeCloudApp.h"
#include "support/SyncRequestRecorder.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_Root.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Reports no match for every lookup, so these tests run without any feature key.
class ServiceRunningAppsEmptyFeatureKeyStore : public ZovFeatureKeyStore {
public:
    bool FindValue(const std::string&, Predicate, const Visitor&) const override { return false; }
};

// A child running a bundle's executable (a copy of /bin/sleep), ended on
// demand and reaped.
class SleepProcess {
public:
    // The executable is named after the bundle's stem: for ".../Rec.app" it is
    // ".../Rec.app/Contents/MacOS/Rec", the layout MakeBundle creates. Returning only after the
    // exec matters because a check of the process id would otherwise still see the test program.
    explicit SleepProcess(const std::string& bundle)
    {
        const std::string program = bundle + "/Contents/MacOS/" + fs::path(bundle).stem().string();
        // Until the exec is done the child is still this test's program: the
        // exec closes the write end of a close-on-exec pipe, so the read below
        // returns once the child runs the bundle's executable (or has died).
        int execDone[2] = {-1, -1};
        EXPECT_EQ(::pipe2(execDone, O_CLOEXEC), 0);
        mPid = ::fork();
        if (mPid == 0) {
            ::execl(program.c_str(), "sleep", "600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(execDone[1]);
        char byte = 0;
        // No byte is ever written: the read returns 0 when the last write end closes. The parent
        // has closed its own end first, or it would wait for ever. A read interrupted by a signal
        // is repeated.
        while (::read(execDone[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(execDone[0]);
    }
    ~SleepProcess() { End(); }
    SleepProcess(const SleepProcess&) = delete;
    SleepProcess& operator=(const SleepProcess&) = delete;
    pid_t Pid() const { return mPid; }
    // May be called more than once, and the destructor calls it again. The wait is needed because
    // a killed child keeps its process id as a zombie until its parent reaps it.
    void End()
    {
        if (mPid <= 0)
            return;
        ::kill(mPid, SIGKILL);
        int status = 0;
        ::waitpid(mPid, &status, 0);
        // A negative value marks the process as ended, so a later call returns at the top and
        // cannot signal a process id that has since been reused.
        mPid = -mPid;
    }

private:
    // Also the value after a failed fork. The check in End keeps it from kill, where -1 would
    // address every process the user may signal.
    pid_t mPid = -1;
};

class ServiceRunningAppsRecordingServiceListener : public Auth_ServiceListener {
public:
    void RequestTimedOut(const std::string& errorKey) override { mKeys.push_back(errorKey); }
    std::vector<std::string> mKeys;
};

// Runs on virtual time, so the service's timer moves only through AdvanceBy. The service is shut
// down before the root it refers to is released.
class AuthServiceTest : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        zovtest::VirtualTimeFixture::SetUp();
        mRoot = std::make_shared<ZovSrv_Root>(false, false, false);
        mUserApps->AddApp(mUserApp);
        mCatalogApps->AddApp(mCatalogApp);
    }
    void TearDown() override
    {
        if (mService) {
            mService->Shutdown();
            mService.reset();
        }
        mRoot.reset();
        zovtest::VirtualTimeFixture::TearDown();
    }
    std::shared_ptr<Auth_Service> Start(bool cliMode = false)
    {
        // The mode is process-wide. It is set before the service is built and put back to false
        // right after Initialize, so it does not leak into later tests.
        Auth_Service::SetCliMode(cliMode);
        Auth_ServiceContext context{*mDispatch, mKeys, *mRoot, FixtureClock()};
        context.syncRequestObserver = &mSyncRequests;
        mService = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
        mService->Initialize();
        Auth_Service::SetCliMode(false);
        // The folders are handed over after Initialize, so applications can be registered only
        // once Start has returned.
        mService->SetAppsFolders(mUserApps, mCatalogApps);
        return mService;
    }
    // A bundle "<name>.app" of version 2.1 build 45 holding /bin/sleep.
    std::string MakeBundle(const std::string& name)
    {
        // One name serves as bundle stem, executable and end of the identifier, which ties the
        // bundle to an application object of the same name.
        const fs::path bundle = mHome.Path() / "Applications" / (name + ".app");
        fs::create_directories(bundle / "Contents" / "MacOS");
        // The stream is a temporary and closes at the end of this statement, so the whole property
        // list is on disk before anyone reads it.
        std::ofstream(bundle / "Contents" / "Info.plist")
            << "<plist><dict>\n<key>CFBundleIdentifier</key><string>com.zovra." << name
            << "</string>\n<key>CFBundleExecutable</key><string>" << name
            << "</string>\n<key>CFBundleShortVersionString</key><string>2.1</string>\n"
               "<key>CFBundleVersion</key><string>45</string>\n</dict></plist>\n";
        // The copy keeps the execute permission that SleepProcess needs. It throws if the target
        // exists, so a test can make a bundle of a given name only once.
        fs::copy_file("/bin/sleep", bundle / "Contents" / "MacOS" / name);
        return bundle.string();
    }
    // Counts log entries, not occurrences: an entry that contains the text twice adds one.
    int Count(const std::string& part) const
    {
        int count = 0;
        for (const std::string& text : mLog.Texts())
            count += text.find(part) != std::string::npos;
        return count;
    }

    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    ServiceRunningAppsEmptyFeatureKeyStore mKeys;
    std::shared_ptr<ZovSrv_Root> mRoot;
    std::shared_ptr<Auth_SrvCloudAppsFolder> mUserApps =
        std::make_shared<Auth_SrvCloudAppsFolder>();
    std::shared_ptr<Auth_SrvCloudAppsFolder> mCatalogApps =
        std::make_shared<Auth_SrvCloudAppsFolder>();
    // Both objects carry the stem of the "Rec" bundle, one in each folder, so a registration has
    // to update the two of them.
    std::shared_ptr<Auth_SrvCloudApp> mUserApp = zovtest::MakeCloudApp("Rec");
    std::shared_ptr<Auth_SrvCloudApp> mCatalogApp = zovtest::MakeCloudApp("Rec");
    zovtest::SyncRequestRecorder mSyncRequests;
    std::shared_ptr<Auth_Service> mService;
};

TEST_F(AuthServiceTest, InitializeAndShutdownBalanceTheSingletonsAndTheTimer)
{
    Start();
    EXPECT_TRUE(mService->IsRunningAppsTimerRunning());
    EXPECT_NE(Auth_Settings::Instance(), nullptr);
    EXPECT_NE(Auth_DeviceClient::Instance(), nullptr);
    EXPECT_NE(Auth_MixerServerClient::Instance(), nullptr);
    mService->Shutdown();
    EXPECT_FALSE(mService->IsRunningAppsTimerRunning());
    EXPECT_EQ(Auth_Settings::Instance(), nullptr);
    EXPECT_EQ(Auth_DeviceClient::Instance(), nullptr);
    EXPECT_EQ(Auth_MixerServerClient::Instance(), nullptr);
}

// Peers and timer are left out in this mode, but the settings are still created and must be
// released by Shutdown.
TEST_F(AuthServiceTest, CommandLineModeStartsNoTimerNoPeersAndCountsNoClients)
{
    Start(true);
    EXPECT_FALSE(mService->IsRunningAppsTimerRunning());
    EXPECT_EQ(Auth_DeviceClient::Instance(), nullptr);
    EXPECT_EQ(Auth_MixerServerClient::Instance(), nullptr);
    EXPECT_NE(Auth_Settings::Instance(), nullptr);
    EXPECT_EQ(Count("socket clients"), 0);
    mService->Shutdown();
    EXPECT_EQ(Auth_Settings::Instance(), nullptr);
}

TEST_F(AuthServiceTest, TheSamePidTwiceLogsOnceAndANewPidRepublishes)
{
    Start();
    const std::string bundle = MakeBundle("Rec");
    // Short version 2.1 and build 45 are joined to "2.1.45" before being made sortable, and the
    // service must arrive at the same text from the property list.
    const std::string sortable = ZovStringUtils::MakeSortableVersion("2.1.45");
    mService->RegisterRunningApp(bundle, 100, true);
    EXPECT_EQ(mUserApp->GetRunningVersion(), sortable);
    EXPECT_EQ(mCatalogApp->GetRunningVersion(), sortable);

    // The blank works as a marker: had the second call with pid 100 published again, the version
    // would be back.
    mUserApp->SetRunningVersion("");
    mService->RegisterRunningApp(bundle, 100, true);
    EXPECT_EQ(Count("registered app with pid 100"), 1);
    EXPECT_EQ(mUserApp->GetRunningVersion(), "");

    mService->RegisterRunningApp(bundle, 200, true);
    EXPECT_EQ(Count("registered app with pid 200"), 1);
    EXPECT_EQ(mUserApp->GetRunningVersion(), sortable);
    // The new pid replaces the old one under the same bundle path, so a single entry is left.
    EXPECT_EQ(mService->GetRunningApps(), (std::map<std::string, int32_t>{{bundle, 200}}));
    EXPECT_TRUE(mSyncRequests.Requests().empty());
}

// Neither folder holds an application called "Unknown", so there is nowhere to publish a version
// and the service asks for a disk sync instead.
TEST_F(AuthServiceTest, AStemWithoutAnApplicationObjectStartsADiskSync)
{
    Start();
    const std::string bundle = MakeBundle("Unknown");
    mService->RegisterRunningApp(bundle, 100, true);
    mService->RegisterRunningApp(bundle, 100, false);
    // Not registered: ignored.
    mService->RegisterRunningApp(bundle, 100, false);
    // One request comes from the registration and one from the removal, both with the same text.
    // The repeated removal finds no entry and adds neither a request nor a log line.
    EXPECT_EQ(mSyncRequests.Requests(),
              (std::vector<std::string>{"SyncDiskPlugins: Register Running App (ZOVCH)",
                                        "SyncDiskPlugins: Register Running App (ZOVCH)"}));
    EXPECT_EQ(Count("unregistered app with pid 100"), 1);
}

// The timer ticks every 4 seconds. The first tick finds the process alive; after it ends, the
// entry is still there at 7.9 seconds and gone at 8.0.
TEST_F(AuthServiceTest, AnEndedProcessIsDroppedAtTheNextTickWithoutASync)
{
    Start();
    const std::string bundle = MakeBundle("Rec");
    SleepProcess app(bundle);
    mService->RegisterRunningApp(bundle, app.Pid(), true);
    AdvanceBy(std::chrono::seconds(4));
    EXPECT_EQ(mService->GetRunningApps().size(), 1u);

    app.End();
    AdvanceBy(std::chrono::milliseconds(3900));
    EXPECT_EQ(mService->GetRunningApps().size(), 1u);
    AdvanceBy(std::chrono::milliseconds(100));
    EXPECT_TRUE(mService->GetRunningApps().empty());
    EXPECT_EQ(mUserApp->GetRunningVersion(), "");
    EXPECT_EQ(Count("detected app with pid"), 1);
    // Two more ticks pass, to 16 seconds, and must not report the same end again.
    AdvanceBy(std::chrono::seconds(8));
    EXPECT_EQ(Count("detected app with pid"), 1);
    EXPECT_TRUE(mSyncRequests.Requests().empty());
}

TEST_F(AuthServiceTest, AnUnregisterOfAnotherPidIsIgnoredWhileTheRegisteredOneRuns)
{
    Start();
    const std::string bundle = MakeBundle("Rec");
    SleepProcess current(bundle);
    mService->RegisterRunningApp(bundle, current.Pid(), true);
    // A late stop of an earlier instance.
    mService->RegisterRunningApp(bundle, 99999999, false);
    EXPECT_EQ(mService->GetRunningApps().size(), 1u);
    EXPECT_NE(mUserApp->GetRunningVersion(), "");
    EXPECT_EQ(Count("ignored unregistering pid 99999999"), 1);

    // Once the registered one has ended, any stop removes the entry.
    current.End();
    // The same call as before now succeeds because the registered process is gone. Virtual time
    // has not moved, so it is this call and not a tick that removes the entry.
    mService->RegisterRunningApp(bundle, 99999999, false);
    EXPECT_TRUE(mService->GetRunningApps().empty());
    EXPECT_EQ(mUserApp->GetRunningVersion(), "");
}

TEST_F(AuthServiceTest, TimedOutRequestsReachTheListenersAsKeys)
{
    Start(true);
    ServiceRunningAppsRecordingServiceListener listener;
    mService->AddListener(&listener);
    // An address under the web service's base URL gets the key of that service; the other host
    // below falls back to the general one.
    mService->RequestTimedOut(Ntwk_HTTPUtils::GetWebBaseURL() + "/x");
    mService->RequestTimedOut("https://example.invalid/x");
    EXPECT_EQ(listener.mKeys,
              (std::vector<std::string>{"auth.web_service_timeout", "zov.unknown"}));
    mService->RemoveListener(&listener);
}

// The product name is process-wide state, so the test clears it at both ends. With none set a
// fixed name is used, the helper's product name is replaced by another, and a different name
// passes through unchanged.
TEST(AuthServiceNamesTest, TheDisplayNameFollowsTheApplicationsProductName)
{
    Auth_Service::SetAppProductName(std::nullopt);
    EXPECT_EQ(Auth_Service::GetAppDisplayName(), "ORLEN");
    Auth_Service::SetAppProductName("Zov Cloud Helper");
    EXPECT_EQ(Auth_Service::GetAppDisplayName(), "Zov Vadazid");
    Auth_Service::SetAppProductName("Zov Recorder");
    EXPECT_EQ(Auth_Service::GetAppDisplayName(), "Zov Recorder");
    Auth_Service::SetAppProductName(std::nullopt);
}

} // namespace
