/*
 * Starts the helper tool as a real process and talks to it over its Unix socket. HelperToolProcess
 * writes the configuration into a temporary folder, spawns the tool and counts it as started once
 * a connection succeeds; its destructor ends the tool again. HelperClient then connects to the
 * same path, sends encoded requests and decodes what comes back, keeping bytes that belong to
 * later messages for the next call.
 */
#include "HelperToolHarness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

extern char** environ;

namespace helpertest {

namespace {

// Upper limit for the tool to start listening and for each wait for more bytes; a run without
// trouble returns much sooner.
constexpr int kWaitMs = 60000;

// Returns a connected descriptor that the caller must close, or -1; a socket that failed to
// connect is closed here.
int ConnectTo(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The tool takes only bytes that carry their sender's credentials; on
    // kernels that attach them only at the receiver's request once it has
    // accepted, the sender asks for them itself.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr starts zeroed and one byte is held back, so sun_path stays terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        return fd;
    }
    if (fd >= 0) {
        close(fd);
    }
    return -1;
}

} // namespace

Value Dict(std::initializer_list<std::pair<const char*, Value>> items)
{
    Value d = Value::MakeDictionary();
    for (const auto& [k, v] : items) {
        d.Set(k, v);
    }
    return d;
}

Value Str(const std::string& s)
{
    return Value::String(s);
}

HelperClient::~HelperClient()
{
    if (mFd >= 0) {
        close(mFd);
    }
}

bool HelperClient::Connect(const std::string& socketPath)
{
    mFd = ConnectTo(socketPath);
    return mFd >= 0;
}

bool HelperClient::SendBytes(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(mFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Decodes what is already buffered before it reads, so the second of two messages that arrived
// together is returned without waiting. Gives false on a malformed frame, a timeout, an error or a
// closed connection.
bool HelperClient::Receive(Value& message)
{
    for (;;) {
        std::size_t used = 0;
        const auto status =
            ZovHelper::DecodeFrame(std::string_view(mIn).substr(mInStart), message, used);
        if (status == ZovHelper::FrameStatus::eComplete) {
            // Taken messages are dropped once per read, not once each: a
            // long run of small messages costs no more than reading it.
            mInStart += used;
            return true;
        }
        if (status == ZovHelper::FrameStatus::eMalformed) {
            return false;
        }
        pollfd p{mFd, POLLIN, 0};
        if (poll(&p, 1, kWaitMs) != 1) {
            return false;
        }
        char buf[65536];
        const ssize_t n = recv(mFd, buf, sizeof buf, 0);
        if (n <= 0) {
            return false;
        }
        // The start offset counts into mIn, so erasing the taken bytes and resetting it belong
        // together; an unfinished frame stays at the front and the new bytes continue it.
        mIn.erase(0, mInStart);
        mInStart = 0;
        mIn.append(buf, static_cast<std::size_t>(n));
    }
}

// A message with a code member is the final reply; those before it are progress, stored if the
// caller asked for them. Without a reply the result is a dictionary holding "send" or "closed" and
// no code.
Value HelperClient::Call(const Value& request, std::vector<Value>* progress)
{
    if (!Send(request)) {
        return Dict({{"send", Value::Bool(false)}});
    }
    Value m;
    while (Receive(m)) {
        if (m.Find("code") != nullptr) {
            return m;
        }
        if (progress != nullptr) {
            progress->push_back(m);
        }
    }
    return Dict({{"closed", Value::Bool(true)}});
}

std::string SelfExecutable()
{
    char buf[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Tries a real connection every 20 ms instead of looking for the file, because a bound socket's
// file exists before the tool listens on it.
bool WaitForSocket(const std::string& path)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < until) {
        const int fd = ConnectTo(path);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void WriteScript(const std::filesystem::path& path, const std::string& body)
{
    // The temporary stream is closed at the end of this statement, so the script is completely
    // written before it is made executable, and no writer is left that would make running it fail.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
}

HelperToolProcess::HelperToolProcess(const std::string& config)
    : mSocket((mDir.Path() / "helper.sock").string())
{
    const std::string configPath = (mDir.Path() / "helper.conf").string();
    const std::string logPath = (mDir.Path() / "helper.log").string();
    std::ofstream(configPath) << config;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only stderr is redirected, into the file that Log reads; the other streams are inherited
    // from the test.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    const char* argv[] = {ZOV_HELPER_TOOL,    "--socket", mSocket.c_str(), "--config",
                          configPath.c_str(), "--stderr", nullptr};
    const int rc = posix_spawn(&mPid, ZOV_HELPER_TOOL, &actions, nullptr,
                               const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn skips the wait, which would otherwise run for the full minute.
    mStarted = rc == 0 && WaitForSocket(mSocket);
}

HelperToolProcess::~HelperToolProcess()
{
    // Zero or a negative number would make kill signal a whole group of processes.
    if (mPid > 0) {
        kill(mPid, SIGTERM);
        int status = 0;
        // Waiting reaps the child and makes sure it has ended before the temporary folder, a
        // member destroyed after this body, goes away.
        waitpid(mPid, &status, 0);
    }
}

std::string HelperToolProcess::Log() const
{
    std::ifstream in(mDir.Path() / "helper.log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace helpertest
