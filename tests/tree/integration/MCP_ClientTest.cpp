// A real Model Context Protocol client (the npm SDK, through the stdio bridge
// of tests/peers/mcp) against the tool server, served by a small acceptor of
// the test's own: one TCP connection on a port of the system's choice, JSON
// objects cut by their braces, replies sent as NUL-terminated text.

#include "tree/ToolTestSupport.h"

#include "tree/MCP_Server.h"
#include "tree/ZovSrv_Root.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

// Runs a node client against an in-process MCP_Server and compares the JSON the client prints with
// the expected session. SetUp puts two tool commands under a root object; RunClient then listens
// on a loopback port, spawns the client with that port and serves it from a single poll loop.
// Bytes from the connection are cut into messages by TakeMessages, handed to the server, run on
// the spot by ImmediateQueue and answered through SocketSink. The loop ends when the client's
// standard output closes or after 60 seconds.
extern char** environ;

using namespace treetest;

namespace {

const std::filesystem::path kPeerDir = ZOV_MCP_PEER_DIR;

// Borrows the descriptor and does not close it: RunClient opens and closes the connection.
class SocketSink : public MCP_ReplySink {
public:
    explicit SocketSink(int fd) : mFd(fd) {}
    bool SendText(const std::string& text) override
    {
        // The terminating NUL becomes part of the string, so size() counts it and it is sent with
        // the text.
        const std::string message = text + '\0';
        size_t sent = 0;
        // send may take only part of a long reply, so the loop goes on from the first unsent byte.
        // MSG_NOSIGNAL turns a write to a closed connection into a false result instead of a
        // SIGPIPE that would end the test process.
        while (sent < message.size()) {
            const ssize_t n = ::send(mFd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

private:
    int mFd;
};

// Runs each post at once: nothing else is in progress here.
class ImmediateQueue : public MCP_RequestQueue {
public:
    void QueuePost(const std::shared_ptr<ZovSrv_Command>& command,
                   const std::shared_ptr<ZovSrv_Object>& target, const ZovJsonDocumentPtr& parameters,
                   ZovSrv_Completion completion) override
    {
        // Executes on the caller's thread before returning, so the caller's shared pointer keeps
        // the target alive for the raw pointer passed here.
        command->Execute(target.get(), parameters, std::move(completion));
    }
};

// Cuts the whole JSON objects off the front of the received bytes: a '}'
// that closes the outermost '{' ends a candidate; one that does not parse
// yet is extended to the next such '}'.
std::vector<std::string> TakeMessages(std::string& received)
{
    std::vector<std::string> messages;
    // Each message taken restarts the scan at byte 0 with fresh counters. With {"a":{}}{"b" the
    // depth runs 1, 2, 1, 0, the first 8 bytes are taken, and {"b" stays in received for the next
    // read to complete.
    for (bool found = true; found;) {
        found = false;
        int depth = 0;
        bool opened = false;
        for (size_t i = 0; i < received.size(); ++i) {
            if (received[i] == '{') {
                ++depth;
                opened = true;
            } else if (received[i] == '}' && --depth == 0 && opened) {
                std::string candidate = received.substr(0, i + 1);
                if (ZovVar::ParseJSONShared(candidate)) {
                    messages.push_back(std::move(candidate));
                    received.erase(0, i + 1);
                    found = true;
                    break;
                }
            }
        }
    }
    return messages;
}

class MCPClientTest : public TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so a machine without
        // the client reports a skip, not a failure.
        if (::access("/usr/bin/node", X_OK) != 0)
            GTEST_SKIP() << "node is not installed (scripts/setup installs it)";
        if (!std::filesystem::exists(kPeerDir / "node_modules/@modelcontextprotocol/sdk"))
            GTEST_SKIP() << "the MCP peer is not installed: run scripts/setup";

        mRoot->AddChild(mLogs.get());
        mLogs->AddCommand(Make<ToolCommand>(
            "get_log", "Reads the log.",
            [](ZovSrv_ToolInfo& info) { info.AddIntParameter("count", false, "Lines."); },
            [](const ZovJsonValue& parameters, ZovJsonDocument& result) -> const char* {
                // The returned string is the error key and nullptr means success. The session test
                // passes index on purpose to get the error reply.
                if (parameters.HasMember("index"))
                    return "zovsrv.invalid_value";
                result.SetObject();
                // count is read without a check, so a call that gives no index must give an
                // integer count.
                result.AddMember("count", ZovJsonValue(parameters["count"].GetInt()),
                                 result.GetAllocator());
                return nullptr;
            }));
        mLogs->AddCommand(Make<ToolCommand>("remove_tracker", "Removes a tracker."));
    }

    // Serves one client connection until the client has exited; its
    // standard output.
    std::string RunClient(const std::vector<std::string>& calls)
    {
        // Close-on-exec here, on the pipe and on the accepted connection keeps the spawned client
        // from inheriting these descriptors.
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port is still 0, so the system picks a free one; getsockname below writes it back
        // into address for the client's command line. Listening before the spawn lets the client's
        // connection wait in the backlog until it is accepted.
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener, 1), 0);
        EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

        int output[2];
        EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The duplicate made on standard output does not carry close-on-exec, so it alone survives
        // into the client.
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        std::vector<std::string> arguments = {"/usr/bin/node", (kPeerDir / "client.js").string(),
                                              std::to_string(ntohs(address.sin_port))};
        // calls alternates a tool name with its arguments as JSON text.
        arguments.insert(arguments.end(), calls.begin(), calls.end());
        std::vector<char*> argv;
        // argv points into the strings of arguments, so that vector must not change from here
        // until the spawn.
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t child = -1;
        EXPECT_EQ(::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);

        const auto queue = std::make_shared<ImmediateQueue>();
        const auto server = std::make_shared<MCP_Server>(mRoot, "zov-orlen-mcp-server", queue);
        std::shared_ptr<SocketSink> sink;
        int connection = -1;
        std::string received;
        std::string printed;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool outputOpen = true;
        while (outputOpen && std::chrono::steady_clock::now() < deadline) {
            // The second slot watches the listener until a client is connected and the connection
            // after that, so one client is served at a time.
            std::vector<pollfd> fds = {{output[0], POLLIN, 0},
                                       {connection >= 0 ? connection : listener, POLLIN, 0}};
            // The 200 ms limit brings the loop back to the deadline check even when nothing
            // arrives.
            if (::poll(fds.data(), fds.size(), 200) <= 0)
                continue;
            char buffer[4096];
            // Tests for any event, because a closed pipe may report only POLLHUP. The read then
            // returns 0, since the parent closed its own write end after the spawn.
            if (fds[0].revents) {
                const ssize_t n = ::read(output[0], buffer, sizeof buffer);
                if (n <= 0)
                    outputOpen = false;
                else
                    printed.append(buffer, static_cast<size_t>(n));
            }
            if (!fds[1].revents)
                continue;
            if (connection < 0) {
                connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                sink = std::make_shared<SocketSink>(connection);
                continue;
            }
            const ssize_t n = ::read(connection, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(connection);
                // Makes the next poll watch the listener again.
                connection = -1;
                sink.reset();
                continue;
            }
            // TCP keeps no message boundaries: one read may hold part of a message or several, so
            // bytes gather in received.
            received.append(buffer, static_cast<size_t>(n));
            for (const std::string& message : TakeMessages(received))
                server->HandleMessage(message, sink);
        }
        // Output still open means the deadline passed; without the kill, waitpid could block for
        // good.
        if (outputOpen)
            ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_FALSE(outputOpen) << "the client did not finish in time";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << printed;
        if (connection >= 0)
            ::close(connection);
        ::close(listener);
        ::close(output[0]);
        return printed;
    }

    std::shared_ptr<ZovSrv_Root> mRoot = Make<ZovSrv_Root>(false, false, false);
    std::shared_ptr<TestObject> mLogs = Make<TestObject>("logs");
};

} // namespace

// Covers one call that succeeds with a value, one that fails and one with an empty result.
TEST_F(MCPClientTest, SdkClientRunsASession)
{
    const std::string printed =
        RunClient({"get_log", "{\"count\":2}", "get_log", "{\"index\":99}", "remove_tracker", "{}"});
    // The client's whole standard output has to be one JSON object; the check below comes before
    // its members are read.
    const ZovJsonDocumentPtr session = Parse(printed);
    ASSERT_TRUE(session->IsObject()) << printed;
    const ZovJsonValue& s = *session;
    EXPECT_EQ(Json(s["server"]), "{\"name\":\"zov-orlen-mcp-server\",\"version\":\"1.0.0\"}");
    EXPECT_EQ(Json(s["capabilities"]), "{\"tools\":{\"listChanged\":true}}");
    EXPECT_EQ(Json(s["ping"]), "{}");
    EXPECT_EQ(Json(s["tools"]), "[\"get_log\",\"remove_tracker\"]");
    // SetUp gives neither command a hint, so these come from elsewhere than the test's own
    // registration.
    EXPECT_EQ(Json(s["annotations"]),
              "{\"get_log\":{\"readOnlyHint\":true},\"remove_tracker\":{\"destructiveHint\":true}}");
    // Results stand in call order. Each tool's result is JSON text inside a JSON string, hence the
    // doubled escapes, and only the failed call carries isError.
    EXPECT_EQ(Json(s["calls"]),
              "[{\"content\":[{\"type\":\"text\",\"text\":\"{\\\"count\\\":2}\"}]},"
              "{\"content\":[{\"type\":\"text\",\"text\":\"{\\\"error\\\":\\\"zovsrv.invalid_value\\\"}\"}],"
              "\"isError\":true},"
              "{\"content\":[{\"type\":\"text\",\"text\":\"{}\"}]}]");
}
