#pragma once
// The helper tool's listening socket and its connections. Each connection is
// served on its own thread: its peer is checked first, then its requests run
// one at a time, each to completion, progress messages before the reply.
// The bytes of every request are checked again as they are read: they must
// come from the checked process, still running an allowed program.

#include "HelperConfig.h"
#include "HelperPeer.h"
#include "HelperService.h"

#include <ctime>
#include <string>

inline constexpr const char* kHelperSocketPath = "/run/com.zovra.bsd.helper.sock";

class HelperServer {
public:
    HelperServer(const HelperConfig& config, const HelperService& service);
    ~HelperServer();
    HelperServer(const HelperServer&) = delete;
    HelperServer& operator=(const HelperServer&) = delete;

    // Binds a Unix stream socket at `path`, owned by root (or whoever runs
    // the tool), mode 0660, with the configured group. A stale socket left
    // at the path is replaced; any other file there is not.
    [[nodiscard]] bool Listen(const std::string& path, std::string& error);

    // Takes over a listening socket passed in by the service manager.
    [[nodiscard]] bool Adopt(int fd, std::string& error);

    // Accepts connections until the process ends.
    [[noreturn]] void Run();

private:
    void Serve(int fd, const timespec& acceptedAt) const;
    void ServeRequests(int fd, const HelperPeer& peer) const;

    const HelperConfig& mConfig;
    const HelperService& mService;
    int mListenFd = -1;
};
