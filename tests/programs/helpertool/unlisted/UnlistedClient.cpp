// A client program that is not on the helper tool's allow-list. It connects,
// sends a "mkdir" request for the folder it is given and reports what came
// back: exit 0 when the tool closed the connection without a reply, 1 when a
// reply came, 2 when it could not connect.
//
//   helpertool_unlisted_client SOCKET FOLDER

#include "ZovHelperMessage.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        return 2;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        return 2;
    }
    ZovHelper::Value request = ZovHelper::Value::MakeDictionary();
    request.Set("command", ZovHelper::Value::String("mkdir"));
    request.Set("file", ZovHelper::Value::String(argv[2]));
    request.Set("mode", ZovHelper::Value::UInt64(0755));
    const std::string frame = ZovHelper::EncodeFrame(request);
    // The tool may already have closed the connection: a failed send is
    // as good as a refusal.
    send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 60000) != 1) {
        return 1;
    }
    char buf[256];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n <= 0 ? 0 : 1;
}
