#pragma once
// A redis-server of our own for peer benchmarks: started on a free loopback
// port with nothing saved, stopped by its pid. Where redis-server is not
// installed, Start answers false and the benchmark skips with Why().

#include <arpa/inet.h>
#include <initializer_list>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

class RedisPeer {
public:
    RedisPeer() = default;
    RedisPeer(const RedisPeer&) = delete;
    RedisPeer& operator=(const RedisPeer&) = delete;
    ~RedisPeer() { Stop(); }

    // Starts the server and waits until it accepts a connection.
    bool Start()
    {
        const std::string program = FindProgram();
        if (program.empty()) {
            mWhy = "redis-server is not installed (apt-get install redis-server)";
            return false;
        }
        mPort = FreeLoopbackPort();
        if (mPort == 0) {
            mWhy = "no free loopback port";
            return false;
        }
        const std::string port = std::to_string(mPort);
        mPid = ::fork();
        if (mPid == 0) {
            ::execl(program.c_str(), program.c_str(), "--port", port.c_str(), "--bind", "127.0.0.1",
                    "--save", "", "--appendonly", "no", "--daemonize", "no", "--loglevel",
                    "warning", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (mPid < 0) {
            mWhy = "fork failed";
            return false;
        }
        for (int i = 0; i < 500; ++i) {
            const int fd = Connect();
            if (fd >= 0) {
                ::close(fd);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        mWhy = "redis-server did not accept connections";
        Stop();
        return false;
    }

    void Stop()
    {
        if (mPid <= 0)
            return;
        ::kill(mPid, SIGTERM);
        int status = 0;
        ::waitpid(mPid, &status, 0);
        mPid = -1;
    }

    // A blocking loopback TCP connection without Nagle, or -1.
    int Connect() const { return ConnectLoopback(mPort); }

    // The same to any loopback port (the benchmarks' own servers too).
    static int ConnectLoopback(uint16_t port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd;
    }

    // The request of a command in the redis protocol.
    static std::string Request(std::initializer_list<std::string> words)
    {
        std::string out = "*" + std::to_string(words.size()) + "\r\n";
        for (const std::string& word : words)
            out += "$" + std::to_string(word.size()) + "\r\n" + word + "\r\n";
        return out;
    }

    const std::string& Why() const { return mWhy; }
    uint16_t Port() const { return mPort; }
    pid_t Pid() const { return mPid; }

private:
    static std::string FindProgram()
    {
        const char* path = std::getenv("PATH");
        std::string dirs = std::string(path ? path : "") + ":/usr/bin:/usr/sbin";
        std::size_t start = 0;
        while (start <= dirs.size()) {
            std::size_t end = dirs.find(':', start);
            if (end == std::string::npos)
                end = dirs.size();
            const std::string candidate = dirs.substr(start, end - start) + "/redis-server";
            if (end > start && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
            start = end + 1;
        }
        return {};
    }

    // The port the kernel picks for a loopback socket bound to port 0.
    static uint16_t FreeLoopbackPort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        uint16_t port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        ::close(fd);
        return port;
    }

    pid_t mPid = -1;
    uint16_t mPort = 0;
    std::string mWhy;
};
