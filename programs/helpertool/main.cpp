// com.zovra.bsd.helper: performs file, package, service and module
// operations as root for the maker's programs, over a Unix socket.
//
//   com.zovra.bsd.helper [--socket PATH] [--config PATH] [--stderr]
//   com.zovra.bsd.helper --help | --version
//
// Without --socket it takes the socket the service manager passes in
// (LISTEN_FDS) or binds the default path. SIGTERM and SIGINT end it; a socket
// it bound itself is removed then (one passed in is the service manager's).

#include "HelperConfig.h"
#include "HelperServer.h"
#include "HelperService.h"

#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kFirstPassedFd = 3;

// The listening socket passed by the service manager, or -1.
int PassedSocket()
{
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    const bool mine = pid != nullptr && std::strtol(pid, nullptr, 10) == getpid();
    const int count = fds ? static_cast<int>(std::strtol(fds, nullptr, 10)) : 0;
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    return mine && count >= 1 ? kFirstPassedFd : -1;
}

int Usage(std::FILE* to = stderr, int code = 2)
{
    std::fprintf(to, "usage: %s [--socket PATH] [--config PATH] [--stderr]\n", kHelperIdentifier);
    if (to == stdout)
        std::fprintf(to,
                     "       %s --help | --version\n\n"
                     "  --socket PATH  listen on PATH (default: the socket the service manager\n"
                     "                 passes in, else %s)\n"
                     "  --config PATH  the configuration (default: %s)\n"
                     "  --stderr       also write the log lines to standard error\n",
                     kHelperIdentifier, kHelperSocketPath, kHelperConfigPath);
    return code;
}

// The path of the socket this process bound, removed when a stop signal
// ends it.
char gBoundSocket[108] = {};

void RemoveSocketAndExit(int)
{
    if (gBoundSocket[0] != '\0')
        unlink(gBoundSocket);
    _exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    std::string socketPath;
    std::string configPath = kHelperConfigPath;
    bool toStderr = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--socket" || arg == "--config") && i + 1 < argc) {
            (arg == "--socket" ? socketPath : configPath) = argv[++i];
        } else if (arg == "--stderr") {
            toStderr = true;
        } else if (arg == "--help" || arg == "-h") {
            return Usage(stdout, 0);
        } else if (arg == "--version") {
            std::printf("%s %s\n", kHelperIdentifier, ZOV_HELPER_VERSION);
            return 0;
        } else {
            return Usage();
        }
    }
    openlog(kHelperIdentifier, LOG_PID | (toStderr ? LOG_PERROR : 0), LOG_DAEMON);

    HelperConfig config;
    std::string error;
    if (!HelperConfig::Load(configPath, config, error)) {
        syslog(LOG_NOTICE, "Bad configuration: %s", error.c_str());
        syslog(LOG_NOTICE, "Failed to create service.");
        return 1;
    }
    if (config.mAllowedClients.empty()) {
        syslog(LOG_NOTICE, "No allowed clients configured; every connection will be refused.");
    }

    // A stop signal that comes while the socket is being bound waits until
    // the tool knows what to remove.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);

    HelperService service(config);
    HelperServer server(config, service);
    const int passed = socketPath.empty() ? PassedSocket() : -1;
    const bool ok = passed >= 0
                        ? server.Adopt(passed, error)
                        : server.Listen(socketPath.empty() ? kHelperSocketPath : socketPath, error);
    if (!ok) {
        syslog(LOG_NOTICE, "%s", error.c_str());
        syslog(LOG_NOTICE, "Failed to create service.");
        return 1;
    }
    if (passed < 0) {
        const std::string bound = socketPath.empty() ? kHelperSocketPath : socketPath;
        std::snprintf(gBoundSocket, sizeof gBoundSocket, "%s", bound.c_str());
    }
    struct sigaction stop {};
    stop.sa_handler = RemoveSocketAndExit;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    sigprocmask(SIG_UNBLOCK, &stopSignals, nullptr);
    syslog(LOG_NOTICE, "Configuring connection event handler for helper");
    server.Run();
}
