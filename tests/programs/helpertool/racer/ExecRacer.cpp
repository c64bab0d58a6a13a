// A client the helper tool does not list that tries to pass as one it does:
// it connects, forks, and the parent becomes an allowed program (execve)
// while the child, which kept the connection, sends a "mkdir" request.
//
//   helpertool_exec_racer SOCKET FOLDER RESULT DELAY_MS ALLOWED_PROGRAM
//
// The child waits until the parent runs ALLOWED_PROGRAM, then DELAY_MS more,
// sends the request, creates RESULT.sent, and waits for an answer. It writes
// "closed" to RESULT when the tool closed the connection without a reply,
// "reply" when a reply came, "timeout" or "error" else, then ends the parent.

#include "ZovHelperMessage.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

bool RunsProgram(pid_t pid, const char* program)
{
    struct stat a {};
    struct stat b {};
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    return stat(exe.c_str(), &a) == 0 && stat(program, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

void Report(const std::string& result, const char* what)
{
    std::ofstream(result) << what;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        return 2;
    }
    const std::string result = argv[3];
    const int delayMs = std::atoi(argv[4]);
    const char* allowed = argv[5];
    // Not closed on exec: the allowed program inherits the connection too.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        Report(result, "error");
        return 2;
    }
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        Report(result, "error");
        return 2;
    }
    if (child > 0) {
        char* const args[] = {const_cast<char*>(allowed), const_cast<char*>("60"), nullptr};
        execv(allowed, args);
        Report(result, "error");
        _exit(2);
    }
    for (int i = 0; i < 6000 && !RunsProgram(parent, allowed); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ZovHelper::Value request = ZovHelper::Value::MakeDictionary();
    request.Set("command", ZovHelper::Value::String("mkdir"));
    request.Set("file", ZovHelper::Value::String(argv[2]));
    request.Set("mode", ZovHelper::Value::UInt64(0755));
    const std::string frame = ZovHelper::EncodeFrame(request);
    const bool sent =
        send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
    std::ofstream(result + ".sent") << (sent ? "sent" : "refused");
    const char* what = "timeout";
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 60000) == 1) {
        char buf[256];
        what = recv(fd, buf, sizeof buf, 0) <= 0 ? "closed" : "reply";
    }
    Report(result, what);
    kill(parent, SIGKILL);
    return 0;
}
