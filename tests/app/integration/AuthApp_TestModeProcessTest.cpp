// The service program (the application launcher of the build's bundle) as a
// child on a free port of its own: the test hooks exist only when it runs
// with --test; "simulate_zovch_hang" holds its main context while the network
// thread still answers "/ping"; "quit" is answered before the process exits 0.

#include "foundation/ZovVar.h"
#include "net/Ntwk_HTTPPeerRun.h"
#include "support/ChildExit.h"
#include "support/LoopbackPort.h"
#include "support/ServiceHosts.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const fs::path kTestModeProcessService =
    fs::path(ZOV_BUNDLE_CONTENTS) / "MacOS" / "Zov Cloud Helper";
const fs::path kPeerDir = ZOV_MCP_PEER_DIR;

// What a shell command printed (its error output too).
std::string Output(const std::string& command)
{
    return nettest::SpawnPeer(command).get().output;
}

// The service on its own port, its output in files of the home. Its
// single-instance lock is in the XDG_RUNTIME_DIR of the test's home, so a
// service running on the machine never meets it; where mount namespaces are
// allowed the child also gets a /var/tmp of its own.
class Service {
public:
    Service(const fs::path& folder, bool testMode)
        : mPort(zovtest::FreeLoopbackPort()), mErr(folder / "stderr")
    {
        std::vector<std::string> args = {kTestModeProcessService.string(), "--port",
                                         std::to_string(mPort)};
        if (testMode)
            args.push_back("--test");
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const fs::path out = folder / "stdout";
        mPid = ::fork();
        if (mPid == 0) {
            ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
            ::dup2(::open(mErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
            if (::unshare(CLONE_NEWNS) == 0 &&
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
                ::mount("tmpfs", "/var/tmp", "tmpfs", 0, "mode=1777");
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Service()
    {
        if (mPid > 0 && mExit == kRunning) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // True once the port answers "/ping".
    bool Serving()
    {
        for (const auto deadline = Clock::now() + 60s; Clock::now() < deadline;) {
            if (ExitsWithin(0ms))
                return false;
            if (!Get("/ping").empty())
                return true;
            if (ExitsWithin(50ms))
                return false;
        }
        return false;
    }
    std::string Get(const std::string& path) const
    {
        return Output("curl -s --max-time 20 " + URL(path));
    }
    std::string Post(const std::string& path, const std::string& body) const
    {
        return Output("curl -s --max-time 20 -X POST -d '" + body + "' " + URL(path));
    }
    // The MCP client's session: tools/list and one call of the tool.
    std::string Mcp(const std::string& tool, const std::string& arguments) const
    {
        return Output("/usr/bin/node '" + (kPeerDir / "client.js").string() + "' " +
                      std::to_string(mPort) + " " + tool + " '" + arguments + "'");
    }
    // The exit code once it exited within the patience, else -1.
    int Wait(std::chrono::seconds patience = 60s) { return ExitsWithin(patience) ? mExit : -1; }
    // True once the main thread sleeps in the hang hook: idle, it waits in
    // the run loop's poll or a futex, never in a nanosleep.
    bool MainThreadHangs(std::chrono::seconds patience = 20s)
    {
        const std::string syscall =
            "/proc/" + std::to_string(mPid) + "/task/" + std::to_string(mPid) + "/syscall";
        for (const auto deadline = Clock::now() + patience; Clock::now() < deadline;) {
            long number = -1;
            std::ifstream(syscall) >> number;
            if (number == SYS_clock_nanosleep || number == SYS_nanosleep)
                return true;
            if (ExitsWithin(1ms))
                return false;
        }
        return false;
    }
    std::string Err() const
    {
        std::ifstream in(mErr);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    static constexpr int kRunning = -2;
    // True as soon as the child exits within the span.
    bool ExitsWithin(std::chrono::milliseconds span)
    {
        if (mExit != kRunning)
            return true;
        if (const std::optional<int> status = zovtest::WaitForChildExit(mPid, span))
            mExit = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
        return mExit != kRunning;
    }
    std::string URL(const std::string& path) const
    {
        return "'http://127.0.0.1:" + std::to_string(mPort) + path + "'";
    }

public:
    uint16_t Port() const { return mPort; }

private:
    uint16_t mPort;
    fs::path mErr;
    pid_t mPid = -1;
    int mExit = kRunning;
};

// A connection of tagged JSON frames, kept open across requests; the
// answers come back as NUL-terminated JSON text.
class FramedConnection {
public:
    explicit FramedConnection(uint16_t port) : mFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        mConnected = zovtest::ConnectLoopback(mFd, port, 20);
    }
    ~FramedConnection() { ::close(mFd); }
    FramedConnection(const FramedConnection&) = delete;
    FramedConnection& operator=(const FramedConnection&) = delete;

    // Sends the request and reads one answer; empty on failure.
    std::string Ask(const std::string& json) { return Send(json) ? Read() : std::string(); }
    // Writes one request in full.
    bool Send(const std::string& json)
    {
        // "JSON", the body's length (little-endian, 32 bits), the body.
        const std::string body = json + '\0';
        std::string message = "JSON";
        for (int shift = 0; shift < 32; shift += 8)
            message += static_cast<char>((body.size() >> shift) & 0xFF);
        message += body;
        return mConnected && ::send(mFd, message.data(), message.size(), MSG_NOSIGNAL) ==
                                 static_cast<ssize_t>(message.size());
    }
    // Reads one answer.
    std::string Read()
    {
        std::string answer;
        for (char c; ::recv(mFd, &c, 1, 0) == 1 && c != '\0';)
            answer += c;
        return answer;
    }

private:
    int mFd;
    bool mConnected = false;
};

bool McpPeerInstalled()
{
    return ::access("/usr/bin/node", X_OK) == 0 &&
           fs::exists(kPeerDir / "node_modules/@modelcontextprotocol/sdk");
}

// The tool names the MCP session listed.
std::string ListedTools(const std::string& session)
{
    const ZovJsonDocumentPtr document = ZovVar::ParseJSONShared(session);
    return document && document->IsObject() ? ZovVar::ToJSONString((*document)["tools"]) : "";
}

class TestModeProcess : public ::testing::Test {
protected:
    // No host outside the loopback range: the program started without
    // --test would read the production host's public catalogue.
    TestModeProcess() { zovtest::PointServiceHosts(mHome.Path()); }
    fs::path Folder(const std::string& name)
    {
        const fs::path folder = mHome.Path() / name;
        fs::create_directories(folder);
        return folder;
    }
    zovtest::TempHome mHome;
};

TEST_F(TestModeProcess, WithoutTestTheHooksAreAbsentAndQuitEndsTheService)
{
    Service service(Folder("plain"), false);
    ASSERT_TRUE(service.Serving()) << service.Err();
    const std::string auth = service.Get("/auth");
    EXPECT_NE(auth.find("shutdown_apps"), std::string::npos) << auth;
    EXPECT_EQ(auth.find("simulate_zovch_hang"), std::string::npos) << auth;
    EXPECT_EQ(auth.find("test_install"), std::string::npos) << auth;
    // A post to an absent hook does not hang the service.
    const auto start = Clock::now();
    service.Post("/auth/simulate_zovch_hang", R"({"time":30})");
    EXPECT_LT(Clock::now() - start, 10s);
    if (McpPeerInstalled()) {
        const std::string tools =
            ListedTools(service.Mcp("auth_apps_all_is_app_running", R"({"name":"x"})"));
        EXPECT_NE(tools.find("\"quit\""), std::string::npos) << tools;
        EXPECT_EQ(tools.find("simulate_zovch_hang"), std::string::npos) << tools;
        EXPECT_EQ(tools.find("test_install"), std::string::npos) << tools;
    }

    const std::string reply = service.Post("/auth/quit", "{}");
    EXPECT_FALSE(reply.empty());
    EXPECT_EQ(reply.find("zovsrv."), std::string::npos) << reply;
    EXPECT_EQ(service.Wait(), 0) << service.Err();
}

// The running program turns on the new store subdomains at start-up: the
// account commands and the account proxy's base depend on it.
TEST_F(TestModeProcess, TheRunningProgramHasUseZeridozOn)
{
    Service service(Folder("zeridoz"), false);
    ASSERT_TRUE(service.Serving()) << service.Err();
    const std::string key = service.Get("/feature_key?key=use_zeridoz");
    EXPECT_NE(key.find("true"), std::string::npos) << key;
    EXPECT_EQ(key.find("false"), std::string::npos) << key;
}

TEST_F(TestModeProcess, WithTestTheHangHoldsTheMainContextButNotThePing)
{
    Service service(Folder("test"), true);
    ASSERT_TRUE(service.Serving()) << service.Err();
    EXPECT_NE(service.Get("/auth").find("simulate_zovch_hang"), std::string::npos);
    if (McpPeerInstalled()) {
        const std::string tools =
            ListedTools(service.Mcp("auth_apps_all_is_app_running", R"({"name":"x"})"));
        EXPECT_NE(tools.find("simulate_zovch_hang"), std::string::npos) << tools;
        EXPECT_NE(tools.find("test_install"), std::string::npos) << tools;
    }
    // Bad times answer at once.
    for (const char* time : {"0", "-5", "2.5", "\"x\""}) {
        SCOPED_TRACE(time);
        const auto start = Clock::now();
        const std::string reply =
            service.Post("/auth/simulate_zovch_hang", std::string(R"({"time":)") + time + "}");
        EXPECT_LT(Clock::now() - start, 1500ms);
        EXPECT_EQ(reply.find("zovsrv."), std::string::npos) << reply;
    }
    EXPECT_NE(service.Post("/auth/test_install", R"({"volume":"/Volumes/X"})")
                  .find("zovsrv.invalid_value"),
              std::string::npos);

    // The ping goes over a connection opened before the hang: the network
    // thread answers it while the main context sleeps.
    FramedConnection connection(service.Port());
    ASSERT_NE(connection.Ask(R"({"cmd":"get","url":"/ping"})"), "");
    const auto start = Clock::now();
    auto hang = std::async(std::launch::async, [&] {
        service.Post("/auth/simulate_zovch_hang", R"({"time":1})");
        return Clock::now();
    });
    ASSERT_TRUE(service.MainThreadHangs());
    // The get goes out on a connection of its own, written in full before
    // the ping: it waits for the main context.
    FramedConnection getter(service.Port());
    ASSERT_TRUE(getter.Send(R"({"cmd":"get","url":"/auth/feedbacks"})"));
    auto get = std::async(std::launch::async, [&] {
        getter.Read();
        return Clock::now();
    });
    const std::string ping = connection.Ask(R"({"cmd":"get","url":"/ping"})");
    const auto pinged = Clock::now();
    const auto hung = hang.get();
    const auto got = get.get();
    EXPECT_FALSE(ping.empty());
    EXPECT_LT(pinged, hung);
    EXPECT_GE(hung - start, 1s);
    EXPECT_GE(got, hung - 50ms); // the get waited for the hang
    EXPECT_GE(got - start, 950ms);

    EXPECT_EQ(service.Post("/auth/quit", "{}").find("zovsrv."), std::string::npos);
    EXPECT_EQ(service.Wait(), 0) << service.Err();
}

} // namespace
