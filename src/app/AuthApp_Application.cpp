/*
 * Brings the process up in a fixed order, runs it until a quit is asked for, and takes it down
 * again. Start-up can stop early (bad port, lock held, help, no bound port), so each stage that
 * shutdown must undo leaves a flag or a non-null member, and shutdown undoes just those. Service
 * mode starts telemetry modules and announces the server; command-line mode runs a controller that
 * supplies the exit code. Quit requests meet in RequestQuit, which sets an atomic flag and stops
 * the run loop, after which RunMainLoop lets JUCE finish.
 */
#include "app/AuthApp_Application.h"

#include "app/AuthApp_Analytics.h"
#include "app/AuthApp_CliController.h"
#include "app/AuthApp_CrashReporting.h"
#include "app/AuthApp_InstanceLock.h"
#include "app/AuthApp_LaunchState.h"
#include "app/AuthApp_Trace.h"
#include "app/Auth_Application.h"
#include "cloud/Cloud_Curl.h"
#include "cloud/Cloud_Service.h"
#include "foundation/ZovBackTraceExc.h"
#include "foundation/ZovStringUtils.h"
#include "foundation/log/ZovLog.h"
#include "net/Ntwk_HTTPUtils.h"
#include "platform/ZovBundle.h"
#include "platform/ZovPlatformInfo.h"
#include "platform/ZovRunLoop.h"
#include "platform/ZovSystemFolders.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/featurekeys/ZovFeatureKeys.h"
#include "service/core/Auth_HostQuit.h"
#include "service/core/Auth_Server.h"
#include "telemetry/CrashReportBridge.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// Only an upper bound on one turn of the loop: a quit ends the turn through Stop(), and after a
// plain timeout RunMainLoop goes round again.
constexpr auto kLoopSlice = std::chrono::hours(24);

// Asked before a message is put together, so a disabled log costs no formatting.
bool GeneralInfo()
{
    return ZovLog::IsLineEnabled(eZovLog_Category_General, eZovLog_Severity_Info);
}

// The configuration name of a path: its last component without the last
// extension.
std::string Stem(const char* path)
{
    // "/opt/tools/helper.bin" gives "helper"; a null path gives an empty string.
    return path ? std::filesystem::path(path).stem().string() : std::string();
}

// Follows the link Linux keeps to the running binary, so the result does not depend on argv[0] or
// the working directory. Empty when the link cannot be read.
std::string ExecutablePath()
{
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

} // namespace

// SIGTERM, SIGINT and SIGHUP (the terminal that ran it closed), taken on the
// run loop: each asks the application to quit as the system would, or, in
// command-line mode, ends the controller's run with the signal's exit code.
struct AuthApp_Application::Signals {
    explicit Signals(AuthApp_Application& app)
        : mSet(*ZovRunLoop::GetMain().GetIOContext(), SIGTERM, SIGINT, SIGHUP), mApp(app)
    {
        Wait();
    }
    ~Signals()
    {
        boost::system::error_code ignored;
        // Cancelling only queues the pending handler with an error; the handler then returns
        // without waiting again.
        mSet.cancel(ignored);
        // Run the cancelled wait off the loop so that none refers to the set.
        ZovRunLoop::GetMain().RunInMode(std::chrono::microseconds(0), false);
    }
    void Wait()
    {
        // One async_wait delivers one signal, so the handler arms the next wait itself. The signal
        // set uses the main loop's io_context, so the handler is ordinary code on that loop and
        // may log and lock, which a raw signal handler may not.
        mSet.async_wait([this](const boost::system::error_code& error, int signal) {
            if (error)
                return;
            if (ZovLog::IsLineEnabled(eZovLog_Category_General, eZovLog_Severity_Info))
                ZovLog::Printf(eZovLog_Category_General, eZovLog_Severity_Info,
                               "AuthApp_Application: signal %d received - quitting", signal);
            mApp.StopSignal(signal);
            Wait();
        });
    }
    boost::asio::signal_set mSet;
    AuthApp_Application& mApp;
};

AuthApp_Application::AuthApp_Application() = default;

AuthApp_Application::~AuthApp_Application()
{
    // After a normal shutdown both are null and nothing happens here. Otherwise the controller,
    // whose callback refers to this object, goes before the daemon, as it does in shutdown.
    mCliController.reset();
    mDaemon.reset();
}

juce::JUCEApplicationBase* AuthApp_Application::Create()
{
    // Ownership passes to JUCE, which deletes the object at the end of its main function.
    return new AuthApp_Application();
}

const juce::String AuthApp_Application::getApplicationVersion()
{
    // The daemon's version is built from the same parts as the fallback, so the answer is the same
    // before, during and after its life: version "2.1" with build "340" gives "2.1.340".
    if (mDaemon)
        return mDaemon->mVersion;
    const auto& state = AuthApp_LaunchState::Get();
    return state.version + "." + state.buildNumber;
}

bool AuthApp_Application::MoreThanOneInstanceAllowed(bool commandLineLaunch, int argc, char** argv)
{
    // argv[0] is the program itself, so a command needs at least two entries.
    return commandLineLaunch && argc >= 2 && AuthApp_Options::HasCommandFlag(argc, argv);
}

bool AuthApp_Application::moreThanOneInstanceAllowed()
{
    // The framework's own lock is one file for the whole machine: the
    // per-user lock taken in initialise stands in its place.
    return true;
}

// Writes to standard error because it can run before the log exists. quit() only asks JUCE to stop
// and returns, so the caller must leave initialise itself.
void AuthApp_Application::RefuseStart(int code, const std::string& why)
{
    std::fprintf(stderr, "%s: %s\n", kName, why.c_str());
    std::fflush(stderr);
    setApplicationReturnValue(code);
    quit();
}

void AuthApp_Application::OpenCliLock()
{
    // The loopback address only: the lock tells local instances apart and
    // must not be reachable, or blockable, from the network.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kCliLockPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // No data is ever read from this socket: owning the port is the lock. If another process has
    // it, the descriptor is closed, mLockSocket stays -1 and HoldsCliLock() is false, but the run
    // goes on. The close-on-exec flag keeps programs started from here from inheriting the lock.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return;
    }
    mLockSocket = fd;
}

// The order matters: options decide the mode, the instance lock comes before folders and logging,
// feature keys are loaded before they are read, and the dispatcher exists before the modules and
// the daemon. Each early return follows a quit() and relies on shutdown to undo what was done so
// far.
void AuthApp_Application::initialise(const juce::String&)
{
    auto& state = AuthApp_LaunchState::Get();
    const int argc = state.argc;
    char** argv = state.argv;
    const std::string name = kName;

    InitializeFilesystemLocale();
    mActivity = ZovSystemUtils::BeginBackgroundActivity("Zov Cloud Helper running");
    mOptions = AuthApp_Options::Parse(argc, argv);
    // The command-line launcher never starts the service: with no command
    // among its arguments (a typo, a value option alone) the controller runs
    // all the same and answers that no operation was named, and names the
    // arguments it did not know.
    const bool launchedAsCli = state.commandLineMode && argc >= 2;
    if (launchedAsCli)
        mOptions.mCliMode = true;
    else
        for (const std::string& unknown : mOptions.mUnknown)
            std::fprintf(stderr, "%s: ignoring unknown option '%s' (see --help)\n", kName,
                         unknown.c_str());
    // Checked before the instance lock, so a mistyped port is reported with code 2 even while
    // another instance runs; a refused lock gives code 1.
    if (!mOptions.mPortError.empty()) {
        RefuseStart(2, mOptions.mPortError);
        return;
    }
    // A launcher run with no arguments (argc 1) is not counted as a command-line run, so it takes
    // the lock like the service does. Help and version runs never take it, so they work beside a
    // running service.
    if (!mOptions.mHelp && !mOptions.mVersion && !launchedAsCli &&
        !MoreThanOneInstanceAllowed(state.commandLineMode, argc, argv)) {
        mInstanceLock = std::make_unique<AuthApp_InstanceLock>();
        std::string why;
        if (!mInstanceLock->Acquire(name, why)) {
            // Dropped so that HoldsInstanceLock() does not report a lock that was refused.
            mInstanceLock.reset();
            RefuseStart(1, why);
            return;
        }
    }
    // The base folders first, 0700 where missing: what is made inside them
    // later never leaves ~/.config or ~/.local open to others. A folder it
    // cannot make is reported where it is needed.
    if (!mOptions.mHelp && !mOptions.mVersion)
        static_cast<void>(ZovSystemFolders::EnsureBaseFolders());
    if (mOptions.mCliMode)
        OpenCliLock();

    // The daemon is filled in completely before SetCurrent publishes it, so code that looks up the
    // current daemon finds its mode, port and version set.
    mDaemon = std::make_shared<Auth_LauncherDaemon>(name);
    mDaemon->SetCliMode(mOptions.mCliMode);
    mDaemon->SetPort(mOptions.mPort);
    mDaemon->mVersion = state.version + "." + state.buildNumber;
    mDaemon->mBuildTime = state.buildDate + " " + state.buildTime;
    mDaemon->mBranch = state.branch;
    mDaemon->mFlavour = state.flavour;
    mDaemon->mChannel = state.channel;
    mDaemon->mFullVersion = state.fullVersion;
    // Command-line runs load the configuration named after the program file: argv[0] of
    // "/usr/bin/tool" loads "tool". The service uses its fixed name, whatever its file is called.
    mDaemon->LoadFeatureKeys(mOptions.mCliMode && argc > 0 ? Stem(argv[0]) : name, true);
    ZovFeatureKeys::ClearValueCache();
    ZovDaemon::SetCurrent(mDaemon);
    mDaemon->SetDefaultLogSeverities();

    // The log shows the arguments with the password masked; the password
    // itself is then wiped from the process's own argument area.
    std::vector<std::string> masked = AuthApp_Options::MaskedArguments(argc, argv);
    // Must follow both Parse and MaskedArguments, which read the same argument area. Later readers
    // of argv, such as the daemon's Initialize, see the wiped text.
    AuthApp_Options::ScrubPasswords(argc, argv);
    if (!mOptions.mCliMode && !masked.empty())
        masked[0] = name;
    std::vector<const char*> maskedArgv;
    // These pointers refer into masked, which must not change from here on.
    for (const std::string& arg : masked)
        maskedArgv.push_back(arg.c_str());
    // Ends the array as argv ends, and is not counted: three arguments give a count of 3 and four
    // pointers.
    maskedArgv.push_back(nullptr);
    ZovLog::Create(static_cast<int>(masked.size()), maskedArgv.data(), eZovLog_Strategy_Async,
                   mOptions.mCliMode);
    mLogCreated = true;
    if (GeneralInfo()) {
        std::string text;
        for (const std::string& arg : masked)
            text += (text.empty() ? "" : " ") + arg;
        ZovLog::PrintfWithText(eZovLog_Category_General, eZovLog_Severity_Info, text.c_str(), "%s",
                               "Auth_Application::initialise");
    }
    // Shows the port asked for, as nothing is bound yet: an mPort of 0 prints 4793 "(default)",
    // 5000 prints 5000 "(--port)". AnnounceServer later logs the port really in use.
    if (!mOptions.mCliMode && GeneralInfo()) {
        const std::string bundle = ZovBundle::BundlePathForFile(ExecutablePath());
        ZovLog::Printf(eZovLog_Category_General, eZovLog_Severity_Info,
                       "Zov Cloud Helper provenance: path='%s' port=%d%s version=%s",
                       bundle.c_str(), mOptions.mPort != 0 ? mOptions.mPort : 4793,
                       mOptions.mPort != 0 ? " (--port)" : " (default)", mDaemon->mVersion.c_str());
    }

    // Leaves before signals, modules and the daemon's Initialize, so shutdown finds their flags
    // unset and skips them.
    if (mOptions.mHelp) {
        std::fputs(AuthApp_Options::UsageText().c_str(), stdout);
        if (!state.commandLineMode)
            std::fputs(AuthApp_Options::ServiceUsageText().c_str(), stdout);
        std::fflush(stdout);
        quit();
        return;
    }

    if (mOptions.mCliMode) {
        const AuthApp_Options& o = mOptions;
        // The user name is masked, and of the password only its presence is logged.
        if (GeneralInfo())
            ZovLog::Printf(
                eZovLog_Category_General, eZovLog_Severity_Info,
                "CLI mode: package=%d archive=%d download=%d install=%d uninstall=%d "
                "listApps=%d listPlugins=%d getUserRole=%d saveCreds=%d clearCreds=%d "
                "apps=%zu plugins=%zu output='%s' source='%s' user='%s' pass=%s",
                o.mPackage, o.mArchive, o.mDownload, o.mInstall, o.mUninstall, o.mListApps,
                o.mListPlugins, o.mGetUserRole, o.mSaveCredentials, o.mClearCredentials,
                o.mApps.size(), o.mPlugins.size(), o.mOutput.c_str(), o.mSource.c_str(),
                ZovStringUtils::MaskEmail(o.mUsername).c_str(), o.mPassword.empty() ? "no" : "yes");
        // Set before the daemon's Initialize further down, so the choice is in place when the
        // service starts.
        if (o.mInstall || o.mUninstall || o.mClearCredentials) {
            if (GeneralInfo())
                ZovLog::PrintString(
                    eZovLog_Category_General, eZovLog_Severity_Info,
                    "CLI mode: suppressing auto-sign-in for offline/anonymous CLI operation");
            Cloud_Service::SetAutoSignIn(false);
        }
    }

    // The account endpoints and the account proxy's base need the new store
    // subdomains: on, unless a configuration layer turns them off.
    ConfigKey_UseZeridoz.SetDefault(true);
    Ntwk_HTTPUtils::SetAppSpecificSubdomain("zovconnect");

    // On when no configuration layer sets the key. It starts ahead of the dispatcher and the
    // daemon, and mCrashReportingStarted later decides both the user listener and the teardown.
    if (ConfigKey_17460111721253559812.GetValueOr(true)) {
        // The event files go out through the process's HTTP client once it
        // runs.
        CrashReportBridge::Setup crashSetup;
        crashSetup.mHTTP = []() -> std::shared_ptr<IHTTP_Client> { return Cloud_Curl::Instance(); };
        CrashReportBridge::Initialize(state.fullVersion, crashSetup);
        AuthApp_Trace::Add("crash bridge started (" + state.fullVersion + ")");
        AuthApp_CrashReporting::Initialize();
        AuthApp_Trace::Add("crash reporting started");
        mCrashReportingStarted = true;
    }
    if (ConfigKey_15649493817567618686.Get())
        InstallTerminationHandler();

    // The start-up hang test of the built-in key: N seconds, or for ever
    // when negative.
    if (const int64_t hang = ConfigKey_471118291250718592.Get(); hang != 0) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_General, eZovLog_Severity_Warn)) {
            const std::string length =
                hang < 0 ? std::string("INFINITY") : std::to_string(hang) + " seconds";
            ZovLog::Printf(eZovLog_Category_General, eZovLog_Severity_Warn,
                           "Simulating ZovCloudHelper hang on launch. Hang time: %s",
                           length.c_str());
        }
        // Blocks the main thread in one-second steps: 3 sleeps for i = 0, 1 and 2, while a
        // negative value keeps the condition true for ever.
        for (int64_t i = 0; hang < 0 || i < hang; ++i)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }

    ZovDispatch::CreateInstance();
    // Records that shutdown owes the matching DeleteInstance.
    mDispatchCounted = true;
    AuthApp_Trace::Add("dispatch counted up (application)");

    // Taken on the run loop from here on; JUCE's own SIGINT hook is replaced.
    mSignals = std::make_unique<Signals>(*this);

    // The modules are started in two steps: Initialize before the daemon, RegisterListeners only
    // once the daemon is up and its server has a port.
    if (!mOptions.mCliMode) {
        AuthApp_CloudLogs::Initialize();
        AuthApp_Analytics::Initialize();
        mModulesStarted = true;
    }
    mDaemon->Initialize(argc, argv);
    // Set before the server is checked, so a start refused by AnnounceServer still gets the
    // daemon's Shutdown.
    mDaemonStarted = true;
    if (!mOptions.mCliMode && !AnnounceServer())
        return;

    if (!mOptions.mCliMode) {
        AuthApp_CloudLogs::RegisterListeners();
        AuthApp_Analytics::RegisterListeners();
        if (mCrashReportingStarted) {
            AuthApp_CrashReporting::RegisterUserListener();
            AuthApp_Trace::Add("crash reporting user listener");
        }
        // Posting makes the quit run from the main loop and not inside the caller's stack. The
        // handler holds this, which is why shutdown clears it first.
        Auth_HostQuit::SetHandler([this] { ZovDispatch::PostOnMain([this] { RequestQuit(); }); });
    } else {
        mCliController = std::make_unique<AuthApp_CliController>(
            mOptions, AuthApp_CliServices::MakeLive(),
            [this](int code) {
                // The exit code is stored before the quit is asked for, so it is in place when
                // JUCE ends.
                setApplicationReturnValue(code);
                RequestQuit();
            },
            nullptr, AuthApp_CliController::Streams{});
        // Posted so that the controller starts once the main loop turns, with signals already
        // served. It is tested again because it may have been reset by then.
        ZovDispatch::PostOnMain([this] {
            if (mCliController)
                mCliController->Run();
        });
    }

    // The loop blocks until the quit, so it is started from a JUCE message and initialise can
    // return first.
    juce::MessageManager::callAsync([this] { RunMainLoop(); });
}

bool AuthApp_Application::AnnounceServer()
{
    const std::shared_ptr<Auth_Server> server = Auth_Server::Instance();
    // Without a server there is nothing to announce and the start goes on; only a server that is
    // not listening refuses it.
    if (!server)
        return true;
    if (!server->IsListening()) {
        RefuseStart(1, "no port could be bound for the object-tree server (asked for " +
                           std::to_string(server->GetConfiguredPort()) + ")");
        return false;
    }
    const int port = server->GetPort();
    // A busy port is not an error: asked for 4793 and given 4794, the start goes on with a
    // warning, and callers must take the port from the printed line.
    if (port != server->GetConfiguredPort() &&
        ZovLog::IsLineEnabled(eZovLog_Category_General, eZovLog_Severity_Warn))
        ZovLog::Printf(eZovLog_Category_General, eZovLog_Severity_Warn,
                       "AuthApp_Application: port %d is busy - serving on port %d instead",
                       server->GetConfiguredPort(), port);
    if (GeneralInfo())
        ZovLog::Printf(eZovLog_Category_General, eZovLog_Severity_Info,
                       "AuthApp_Application: serving on 127.0.0.1:%d", port);
    // Said from the run loop, where the stop signals are taken already: a
    // caller may signal as soon as it has read the line.
    ZovDispatch::PostOnMain([port] {
        std::printf("serving on 127.0.0.1:%d\n", port);
        std::fflush(stdout);
    });
    return true;
}

void AuthApp_Application::RunMainLoop()
{
    ZovRunLoop& loop = ZovRunLoop::GetMain();
    // The flag is tested before each turn, so a quit asked for before the loop began is not lost,
    // and a turn that ends for another reason does not end the application.
    while (!mQuitRequested.load())
        loop.RunInMode(kLoopSlice, false);
    quit();
}

void AuthApp_Application::RequestQuit()
{
    // The flag must be set before Stop(). The other way round, the loop could wake, still read
    // false and go back to sleep for up to a day.
    mQuitRequested.store(true);
    ZovRunLoop::GetMain().Stop();
}

void AuthApp_Application::StopSignal(int signal)
{
    // The controller puts the terminal back and says how the run ended.
    if (mCliController && !mCliController->IsExiting()) {
        mCliController->Interrupted(signal);
        return;
    }
    systemRequestedQuit();
}

void AuthApp_Application::systemRequestedQuit()
{
    // Replaces JUCE's default, which only stops its own message loop; that loop is held inside
    // RunMainLoop, so the run loop has to be ended first.
    RequestQuit();
}

void AuthApp_Application::unhandledException(const std::exception* e, const juce::String&, int)
{
    // JUCE passes null for exceptions not derived from std::exception, hence the "unknown".
    ZovLog::Printf(eZovLog_Category_Exceptions, eZovLog_Severity_Error,
                   "AuthApp_Application: unhandled exception: %s", e ? e->what() : "unknown");
}

// Runs after a full start as well as a partial one, so each step tests its own flag or pointer,
// then clears it.
void AuthApp_Application::shutdown()
{
    if (GeneralInfo())
        ZovLog::PrintString(eZovLog_Category_General, eZovLog_Severity_Info,
                            "Auth_Application::shutdown");
    Auth_HostQuit::SetHandler(nullptr);
    if (mActivity) {
        ZovSystemUtils::EndBackgroundActivity(mActivity);
        mActivity.reset();
    }
    // The reverse of the start: analytics before cloud logs, and both while the daemon still runs.
    if (mModulesStarted) {
        AuthApp_Analytics::UnregisterListeners();
        AuthApp_Analytics::Shutdown();
        AuthApp_CloudLogs::UnregisterListeners();
        AuthApp_CloudLogs::Shutdown();
        mModulesStarted = false;
    }
    if (mCrashReportingStarted) {
        // A test key crashes the process here, while the crash bridge's session is still open.
        if (ConfigKey_17966638803304612781.Get()) {
            AuthApp_Trace::Add("crash bridge test crash");
            CrashReportBridge::CrashForTest();
        }
        AuthApp_CrashReporting::Shutdown();
        AuthApp_Trace::Add("crash reporting shut down");
        CrashReportBridge::EndSession();
        AuthApp_Trace::Add("crash bridge session ended");
        mCrashReportingStarted = false;
    }
    // Withdrawn before the teardown, so no code finds a daemon that is being stopped.
    ZovDaemon::SetCurrent(nullptr);
    mCliController.reset();
    if (mDaemon) {
        // The daemon also exists after help or a refused port, when its Initialize never ran and
        // Shutdown must not be called.
        if (mDaemonStarted)
            mDaemon->Shutdown();
        mDaemonStarted = false;
        mDaemon.reset();
    }
    // The destructor turns the main loop once more, so this comes while the dispatcher still
    // exists. Afterwards the three signals have their default action again, and one arriving
    // during the remaining steps ends the process at once.
    mSignals.reset();
    if (mDispatchCounted && ZovDispatch::Instance()) {
        ZovDispatch::DeleteInstance();
        AuthApp_Trace::Add("dispatch counted down (application)");
    }
    mDispatchCounted = false;
    // Kept until here so that the steps above can still log.
    if (mLogCreated) {
        ZovLog::Destroy();
        mLogCreated = false;
    }
    // 0 is a valid descriptor, so -1 marks the absent lock.
    if (mLockSocket >= 0) {
        ::close(mLockSocket);
        mLockSocket = -1;
    }
    // Given up last, so another service cannot start until this one has released its port and log.
    mInstanceLock.reset();
}
