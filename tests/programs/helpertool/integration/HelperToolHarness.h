#pragma once
// Runs the helper tool on a socket in a temporary folder and talks to it the
// way its clients do.

#include "ZovHelperMessage.h"

#include "support/TempHome.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace helpertest {

using ZovHelper::Value;

// A dictionary from key/value pairs.
Value Dict(std::initializer_list<std::pair<const char*, Value>> items);
Value Str(const std::string& s);

class HelperClient {
public:
    HelperClient() = default;
    ~HelperClient();
    HelperClient(const HelperClient&) = delete;
    HelperClient& operator=(const HelperClient&) = delete;

    bool Connect(const std::string& socketPath);
    bool SendBytes(const std::string& bytes);
    bool Send(const Value& message) { return SendBytes(ZovHelper::EncodeFrame(message)); }
    // The next message, or false when the connection closed (or nothing came
    // for a long while).
    bool Receive(Value& message);
    // Sends a request and returns its reply; the progress messages that came
    // before it are appended to `progress`.
    Value Call(const Value& request, std::vector<Value>* progress = nullptr);

private:
    int mFd = -1;
    std::string mIn;
    std::size_t mInStart = 0; // bytes of mIn already taken as messages
};

// The tool as a child process, with its own configuration.
class HelperToolProcess {
public:
    // `config` is written to the configuration file; the socket path is
    // chosen here.
    explicit HelperToolProcess(const std::string& config);
    ~HelperToolProcess();
    HelperToolProcess(const HelperToolProcess&) = delete;
    HelperToolProcess& operator=(const HelperToolProcess&) = delete;

    bool Started() const { return mStarted; }
    const std::string& SocketPath() const { return mSocket; }
    const std::filesystem::path& Dir() const { return mDir.Path(); }
    pid_t Pid() const { return mPid; }
    std::string Log() const;

private:
    zovtest::TempDir mDir;
    std::string mSocket;
    pid_t mPid = -1;
    bool mStarted = false;
};

// The path of the running test program, for allow-lists.
std::string SelfExecutable();

// Waits (generously) until a connection to `path` succeeds.
bool WaitForSocket(const std::string& path);

// Writes an executable shell script.
void WriteScript(const std::filesystem::path& path, const std::string& body);

} // namespace helpertest
