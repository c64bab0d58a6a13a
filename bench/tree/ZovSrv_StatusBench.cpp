// Get of "/status" (every feature key with its description, about 20 KB of
// reply) over loopback TCP, 1 and 16 connections, against redis-server
// answering a GET of a value of the same size to the same kind of client.
//
// Clients are plain blocking sockets on their own threads, each reading the
// reply's known length; the benchmark's thread runs the main loop, where the
// server answers.
//
// Beside them, without sockets: the server's own part of one such get (the
// reply built and written out as its message) against rapidjson's Writer
// writing the same reply.

#include "../ProcessorPin.h"
#include "ClientPool.h"
#include "RedisPeer.h"

#include "foundation/ZovThread.h"
#include "net/Ntwk_Command.h"
#include "net/Ntwk_Socket_Server.h"
#include "platform/ZovRunLoop.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "tree/ZovSrv_GetRequest.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_Server.h"

#include <benchmark/benchmark.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kStatusRequest = std::string("get /status") + '\0';
constexpr int kRoundsPerIteration = 100;

bool SendAll(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadBytes(int fd, std::size_t count)
{
    char buffer[65536];
    while (count > 0) {
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count), 0);
        if (n <= 0)
            return false;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one message of the object-tree protocol (up to its NUL); its length.
std::size_t ReadMessageLength(int fd)
{
    std::size_t length = 0;
    char c = 1;
    while (::recv(fd, &c, 1, 0) == 1) {
        ++length;
        if (c == '\0')
            return length;
    }
    return 0;
}

// Round trips of every client, on threads of their own, while the
// benchmark runs; the calling thread turns the main loop when asked. Closes
// the clients. The server's processor time per trip is that of the process
// `server`, or (0) of this one without the clients' threads.
void MeasureRoundTrips(benchmark::State& state, const std::vector<int>& fds,
                       const std::string& request, std::size_t replyBytes, bool turnMainLoop,
                       pid_t server)
{
    int64_t trips = 0;
    {
        ClientPool clients(fds, [&](std::size_t, int fd) {
            return SendAll(fd, request) && ReadBytes(fd, replyBytes);
        });
        const benchcpu::ProcessCpuMeter cpu(server);
        for (auto _ : state) {
            if (!clients.Run(kRoundsPerIteration, turnMainLoop)) {
                state.SkipWithError("a round trip failed");
                break;
            }
            trips += static_cast<int64_t>(fds.size()) * kRoundsPerIteration;
        }
        cpu.Report(state, trips, server == 0 ? clients.ClientCpuNs() : 0);
    }
    for (const int fd : fds)
        ::close(fd);
    state.counters["trips_per_s"] =
        benchmark::Counter(static_cast<double>(trips), benchmark::Counter::kIsRate);
    state.counters["reply_bytes"] = static_cast<double>(replyBytes);
}

// A tree with its status object behind a started server.
struct StatusTree {
    StatusTree()
    {
        dispatch = ZovDispatch::CreateInstance();
        ZovThread::SetMainThread();
        root = std::make_shared<ZovSrv_Root>(true, false, false);
        server = std::make_shared<ZovSrv_Server>("_zovbench._tcp.", "bench", "bench", 0, "bench",
                                                 false, root);
        server->StartServer();
        server->SetConnectionTimeout(0);
        started = server->Start();
    }
    ~StatusTree()
    {
        server->Shutdown();
        server.reset();
        root.reset();
        ZovDispatch::DeleteInstance();
    }
    std::shared_ptr<ZovDispatch> dispatch;
    std::shared_ptr<ZovSrv_Root> root;
    std::shared_ptr<ZovSrv_Server> server;
    bool started = false;
};

int ConnectTCP(int32_t port)
{
    return RedisPeer::ConnectLoopback(static_cast<uint16_t>(port));
}

// The length of the reply to a get of /status, read once on a connection
// of its own while the main loop runs.
std::size_t StatusReplyLength(int32_t port)
{
    const int fd = ConnectTCP(port);
    if (fd < 0)
        return 0;
    std::atomic<std::size_t> length{0};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        if (SendAll(fd, kStatusRequest))
            length = ReadMessageLength(fd);
        done = true;
    });
    while (!done)
        ZovRunLoop::GetMain().RunInMode(std::chrono::microseconds(200), true);
    reader.join();
    ::close(fd);
    return length;
}

// The reply size the redis side is given: that of /status in a tree of the
// same build (measured once).
std::size_t SharedStatusReplyLength()
{
    static const std::size_t sLength = [] {
        StatusTree tree;
        return tree.started ? StatusReplyLength(tree.server->GetPort()) : 0;
    }();
    return sLength;
}

void BM_StatusGet(benchmark::State& state)
{
    const std::size_t replyBytes = SharedStatusReplyLength();
    const ProcessorPin pin(ProcessorPin::ForConnections(state.range(0)), ProcessorPin::eLast);
    StatusTree tree;
    if (!tree.started || replyBytes == 0) {
        state.SkipWithError("server did not start");
        return;
    }
    std::vector<int> fds;
    for (int64_t i = 0; i < state.range(0); ++i)
        fds.push_back(ConnectTCP(tree.server->GetPort()));
    MeasureRoundTrips(state, fds, kStatusRequest, replyBytes, true, 0);
}
BENCHMARK(BM_StatusGet)
    ->Arg(1)
    ->Arg(16)
    ->ArgName("connections")
    ->UseRealTime()
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_RedisGetOfStatusSize(benchmark::State& state)
{
    const std::size_t valueBytes = SharedStatusReplyLength();
    const ProcessorPin pin(ProcessorPin::ForConnections(state.range(0)), ProcessorPin::eLast);
    RedisPeer redis;
    if (!redis.Start()) {
        state.SkipWithError(redis.Why().c_str());
        return;
    }
    const std::string value(valueBytes ? valueBytes : 20000, 'v');
    const int setup = redis.Connect();
    if (setup < 0 || !SendAll(setup, RedisPeer::Request({"SET", "status", value})) ||
        !ReadBytes(setup, 5)) { // "+OK\r\n"
        state.SkipWithError("redis SET failed");
        return;
    }
    ::close(setup);
    // "$<length>\r\n<value>\r\n"
    const std::size_t replyBytes = 1 + std::to_string(value.size()).size() + 2 + value.size() + 2;
    std::vector<int> fds;
    for (int64_t i = 0; i < state.range(0); ++i)
        fds.push_back(redis.Connect());
    MeasureRoundTrips(state, fds, RedisPeer::Request({"GET", "status"}), replyBytes, false,
                      redis.Pid());
}
BENCHMARK(BM_RedisGetOfStatusSize)
    ->Arg(1)
    ->Arg(16)
    ->ArgName("connections")
    ->UseRealTime()
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// Answers gets of a tree with its status object and writes each reply out
// as a plain socket would send it; keeps the last reply.
class StreamingServer : public ZovSrv_GetRequest {
public:
    StreamingServer()
    {
        ZovThread::SetMainThread();
        mRoot = std::make_shared<ZovSrv_Root>(true, false, false);
        mRoot->CreateBuiltInChildren();
    }
    ~StreamingServer() override
    {
        mLastReply.reset();
        mRoot->RemoveBuiltInChildren();
        mRoot.reset();
        ZovDispatch::DeleteInstance();
    }
    std::shared_ptr<ZovSrv_Root> GetRoot() override { return mRoot; }
    bool SendCommand(const std::shared_ptr<Ntwk_Command>& command, Ntwk_Socket*) override
    {
        const Ntwk_StreamPtr stream = command->StreamOut(nullptr, Ntwk_Command::eFormat_Text, 0);
        mMessageBytes = stream ? stream->GetLength() : 0;
        mLastReply = command;
        return true;
    }

    std::shared_ptr<ZovDispatch> mDispatch = ZovDispatch::CreateInstance();
    std::shared_ptr<ZovSrv_Root> mRoot;
    std::shared_ptr<Ntwk_Command> mLastReply;
    uint64_t mMessageBytes = 0;
};

const std::shared_ptr<Ntwk_Command>& StatusGetCommand()
{
    static const std::shared_ptr<Ntwk_Command> sCommand =
        std::make_shared<Ntwk_GetCommand>(Ntwk_URL("/status", true));
    return sCommand;
}

void BM_StatusReplyInProcess(benchmark::State& state)
{
    StreamingServer server;
    for (auto _ : state)
        server.ReceiveGet(StatusGetCommand(), nullptr);
    state.counters["message_bytes"] = static_cast<double>(server.mMessageBytes);
}
BENCHMARK(BM_StatusReplyInProcess)->Unit(benchmark::kMicrosecond);

// The peer: the same reply, made once, written by rapidjson's Writer.
void BM_RapidjsonWriterOfStatusReply(benchmark::State& state)
{
    StreamingServer server;
    server.ReceiveGet(StatusGetCommand(), nullptr);
    if (!server.mLastReply) {
        state.SkipWithError("no reply");
        return;
    }
    ZovJsonDocument reply;
    server.mLastReply->StreamOutToVar(nullptr, reply, reply.GetAllocator(), true);
    std::size_t bytes = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        reply.Accept(writer);
        bytes = buffer.GetSize();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["message_bytes"] = static_cast<double>(bytes + 1); // and the NUL
}
BENCHMARK(BM_RapidjsonWriterOfStatusReply)->Unit(benchmark::kMicrosecond);

} // namespace
