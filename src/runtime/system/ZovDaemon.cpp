#include "runtime/system/ZovDaemon.h"

#include "foundation/ZovProcessMode.h"
#include "foundation/ZovThread.h"
#include "foundation/log/ZovLog.h"
#include "platform/ZovRunLoop.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyLayers.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/system/ZovDaemonLogEnvironment.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <exception>
#include <functional>

namespace {

// Written by the plain signal handler, read by the housekeeping timer.
volatile sig_atomic_t sSignalNumber = 0;
volatile sig_atomic_t sSignalReceived = 0;

// The daemon's name for the exit handler, filled once per process.
char sExitName[128] = {};
bool sExitHandlerRegistered = false;

uint32_t sHousekeepingTimer = 0;
std::atomic<bool> sStopRequested{false};
std::atomic<bool> sTestMode{false};

constexpr auto kHousekeepingInterval = std::chrono::microseconds(250000);
// The main loop is run in slices of this length, again and again.
constexpr auto kRunSlice = std::chrono::seconds(10000000000LL);

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// A line under the category General at severity warn; on standard error too,
// where the process's starter reads it.
void LogGeneralWarn(const std::string& text)
{
    ZovLog::PrintString(eZovLog_Category_General, eZovLog_Severity_Warn, text.c_str());
    std::fprintf(stderr, "%s\n", text.c_str());
}

// With the key on, an exception that escapes the run loop crashes the process
// (and leaves a crash report) instead of being logged.
bool CrashOnUnhandledException() { return ConfigKey_DaemonCrashOnUnhandledException.Get(); }

extern "C" void PlainSignalHandler(int signal)
{
    sSignalNumber = signal;
    sSignalReceived = 1;
}

extern "C" void ExitHandler()
{
    syslog(LOG_NOTICE, "ZovDaemon: '%s' (pid %d) exit handlers running; %s", sExitName,
           static_cast<int>(getpid()), DescribeSignalDisposition(SIGCHLD).c_str());
}

void StopCurrentDaemon()
{
    if (auto daemon = ZovDaemon::sCurrent)
        daemon->Stop();
}

void Housekeeping()
{
    if (!sSignalReceived)
        return;
    sSignalReceived = 0;
    ZovDaemon::ReportToConsole(
        Format("ZovDaemon: signal %d received - stopping", static_cast<int>(sSignalNumber)));
    StopCurrentDaemon();
}

// Binds a UDP socket on the loopback address; -1 and errno on failure. Only
// the local machine can reach (or block) the port.
int BindSingleInstancePort(uint16_t port, int& error)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = errno;
        close(fd);
        return -1;
    }
    return fd;
}

// One signal of the run loop: reports it, stops the current daemon and waits
// for the next one.
void WaitForSignal(boost::asio::signal_set& signals, const char* name)
{
    signals.async_wait([&signals, name](const boost::system::error_code& ec, int) {
        if (ec)
            return;
        ZovDaemon::ReportToConsole(Format("ZovDaemon: %s received - stopping", name));
        StopCurrentDaemon();
        WaitForSignal(signals, name);
    });
}

} // namespace

ZovDaemon::ZovDaemon(int singleInstance)
    : mSingleInstance(singleInstance != 0),
      mFeatureKeyLayers(std::make_shared<ZovFeatureKeyLayers>())
{
    // The log finds its folders, its settings file and this daemon through it.
    ZovDaemonLogEnvironment::Install();
}

ZovDaemon::~ZovDaemon()
{
    if (mSingleInstanceSocket >= 0)
        close(mSingleInstanceSocket);
}

bool ZovDaemon::IsTestMode() { return sTestMode; }

void ZovDaemon::SetTestMode(bool testMode) { sTestMode = testMode; }

bool ZovDaemon::RunningUnderUnitTest() { return Zov::RunningUnderUnitTest(); }

void ZovDaemon::ReportToConsole(const std::string& text)
{
    std::puts(text.c_str());
    std::fflush(stdout);
    LogGeneralWarn(text);
    syslog(LOG_ERR, "%s", text.c_str());
}

void ZovDaemon::SetCurrent(std::shared_ptr<ZovDaemon> daemon)
{
    SetCurrentFeatureKeyStore(daemon ? daemon->mFeatureKeyLayers : nullptr);
    sCurrent = std::move(daemon);
}

void ZovDaemon::LoadFeatureKeys(const std::string& appName, bool force)
{
    if (mFeatureKeysLoaded && !force)
        return;
    if (appName.empty())
        return;
    LoadFeatureKeyFile(ZovFileUtils::GetAppSettingsPath(appName).string());
    mFeatureKeysLoaded = true;
}

void ZovDaemon::LoadFeatureKeyFile(const std::string& path)
{
    mFeatureKeyFileParseFailed = !mFeatureKeyLayers->LoadFile(path, mFeatureKeyFileError);
}

void ZovDaemon::SetConfigOverride(const ZovJson::Value& value)
{
    mFeatureKeyLayers->SetOverrides(value);
}

void ZovDaemon::SetRemoteConfig(const ZovJson::Value& value)
{
    mFeatureKeyLayers->SetRemote(value);
}

bool ZovDaemon::IsUnversionedBuild() const
{
    return mVersion.empty() || mVersion == "1.0.0.0";
}

bool ZovDaemon::Initialize(int argc, char** argv)
{
    const bool haveArgs = argv != nullptr && argc > 0;
    if (haveArgs && argv[0])
        mProgramPath = argv[0];

    if (mSingleInstance) {
        uint16_t port = 0;
        if (!GetSingleInstancePort(port)) {
            int error = 0;
            mSingleInstanceSocket = BindSingleInstancePort(port, error);
            if (mSingleInstanceSocket < 0) {
                ReportToConsole(Format(
                    "ZovDaemon: another '%s' already holds single-instance port %u (%s) - quitting",
                    GetDaemonName().c_str(), static_cast<unsigned>(port), std::strerror(error)));
                return false;
            }
        }
        signal(SIGTERM, PlainSignalHandler);
        signal(SIGINT, PlainSignalHandler);
        signal(SIGCHLD, SIG_DFL);
        if (!sExitHandlerRegistered) {
            std::snprintf(sExitName, sizeof sExitName, "%s", GetDaemonName().c_str());
            sExitHandlerRegistered = std::atexit(ExitHandler) == 0;
        }
    }
    signal(SIGPIPE, SIG_IGN);

    for (int i = 1; haveArgs && i < argc; ++i) {
        if (!argv[i])
            continue;
        mArguments.insert(argv[i]);
        if (std::strcmp(argv[i], "--test") == 0)
            sTestMode = true;
    }

    std::string configName = GetDaemonName();
    if (haveArgs && argv[0]) {
        configName = argv[0];
        const auto slash = configName.find_last_of('/');
        if (slash != std::string::npos)
            configName.erase(0, slash + 1);
    }
    LoadFeatureKeys(configName, false);

    // The main loop's signal service (its self-pipe) is made here, before the
    // dispatcher starts its threads: the stop signals are blocked on the main
    // thread, so their handler runs on one of those threads and reads the
    // pipe's descriptor, which those threads must see written before they
    // were started.
    {
        boost::asio::signal_set early(*ZovRunLoop::GetMain().GetIOContext());
    }
    ZovDispatch::CreateInstance();
    mHoldsDispatch = true;

    if (mSingleInstance && sHousekeepingTimer == 0) {
        if (auto dispatch = ZovDispatch::Instance())
            sHousekeepingTimer = dispatch->StartTimer(0, Housekeeping, kHousekeepingInterval);
    }
    return true;
}

void ZovDaemon::Shutdown()
{
    if (sHousekeepingTimer != 0) {
        if (auto dispatch = ZovDispatch::Instance())
            dispatch->StopTimer(0, sHousekeepingTimer, false);
        sHousekeepingTimer = 0;
    }
    if (mHoldsDispatch) {
        mHoldsDispatch = false;
        ZovDispatch::DeleteInstance();
    }
}

int ZovDaemon::Run()
{
    if (CrashOnUnhandledException()) {
        LogGeneralWarn("ZovDaemon::Run - daemon_crash_on_unhandled_exception is on; an unhandled "
                       "exception will crash");
        RunLoop();
        return 0;
    }
    try {
        RunLoop();
    } catch (const std::exception& e) {
        ReportToConsole(std::string("Unhandled exception in ZovDaemon::Run, terminating: ") +
                        e.what());
        return 1;
    } catch (...) {
        ReportToConsole("Unhandled exception in ZovDaemon::Run, terminating");
        return 1;
    }
    return 0;
}

void ZovDaemon::RunLoop()
{
    ZovThread::SetMainThread();

    // The signals are taken by the loop's signal sets; blocked here, they
    // never interrupt the main thread itself.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    ZovRunLoop& loop = ZovRunLoop::GetMain();
    auto io = loop.GetIOContext();
    struct Sources {
        boost::asio::signal_set mTerm;
        boost::asio::signal_set mInt;
        explicit Sources(boost::asio::io_context& context)
            : mTerm(context, SIGTERM), mInt(context, SIGINT)
        {
        }
        ~Sources()
        {
            boost::system::error_code ignored;
            mTerm.cancel(ignored);
            mInt.cancel(ignored);
        }
    };
    {
        Sources sources(*io);
        WaitForSignal(sources.mTerm, "SIGTERM");
        WaitForSignal(sources.mInt, "SIGINT");
        for (;;) {
            const auto result = loop.RunInMode(kRunSlice, false);
            if (result == ZovRunLoop::eRunFinished) {
                ReportToConsole("ZovDaemon::Run - run loop has no sources or timers left, exiting");
                break;
            }
            if (result == ZovRunLoop::eRunStopped) {
                if (!sStopRequested)
                    ReportToConsole("ZovDaemon::Run - run loop stopped by someone other than "
                                    "ZovDaemon::Stop, exiting");
                break;
            }
        }
    }
    // Run the cancelled waits off the loop so that none refers to the sources.
    loop.RunInMode(std::chrono::microseconds(0), false);
    // Leaving the signal sets restored the default handling; keep the two
    // signals ignored, as they were while the loop ran.
    signal(SIGTERM, SIG_IGN);
    signal(SIGINT, SIG_IGN);
}

void ZovDaemon::Stop()
{
    LogGeneralWarn("ZovDaemon::Stop - leaving the run loop");
    sStopRequested = true;
    ZovRunLoop::GetMain().Stop();
}

std::string DescribeSignalDisposition(int signal)
{
    char text[384];
    struct sigaction action {};
    if (sigaction(signal, nullptr, &action) != 0) {
        std::snprintf(text, sizeof text, "signal %d: sigaction query failed (%s)", signal,
                      std::strerror(errno));
        return text;
    }
    void* handler = reinterpret_cast<void*>(action.sa_handler);
    const char* handlerName = "?";
    if (action.sa_handler == SIG_DFL) {
        handlerName = "SIG_DFL";
    } else if (action.sa_handler == SIG_IGN) {
        handlerName = "SIG_IGN";
    } else {
        Dl_info info{};
        if (dladdr(handler, &info) != 0 && info.dli_sname)
            handlerName = info.dli_sname;
    }
    sigset_t mask;
    sigemptyset(&mask);
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    const bool blocked = signal >= 1 && signal <= 32 && sigismember(&mask, signal) == 1;
    std::snprintf(text, sizeof text, "signal %d (%s): handler %s (%p), flags 0x%x, %s on this thread",
                  signal, strsignal(signal), handlerName, handler,
                  static_cast<unsigned>(action.sa_flags), blocked ? "blocked" : "not blocked");
    return text;
}
