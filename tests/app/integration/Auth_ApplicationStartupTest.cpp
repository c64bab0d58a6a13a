// The daemon's and the application's start-up and shutdown, in process, with
// the stand-ins recording their steps. The server binds nothing here (unit-
// test mode); the launcher tests serve for real.

#include "app/AuthApp_Application.h"
#include "app/AuthApp_LaunchState.h"
#include "app/AuthApp_Trace.h"
#include "app/Auth_Application.h"
#include "cloud/Cloud_Service.h"
#include "foundation/ZovProcessMode.h"
#include "foundation/json/ZovJsonDocument.h"
#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeys.h"
#include "service/core/Auth_Server.h"
#include "service/core/Auth_Service.h"
#include "service/core/Auth_ServiceCommands.h"
#include "service/dante/Dante_Service.h"
#include "service/served/PluginFormatPrefs.h"
#include "support/AssertRecorder.h"
#include "support/TempHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsSupersetOf;
using Steps = std::vector<std::string>;

// The dispatcher's count of owners.
struct DispatchCount : ZovDispatch {
    // Deriving from ZovDispatch lets Get() name the static sUseCount directly; no DispatchCount
    // object is made. Tests read the count to prove that each owner that counted the dispatcher up
    // also counts it down.
    static int32_t Get() { return sUseCount; }
};

// Owns a set of argument strings together with the argv-style pointer array over them. A copy's
// mPointers would still point into the source's strings, so hand it round by pointer or reference,
// as the application fixture does with its unique_ptr.
class Args {
public:
    explicit Args(std::vector<std::string> args) : mStorage(std::move(args))
    {
        // Pointers are taken only once mStorage has its final size. If a string were added later
        // the vector could move its elements, and the characters of short strings may move with
        // them, leaving stale pointers here.
        for (std::string& arg : mStorage)
            mPointers.push_back(arg.data());
        // By convention argv[argc] is null. argc() counts mStorage, not mPointers, so this extra
        // entry isn't counted: one argument gives argc 1 and two pointers.
        mPointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(mStorage.size()); }
    char** argv() { return mPointers.data(); }

private:
    std::vector<std::string> mStorage;
    std::vector<char*> mPointers;
};

// True if some step begins with the prefix; an empty list gives false.
bool Contains(const Steps& steps, const std::string& prefix)
{
    // rfind with position 0 can match only at the very start. "Auth_Service created" thus finds
    // "Auth_Service created (CLI mode)", while "created" alone finds nothing there.
    return std::any_of(steps.begin(), steps.end(),
                       [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
}

// Runs a daemon from start to stop inside the test process and hands back the steps it recorded.
// The daemon, the feature key cache, the step trace and the mode flags are process-wide, so a test
// must put back whatever it changes beyond what Run and the destructor reset.
class DaemonStartup : public ::testing::Test {
protected:
    DaemonStartup()
    {
        Zov::SetRunningUnderUnitTest(true);
        ZovDaemon::SetTestMode(true);
        // Take() returns the recorded steps and empties the record, so this drops whatever an
        // earlier test left behind.
        AuthApp_Trace::Take();
    }
    ~DaemonStartup() override
    {
        // Also needed when a test leaves early and never reaches its own clean-up. Dropping the
        // cached feature values keeps an override such as enable_node_hw from reaching the next
        // test.
        ZovDaemon::SetCurrent(nullptr);
        ZovFeatureKeys::ClearValueCache();
    }

    // Starts a launcher daemon as the application would (the dispatcher
    // counted once by the application first), runs check while it runs, shuts
    // it down; the steps of both halves.
    std::pair<Steps, Steps> Run(bool cliMode, int port, const char* overrides,
                                const std::function<void()>& check = {})
    {
        auto daemon = std::make_shared<Auth_LauncherDaemon>("Zov Cloud Helper");
        daemon->SetCliMode(cliMode);
        daemon->SetPort(port);
        ZovDaemon::SetCurrent(daemon);
        // Null means no overrides. Values cached before the override would hide it, so the cache
        // is cleared after the override is set and before Initialize reads any key.
        if (overrides) {
            ZovJson::Document document;
            document.Parse(overrides);
            daemon->SetConfigOverride(document);
            ZovFeatureKeys::ClearValueCache();
        }
        daemon->SetDefaultLogSeverities();
        // Stands for the application's own count: 1 before the daemon starts. Initialize is
        // expected to add four more, and the total is 5 in command-line mode too, so the server
        // and Dante hold no count.
        ZovDispatch::CreateInstance();
        Args args({"Zov Cloud Helper"});
        EXPECT_TRUE(daemon->Initialize(args.argc(), args.argv()));
        // The test, the daemon base, the daemon, the cloud account service and
        // the service core.
        EXPECT_EQ(DispatchCount::Get(), 5);
        if (check)
            check();
        // Splits the record in two: what was taken here is the start, including steps caused by
        // check, and the Take() in the return statement holds only what Shutdown added.
        Steps started = AuthApp_Trace::Take();
        daemon->Shutdown();
        // Shutdown must give back exactly the daemon's four counts, 5 - 4 = 1. The one left is the
        // test's own, and releasing it has to remove the instance itself.
        EXPECT_EQ(DispatchCount::Get(), 1);
        ZovDispatch::DeleteInstance();
        EXPECT_EQ(DispatchCount::Get(), 0);
        EXPECT_FALSE(ZovDispatch::Instance());
        ZovDaemon::SetCurrent(nullptr);
        return {started, AuthApp_Trace::Take()};
    }

    // As a member it is in place before the constructor's body runs and goes away only after the
    // destructor's body has finished.
    zovtest::TempHome mHome;
};

TEST_F(DaemonStartup, ServicesStartAndStopInTheirFixedOrder)
{
    const auto [started, stopped] = Run(false, 0, nullptr, [] {
        EXPECT_TRUE(Auth_Server::Instance());
        EXPECT_FALSE(Auth_Service::IsCliMode());
        EXPECT_FALSE(PluginFormatPrefs::IsPrivateHelperMode());
        // The command table's factories make the real commands.
        EXPECT_FALSE(std::dynamic_pointer_cast<Auth_StandInCommand>(
            Auth_ServiceCommands::Make("get_all_errors")));
    });
    // ElementsAre compares the whole list in order, so an added, missing or moved step fails. Port
    // 0 was passed, hence the server on 4793.
    EXPECT_THAT(started,
                ElementsAre("dispatch counted up (daemon base)", "dispatch counted up (daemon)",
                            "Auth_Root created", "Cloud_Service created",
                            "Cloud_Service attached to the root", "Auth_Service created",
                            "Auth_Server started on 4793",
                            "Auth_Service attached to the root (plug-in sync)",
                            "Dante_Service created", "Dante_Service attached to the root"));
    // Shutdown is not the start in reverse: Auth_Service goes first although Dante was created
    // after it, and Dante goes only once the root is gone. The daemon base, which counted the
    // dispatcher first, releases it last.
    EXPECT_THAT(stopped, ElementsAre("Auth_Service deleted", "Cloud_Service deleted",
                                     "Auth_Server deleted", "Auth_Root deleted",
                                     "Dante_Service deleted", "dispatch counted down (daemon)",
                                     "dispatch counted down (daemon base)"));
    EXPECT_FALSE(Auth_Server::Instance());
}

TEST_F(DaemonStartup, ThePortDecidesTheServerPortAndTheStandardPortFlag)
{
    // Port 0 falls back to 4793, and any other port listed is used as given. Of these rows only
    // 4781 sets the standard-port flag, which is read through
    // PluginFormatPrefs::IsPrivateHelperMode().
    const struct {
        int port;
        const char* step;
        bool standard;
    } cases[] = {
        {4781, "Auth_Server started on 4781", true},
        {4793, "Auth_Server started on 4793", false},
        {0, "Auth_Server started on 4793", false},
        {50123, "Auth_Server started on 50123", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        // Starts as the opposite of the expected value, so the row fails if the check never runs
        // or leaves it unset.
        bool standard = !c.standard;
        const auto [started, stopped] = Run(
            false, c.port, nullptr, [&] { standard = PluginFormatPrefs::IsPrivateHelperMode(); });
        EXPECT_EQ(standard, c.standard);
        EXPECT_TRUE(Contains(started, c.step));
    }
}

TEST_F(DaemonStartup, CommandLineModeHasNoServerAndNoDante)
{
    // A port is passed although no server will listen on it; here it shows only as "(standard
    // port)" in the Auth_Service step.
    const auto [started, stopped] = Run(true, 4781, nullptr, [] {
        EXPECT_FALSE(Auth_Server::Instance());
        EXPECT_TRUE(Auth_Service::IsCliMode());
        EXPECT_TRUE(Cloud_Service::IsCliMode());
    });
    EXPECT_THAT(started, ElementsAre("dispatch counted up (daemon base)",
                                     "dispatch counted up (daemon)", "Auth_Root created",
                                     "Cloud_Service created", "Cloud_Service attached to the root",
                                     "Auth_Service created (CLI mode) (standard port)",
                                     "Auth_Service attached to the root (plug-in sync)"));
    EXPECT_THAT(stopped, ElementsAre("Auth_Service deleted", "Cloud_Service deleted",
                                     "Auth_Root deleted", "dispatch counted down (daemon)",
                                     "dispatch counted down (daemon base)"));
    // These two flags are static and outlive the daemon. Neither Run nor the destructor resets
    // them, so later tests would otherwise still see command-line mode.
    Cloud_Service::SetCliMode(false);
    Auth_Service::SetCliMode(false);
}

// The other Dante key is built in (always its default, true): the
// configurable one turns Dante off.
TEST_F(DaemonStartup, TheDanteKeyOffMeansNoDante)
{
    const auto [started, stopped] = Run(false, 50124, R"({"enable_node_hw": false})",
                                        [] { EXPECT_FALSE(Dante_Service::Instance()); });
    // The bare prefix covers the created, attached and deleted steps at once.
    EXPECT_FALSE(Contains(started, "Dante_Service"));
    EXPECT_FALSE(Contains(stopped, "Dante_Service"));
    EXPECT_TRUE(Contains(started, "Auth_Server started on 50124"));
}

// The product has no Dante kit: its local log says so once, at the levels a
// started service has (the breadcrumb sink stands for the local sinks), and
// nothing more of the kit.
TEST_F(DaemonStartup, WithoutAKitTheLocalLogSaysOnceThatDanteIsDisabled)
{
    // Configured levels and overrides are cleared first, so the levels in force come from
    // SetDefaultLogSeverities alone and not from an earlier test. A temporary daemon is enough to
    // set them.
    ZovLog::sConfiguredSeverities = {};
    ZovLog::SetSeverityOverrides(nullptr);
    Auth_LauncherDaemon("Zov Cloud Helper").SetDefaultLogSeverities();
    std::mutex mutex;
    std::vector<std::string> texts;
    // The callback holds references to the local mutex and texts, so it has to be removed before
    // this test returns. The lock lets messages arrive from more than one thread.
    ZovLog::SetBreadcrumbCallback([&](ZovLog_Category, ZovLog_Severity, const char* text) {
        std::lock_guard lock(mutex);
        texts.emplace_back(text);
    });
    const char* argv[] = {"/opt/zovra/bin/StartupTest"};
    ZovLog::Create(1, argv, eZovLog_Strategy_Sync, true);
    // The service object exists even without a kit and is merely disabled, unlike with the key
    // off, where there is no instance.
    Run(false, 50127, nullptr, [] { EXPECT_TRUE(Dante_Service::Instance()); });
    // The log is closed and the callback removed before texts is read, since the counting below
    // takes no lock.
    ZovLog::Destroy();
    ZovLog::SetBreadcrumbCallback(nullptr);
    // Counts messages that contain the part, not occurrences within a message.
    const auto count = [&](const std::string& part) {
        return std::count_if(texts.begin(), texts.end(), [&](const std::string& text) {
            return text.find(part) != std::string::npos;
        });
    };
    EXPECT_EQ(count("Dante_Service::Initialize: no Dante runtime, Dante disabled (no Dante kit "
                    "is present)"),
              1);
    EXPECT_EQ(count("dapi_new"), 0);
}

TEST_F(DaemonStartup, NamesAndSingleInstancePorts)
{
    Auth_LauncherDaemon launcher("Zov Cloud Helper");
    Auth_Application plain(0);
    EXPECT_EQ(launcher.GetDaemonName(), "Zov Cloud Helper");
    EXPECT_EQ(plain.GetDaemonName(), "zorir");
    auto& state = AuthApp_LaunchState::Get();
    // Only the launcher moves to 5561 in command-line mode; the plain application stays on 5560.
    // The port is written even though the call returns false, and in the second round plain has to
    // replace the launcher's 5561.
    for (const bool cli : {false, true}) {
        state.commandLineMode = cli;
        uint16_t port = 0;
        EXPECT_FALSE(launcher.GetSingleInstancePort(port));
        EXPECT_EQ(port, cli ? 5561 : 5560);
        EXPECT_FALSE(plain.GetSingleInstancePort(port));
        EXPECT_EQ(port, 5560);
    }
    state.commandLineMode = false;
}

// The application object on JUCE's life cycle, without its message loop: what
// initialise and shutdown do, and the dispatcher counted up and down three
// times in all.
class ApplicationStartup : public DaemonStartup {
protected:
    // Must be called before initialise: the tests pass initialise an empty string, so the
    // arguments reach the application through AuthApp_LaunchState. The state keeps raw pointers
    // into mArgs, which is why mArgs is a member and the state is refilled as soon as it is
    // replaced.
    void Launch(std::vector<std::string> args, bool commandLineMode)
    {
        mArgs = std::make_unique<Args>(std::move(args));
        auto& state = AuthApp_LaunchState::Get();
        state.argc = mArgs->argc();
        state.argv = mArgs->argv();
        state.version = "1.11.1";
        state.buildNumber = "3915";
        state.fullVersion = "1.11.1.3915";
        state.commandLineMode = commandLineMode;
    }
    // Keeps JUCE and its message manager set up for the whole test. Tests create the application
    // as a local, so it is destroyed before this member.
    juce::ScopedJuceInitialiser_GUI mJuce;
    std::unique_ptr<Args> mArgs;
};

TEST_F(ApplicationStartup, ServingCountsTheDispatcherPerOwnerAndReleasesEverything)
{
    Launch({"Zov Cloud Helper", "--port", "50125"}, false);
    // Declared outside the block so that it outlives the application and also records during its
    // shutdown and destruction.
    zovtest::AssertRecorder asserts;
    {
        AuthApp_Application app;
        app.initialise({});
        // The application, the daemon base, the daemon, the cloud account
        // service and the service core.
        EXPECT_EQ(DispatchCount::Get(), 5);
        EXPECT_TRUE(Auth_Server::Instance());
        EXPECT_FALSE(app.HoldsCliLock());
        EXPECT_EQ(app.getApplicationVersion(), "1.11.1.3915");
        const Steps started = AuthApp_Trace::Take();
        // IsSupersetOf ignores order and extra steps, so the one order that matters here is
        // checked separately below.
        EXPECT_THAT(started,
                    IsSupersetOf({"crash bridge started (1.11.1.3915)", "crash reporting started",
                                  "dispatch counted up (application)", "cloud logs started",
                                  "analytics started", "Auth_Server started on 50125",
                                  "cloud logs listeners", "analytics listeners",
                                  "crash reporting user listener"}));
        // The application has to hold its count before the daemon takes one. If its step is
        // missing, find gives end() and the comparison fails.
        EXPECT_LT(std::find(started.begin(), started.end(), "dispatch counted up (application)"),
                  std::find(started.begin(), started.end(), "dispatch counted up (daemon base)"));
        // Both modules found the served user apps folder to listen to.
        for (const zovtest::AssertRecorder::Report& report : asserts.Reports())
            EXPECT_NE(report.function, "RegisterListeners") << report.file;
        app.shutdown();
        EXPECT_EQ(DispatchCount::Get(), 0);
        EXPECT_FALSE(Auth_Server::Instance());
        const Steps stopped = AuthApp_Trace::Take();
        // The application lets go of the dispatcher after everything else, so its step closes the
        // record.
        EXPECT_EQ(stopped.back(), "dispatch counted down (application)");
        EXPECT_THAT(stopped,
                    IsSupersetOf({"analytics shut down", "cloud logs shut down",
                                  "crash reporting shut down", "crash bridge session ended"}));
    }
}

TEST_F(ApplicationStartup, CommandLineModeRunsTheControllerWithoutAServer)
{
    Launch({"zovchcli", "--list-plugins", "--port", "50126"}, true);
    AuthApp_Application app;
    app.initialise({});
    EXPECT_TRUE(app.GetOptions().mCliMode);
    EXPECT_FALSE(Auth_Server::Instance());
    const Steps started = AuthApp_Trace::Take();
    // Prefixes again: "cloud logs" rules out both the started and the listeners step. The port
    // argument doesn't bring up a server either.
    EXPECT_FALSE(Contains(started, "cloud logs"));
    EXPECT_FALSE(Contains(started, "analytics"));
    EXPECT_TRUE(Contains(started, "Auth_Service created (CLI mode)"));
    app.shutdown();
    EXPECT_EQ(DispatchCount::Get(), 0);
    Cloud_Service::SetCliMode(false);
    Auth_Service::SetCliMode(false);
}

TEST_F(ApplicationStartup, AnOfflineCommandSuppressesAutoSignIn)
{
    for (const char* command : {"--install", "--uninstall", "--clear-credentials", "--list-apps"}) {
        SCOPED_TRACE(command);
        // Set anew in each round because the account's start-up clears it; without this the later
        // commands would find it off whatever they do.
        Cloud_Service::SetAutoSignIn(true);
        Launch({"zovchcli", command}, true);
        AuthApp_Application app;
        app.initialise({});
        // The account's start-up saw the flag, and cleared it: it acts once.
        ASSERT_TRUE(Cloud_Service::Instance());
        // Of the four commands only --list-apps leaves automatic sign-in on, so it alone expects
        // true.
        EXPECT_EQ(Cloud_Service::Instance()->StartedWithAutoSignIn(),
                  std::string(command) == "--list-apps");
        EXPECT_FALSE(Cloud_Service::IsAutoSignInEnabled());
        app.shutdown();
        AuthApp_Trace::Take();
    }
    // The last round left the flag cleared; tests that follow expect it on.
    Cloud_Service::SetAutoSignIn(true);
    Cloud_Service::SetCliMode(false);
    Auth_Service::SetCliMode(false);
}

TEST_F(ApplicationStartup, HelpStartsNoDaemon)
{
    Launch({"zovchcli", "--download", "--help"}, true);
    AuthApp_Application app;
    // Capturing has to begin before initialise, which prints the usage text itself. --help wins
    // over the --download beside it.
    testing::internal::CaptureStdout();
    app.initialise({});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, AuthApp_Options::UsageText());
    EXPECT_EQ(DispatchCount::Get(), 0);
    EXPECT_TRUE(AuthApp_Trace::Take().empty());
    // shutdown has to cope with an initialise that started nothing: no count to release and no
    // step to record.
    app.shutdown();
    EXPECT_TRUE(AuthApp_Trace::Take().empty());
}

} // namespace
