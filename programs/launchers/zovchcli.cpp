// zovchcli: the command-line launcher. Refuses to start without arguments or
// while another instance runs, then hands every argument to the framework in
// command-line mode.

#include "ZovCloudHelper_LauncherUtils.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace {

// The running instance's framework holds UDP 127.0.0.1:5561; a bind that
// fails means it runs. Only the loopback address, as the framework's lock.
bool AnotherInstanceRuns()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(5561);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool taken = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0;
    ::close(fd);
    return taken;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc <= 1) {
        std::fputs("zovchcli: no operation specified\nUsage: zovchcli --help\n", stdout);
        return 1;
    }
    if (AnotherInstanceRuns()) {
        std::fputs("Error: another zovchcli instance is already running\n", stderr);
        return 1;
    }
    ZovCloudHelper::InitParams params{};
    ZovCloudHelper_LauncherUtils::FillBuildIdentity(params);
    params.commandLineMode = 1;
    if (!ZovCloudHelper_LauncherUtils::PreflightLoadFramework())
        return 1;
    return ZovCloudHelper_LauncherUtils::LoadFramework(argc, argv, &params);
}
