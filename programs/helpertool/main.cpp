// com.zovra.bsd.helper: performs file, package, service and module
// operations as root for the maker's programs, over a Unix socket.
//
//   com.zovra.bsd.helper [--socket PATH] [--config PATH] [--stderr]
//
// Without --socket it takes the socket the service manager passes in
// (LISTEN_FDS) or binds the default path.

#include "HelperConfig.h"
#include "HelperServer.h"
#include "HelperService.h"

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

int Usage()
{
    std::fprintf(stderr, "usage: %s [--socket PATH] [--config PATH] [--stderr]\n",
                 kHelperIdentifier);
    return 2;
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
    syslog(LOG_NOTICE, "Configuring connection event handler for helper");
    server.Run();
}
