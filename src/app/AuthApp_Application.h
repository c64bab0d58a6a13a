#pragma once
// The framework's application object, driven by JUCE's application life
// cycle: initialise parses the command line, starts logging, the telemetry
// modules and the daemon (Auth_LauncherDaemon); the main loop is the
// process's run loop (ZovRunLoop) on the calling thread, run from JUCE's first
// message until a quit; shutdown stops everything in reverse.
//
// The service takes a per-user single-instance lock (AuthApp_InstanceLock)
// before anything else starts; a start it refuses, or a --port that is not a
// port, says why on standard error and ends with a non-zero code.
//
// A quit comes from SIGTERM, SIGINT or SIGHUP (taken on the run loop, after JUCE's own
// SIGINT hook), from the quit hook (Auth_HostQuit) or, in command-line mode,
// from the controller (which also hears the signals first). Headless: the
// base is JUCE's application base of
// juce_events, not the GUI module's JUCEApplication.

#include "app/AuthApp_Options.h"
#include "runtime/system/ZovSystemUtils.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <string>

class Auth_LauncherDaemon;
class AuthApp_CliController;
class AuthApp_InstanceLock;

class AuthApp_Application : public juce::JUCEApplicationBase {
public:
    static constexpr const char* kName = "Zov Cloud Helper";
    static constexpr uint16_t kCliLockPort = 5561;

    AuthApp_Application();
    ~AuthApp_Application() override;

    // The factory installed as JUCE's createInstance.
    static juce::JUCEApplicationBase* Create();

    const juce::String getApplicationName() override { return kName; }
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String&) override {}
    void systemRequestedQuit() override;
    void suspended() override {}
    void resumed() override {}
    void unhandledException(const std::exception* e, const juce::String& file, int line) override;

    // Whether a run skips the single-instance lock: only a command-line
    // launcher's run with a command (or help, or version) among its arguments.
    [[nodiscard]] static bool MoreThanOneInstanceAllowed(bool commandLineLaunch, int argc,
                                                         char** argv);

    // Ends the main loop and quits. Any thread.
    void RequestQuit();
    // A stop signal taken on the run loop: in command-line mode the
    // controller's run ends with 128 + the signal, else the application quits.
    void StopSignal(int signal);

    const AuthApp_Options& GetOptions() const { return mOptions; }
    const std::shared_ptr<Auth_LauncherDaemon>& GetDaemon() const { return mDaemon; }
    [[nodiscard]] bool HoldsCliLock() const { return mLockSocket >= 0; }
    [[nodiscard]] bool HoldsInstanceLock() const { return mInstanceLock != nullptr; }

private:
    struct Signals;
    void RunMainLoop();
    void OpenCliLock();
    // Writes why to standard error and quits with the code.
    void RefuseStart(int code, const std::string& why);
    // Logs and prints the port the server listens on; false (the start
    // refused) when it could bind none.
    bool AnnounceServer();

    AuthApp_Options mOptions;
    std::shared_ptr<Auth_LauncherDaemon> mDaemon;
    std::unique_ptr<AuthApp_CliController> mCliController;
    int mLockSocket = -1;
    std::unique_ptr<AuthApp_InstanceLock> mInstanceLock;
    ZovSystemUtils::ActivityToken mActivity;
    std::unique_ptr<Signals> mSignals;
    std::atomic<bool> mQuitRequested{false};
    bool mDaemonStarted = false;
    bool mCrashReportingStarted = false;
    bool mModulesStarted = false;
    bool mDispatchCounted = false;
    bool mLogCreated = false;
};
