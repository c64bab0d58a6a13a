// The object-tree server over real sockets: get round trips (1 and 16
// connections, loopback TCP and the local socket) against a bare asio
// request/response server answering the same requests with the same reply
// bytes, and (1 and 16 connections) against redis-server answering GET of a
// 72-byte value to the same clients; the fan-out of 1000 property changes to 50 subscribers, and
// the resident size while a peer sends 10,000 gets and never reads the answers.
//
// Clients are plain blocking sockets on their own threads; the benchmark's
// thread runs the main loop, where the server answers.

#include "foundation/ZovThread.h"
#include "foundation/ZovVar.h"
#include "net/Ntwk_Connection.h"
#include "net/Ntwk_Socket.h"
#include "net/Ntwk_Socket_Server.h"
#include "platform/ZovRunLoop.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "tree/ZovSrv_Object.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_Server.h"

#include "../ProcessorPin.h"
#include "ClientPool.h"
#include "GainObject.h"
#include "RedisPeer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;

const std::string kRequest = std::string("get /a/b/gain/value?func_id=7") + '\0';
const std::string kReply =
    std::string("{\"path\":\"/a/b/gain/value\",\"parameters\":{\"func_id\":7},\"data\":1.0}") +
    '\0';

using treebench::Gain;

int ConnectTo(int32_t port, const std::string& localPath)
{
    if (!localPath.empty()) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", localPath.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    return RedisPeer::ConnectLoopback(static_cast<uint16_t>(port));
}

bool SendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Reads exactly `size` bytes (after what is held); false on close.
bool ReadBytes(int fd, size_t size, std::string& held)
{
    char buffer[65536];
    while (held.size() < size) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        held.append(buffer, static_cast<size_t>(n));
    }
    held.erase(0, size);
    return true;
}

// Reads until `count` NULs arrived; false on close.
bool ReadMessages(int fd, int count, std::string& held)
{
    char buffer[65536];
    for (;;) {
        const int seen = static_cast<int>(std::count(held.begin(), held.end(), '\0'));
        if (seen >= count) {
            size_t at = 0;
            for (int i = 0; i < count; ++i)
                at = held.find('\0', at) + 1;
            held.erase(0, at);
            return true;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        held.append(buffer, static_cast<size_t>(n));
    }
}

// What a client sends per round trip, and the size of the answer (0: one
// NUL-terminated message).
struct Exchange {
    std::string mRequest = kRequest;
    size_t mReplySize = 0;
};

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

constexpr int kRoundsPerIteration = 200;

// A served tree /a/b with a gain, behind a started server.
struct ServedTree {
    explicit ServedTree(bool local, bool withLogs = false)
    {
        dispatch = ZovDispatch::CreateInstance();
        ZovThread::SetMainThread();
        root = std::make_shared<ZovSrv_Root>(false, withLogs, false);
        a = std::make_shared<Gain>("a");
        b = std::make_shared<Gain>("b");
        root->AddChild(a.get());
        a->AddChild(b.get());
        server = std::make_shared<ZovSrv_Server>("_zovbench._tcp.", "bench", "bench", 0, "bench",
                                                 local, root);
        server->StartServer();
        server->SetConnectionTimeout(0);
        started = server->Start();
        if (local)
            localPath = server->GetSocketServer()->GetLocalSocketPath();
    }
    ~ServedTree()
    {
        server->Shutdown();
        server.reset();
        ZovDispatch::DeleteInstance();
    }
    std::shared_ptr<ZovDispatch> dispatch;
    std::shared_ptr<ZovSrv_Root> root;
    std::shared_ptr<Gain> a;
    std::shared_ptr<Gain> b;
    std::shared_ptr<ZovSrv_Server> server;
    std::string localPath;
    bool started = false;
};

void Report(benchmark::State& state, const std::vector<double>& latencies, int64_t trips)
{
    state.counters["median_us"] = Median(latencies);
    state.counters["trips_per_s"] =
        benchmark::Counter(static_cast<double>(trips), benchmark::Counter::kIsRate);
}

// Rounds of round trips while the benchmark runs, by clients on threads of
// their own; the calling thread turns the main loop (when asked) until each
// round is done. Closes the clients. The server's processor time per trip
// is that of the process `server`, or (0) of this one without the clients'
// threads.
void MeasureRoundTrips(benchmark::State& state, const std::vector<int>& fds, bool turnMainLoop,
                       const Exchange& exchange = Exchange(), pid_t server = 0)
{
    std::vector<std::vector<double>> latencies(fds.size());
    for (auto& list : latencies)
        list.reserve(static_cast<size_t>(kRoundsPerIteration) * 64);
    std::vector<std::string> held(fds.size());
    int64_t serverCpu = -1;
    {
        ClientPool clients(fds, [&](size_t c, int fd) {
            const auto start = std::chrono::steady_clock::now();
            const bool answered =
                SendAll(fd, exchange.mRequest) &&
                (exchange.mReplySize != 0 ? ReadBytes(fd, exchange.mReplySize, held[c])
                                          : ReadMessages(fd, 1, held[c]));
            if (answered)
                latencies[c].push_back(std::chrono::duration<double, std::micro>(
                                           std::chrono::steady_clock::now() - start)
                                           .count());
            return answered;
        });
        const benchcpu::ProcessCpuMeter cpu(server);
        for (auto _ : state)
            if (!clients.Run(kRoundsPerIteration, turnMainLoop)) {
                state.SkipWithError("a round trip failed");
                break;
            }
        serverCpu = cpu.Elapsed(server == 0 ? clients.ClientCpuNs() : 0);
    }
    for (int fd : fds)
        ::close(fd);
    std::vector<double> all;
    for (const auto& list : latencies)
        all.insert(all.end(), list.begin(), list.end());
    Report(state, all, static_cast<int64_t>(all.size()));
    benchcpu::ReportCpuPerOperation(state, serverCpu, static_cast<int64_t>(all.size()));
}

void BM_ServerGet(benchmark::State& state)
{
    const bool local = state.range(1) != 0;
    const ProcessorPin pin(ProcessorPin::ForConnections(state.range(0)), ProcessorPin::eLast);
    ServedTree tree(local);
    if (!tree.started) {
        state.SkipWithError("server did not start");
        return;
    }
    std::vector<int> fds;
    for (int64_t i = 0; i < state.range(0); ++i)
        fds.push_back(ConnectTo(tree.server->GetPort(), tree.localPath));
    MeasureRoundTrips(state, fds, true);
}
// Repeated, so that a run that interleaves the repetitions of both sides
// (bench/run-hot-paths does) spreads the load of a shared machine alike.
BENCHMARK(BM_ServerGet)
    ->ArgsProduct({{1, 16}, {0, 1}})
    ->ArgNames({"connections", "local"})
    ->UseRealTime()
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// The same with the main loop watching for work after work before it
// sleeps (off in the service): what the watch buys in time and costs in the
// server's processor time.
void BM_ServerGetWatching(benchmark::State& state)
{
    ZovRunLoop::GetMain().SetWatchAfterWork(true);
    BM_ServerGet(state);
    ZovRunLoop::GetMain().SetWatchAfterWork(false);
}
BENCHMARK(BM_ServerGetWatching)
    ->ArgsProduct({{1, 16}, {0}})
    ->ArgNames({"connections", "local"})
    ->UseRealTime()
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// The same requests answered by a bare asio server on one thread: read to
// the NUL, write the fixed reply.
template <class Protocol> class BareServer {
public:
    using Socket = typename Protocol::socket;
    using Acceptor = typename Protocol::acceptor;

    BareServer(typename Protocol::endpoint endpoint) : mAcceptor(mIO, endpoint) { Accept(); }
    ~BareServer()
    {
        mIO.stop();
        if (mThread.joinable())
            mThread.join();
    }
    void Run()
    {
        mThread = std::thread([this] { mIO.run(); });
    }
    typename Protocol::endpoint Endpoint() const { return mAcceptor.local_endpoint(); }

private:
    struct Session : std::enable_shared_from_this<Session> {
        explicit Session(Socket socket) : mSocket(std::move(socket)) {}
        void Read()
        {
            asio::async_read_until(mSocket, mBuffer, '\0',
                                   [self = this->shared_from_this()](auto error, size_t n) {
                                       if (error)
                                           return;
                                       self->mBuffer.consume(n);
                                       asio::async_write(self->mSocket, asio::buffer(kReply),
                                                         [self](auto error2, size_t) {
                                                             if (!error2)
                                                                 self->Read();
                                                         });
                                   });
        }
        Socket mSocket;
        asio::streambuf mBuffer;
    };

    void Accept()
    {
        mAcceptor.async_accept([this](auto error, Socket socket) {
            if (error)
                return;
            std::make_shared<Session>(std::move(socket))->Read();
            Accept();
        });
    }

    asio::io_context mIO;
    Acceptor mAcceptor;
    std::thread mThread;
};

void BM_BareAsioGet(benchmark::State& state)
{
    const bool local = state.range(1) != 0;
    const std::string path = "/tmp/zovbench_bare_" + std::to_string(::getpid());
    std::unique_ptr<BareServer<asio::ip::tcp>> tcp;
    std::unique_ptr<BareServer<asio::local::stream_protocol>> unix;
    int32_t port = 0;
    if (local) {
        ::unlink(path.c_str());
        unix = std::make_unique<BareServer<asio::local::stream_protocol>>(
            asio::local::stream_protocol::endpoint(path));
        unix->Run();
    } else {
        tcp = std::make_unique<BareServer<asio::ip::tcp>>(
            asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        port = tcp->Endpoint().port();
        tcp->Run();
    }
    std::vector<int> fds;
    for (int64_t i = 0; i < state.range(0); ++i)
        fds.push_back(ConnectTo(port, local ? path : std::string()));
    MeasureRoundTrips(state, fds, false);
    tcp.reset();
    unix.reset();
    ::unlink(path.c_str());
}
BENCHMARK(BM_BareAsioGet)
    ->ArgsProduct({{1, 16}, {0, 1}})
    ->ArgNames({"connections", "local"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same clients against redis-server: GET of a 72-byte value, answered as
// "$72\r\n", the value and "\r\n".
void BM_RedisGet(benchmark::State& state)
{
    const ProcessorPin pin(ProcessorPin::ForConnections(state.range(0)), ProcessorPin::eLast);
    RedisPeer redis;
    if (!redis.Start()) {
        state.SkipWithError(redis.Why().c_str());
        return;
    }
    const std::string value(72, 'v');
    Exchange exchange;
    exchange.mRequest = RedisPeer::Request({"GET", "gain"});
    exchange.mReplySize = 5 + value.size() + 2;
    {
        const int fd = redis.Connect();
        std::string held;
        if (fd < 0 || !SendAll(fd, RedisPeer::Request({"SET", "gain", value})) ||
            !ReadBytes(fd, 5, held)) {
            state.SkipWithError("redis-server did not take the value");
            if (fd >= 0)
                ::close(fd);
            return;
        }
        ::close(fd);
    }
    std::vector<int> fds;
    for (int64_t i = 0; i < state.range(0); ++i)
        fds.push_back(redis.Connect());
    MeasureRoundTrips(state, fds, false, exchange, redis.Pid());
}
BENCHMARK(BM_RedisGet)
    ->ArgsProduct({{1, 16}})
    ->ArgNames({"connections"})
    ->UseRealTime()
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// 1000 changes (one property on each of 1000 objects) reach 50 recursive
// subscribers of their parent: one merged message per subscriber per flush.
void BM_UpdateFanOut(benchmark::State& state)
{
    constexpr int kObjects = 1000;
    constexpr int kSubscribers = 50;
    ServedTree tree(false);
    if (!tree.started) {
        state.SkipWithError("server did not start");
        return;
    }
    std::vector<std::shared_ptr<Gain>> objects;
    for (int i = 0; i < kObjects; ++i) {
        objects.push_back(std::make_shared<Gain>("o" + std::to_string(i)));
        tree.b->AddChild(objects.back().get());
    }
    std::vector<int> fds;
    for (int i = 0; i < kSubscribers; ++i) {
        const int fd = ConnectTo(tree.server->GetPort(), std::string());
        fds.push_back(fd);
        SendAll(fd, std::string("subscribe /a/b?recursive=1") + '\0');
    }
    std::atomic<int> subscribed{0};
    std::vector<std::string> held(kSubscribers);
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < kSubscribers; ++i)
            threads.emplace_back([&, i] {
                if (ReadMessages(fds[static_cast<size_t>(i)], 1, held[static_cast<size_t>(i)]))
                    ++subscribed;
            });
        while (subscribed < kSubscribers)
            ZovRunLoop::GetMain().RunInMode(std::chrono::microseconds(200), true);
        for (std::thread& thread : threads)
            thread.join();
    }
    double value = 2.0;
    for (auto _ : state) {
        std::atomic<int> received{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kSubscribers; ++i)
            threads.emplace_back([&, i] {
                if (ReadMessages(fds[static_cast<size_t>(i)], 1, held[static_cast<size_t>(i)]))
                    ++received;
            });
        value += 1.0;
        for (const auto& object : objects)
            object->SetPropertyValue("gain", ZovJsonValue(value));
        while (received < kSubscribers)
            ZovRunLoop::GetMain().RunInMode(std::chrono::microseconds(200), true);
        for (std::thread& thread : threads)
            thread.join();
    }
    for (int fd : fds)
        ::close(fd);
    state.SetItemsProcessed(state.iterations() * kObjects * kSubscribers);
}
BENCHMARK(BM_UpdateFanOut)->UseRealTime()->Unit(benchmark::kMillisecond);

// A property "data" holding a text of the given size.
class Blob : public Gain {
public:
    Blob(std::string name, size_t size) : Gain(std::move(name)), mData(size, 'x') {}
    bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                          ZovJsonAllocator& allocator) override
    {
        if (name != "data")
            return Gain::GetPropertyValue(name, out, allocator);
        out.SetString(mData, allocator);
        return true;
    }
    void GetPropertyNames(std::vector<std::string>& names) override
    {
        Gain::GetPropertyNames(names);
        names.push_back("data");
    }
    std::string mData;
};

uint64_t ResidentBytes(pid_t pid = 0)
{
    unsigned long long size = 0, resident = 0;
    const std::string path =
        pid == 0 ? std::string("/proc/self/statm") : "/proc/" + std::to_string(pid) + "/statm";
    if (FILE* statm = std::fopen(path.c_str(), "r")) {
        if (std::fscanf(statm, "%llu %llu", &size, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Another peer's gets, one every period until done: the slowest round trip
// goes to slowest; running is counted down at the end.
std::thread StartProber(int fd, std::chrono::milliseconds period, const std::atomic<bool>& done,
                        std::atomic<double>& slowest, std::atomic<int>& running)
{
    return std::thread([fd, period, &done, &slowest, &running] {
        std::string held;
        while (!done) {
            const auto start = std::chrono::steady_clock::now();
            if (!SendAll(fd, kRequest) || !ReadMessages(fd, 1, held))
                break;
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            if (ms > slowest)
                slowest = ms;
            std::this_thread::sleep_for(period);
        }
        --running;
    });
}

// A peer sends 10,000 gets of a 16 KiB text (about 160 MiB of answers) and
// never reads; meanwhile another peer does a get every 20 ms. With the send
// queue's limit (cap 1) the peer is disconnected once its queue would pass
// 64 MiB and the process grows by less than that; without it (cap 0) every
// answer stays queued. Reports the largest growth of the resident size, and
// the slowest get of the other peer.
void BM_UnreadAnswers(benchmark::State& state)
{
    constexpr int kAnswers = 10000;
    constexpr size_t kAnswerSize = 16 * 1024;
    const bool capped = state.range(0) != 0;
    Ntwk_Connection::SetLimitsForTesting(0, capped ? 0 : std::numeric_limits<uint64_t>::max());
    ServedTree tree(false);
    if (!tree.started) {
        state.SkipWithError("server did not start");
        return;
    }
    const auto blob = std::make_shared<Blob>("blob", kAnswerSize);
    tree.b->AddChild(blob.get());
    std::string burst;
    for (int i = 0; i < kAnswers; ++i)
        burst += std::string("get /a/b/blob/data/value") + '\0';

    double growthMiB = 0, otherMaxMs = 0, disconnected = 0, seconds = 0;
    for (auto _ : state) {
        const uint64_t before = ResidentBytes();
        uint64_t peak = before;
        const int silent = ConnectTo(tree.server->GetPort(), std::string());
        const int other = ConnectTo(tree.server->GetPort(), std::string());
        std::atomic<bool> done{false};
        std::atomic<double> slowest{0};
        std::atomic<int> running{2};
        std::thread sender([&] {
            SendAll(silent, burst);
            --running;
        });
        std::thread prober =
            StartProber(other, std::chrono::milliseconds(20), done, slowest, running);
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + std::chrono::seconds(120);
        bool closed = false;
        // Until the server dropped the silent peer, or handled every request
        // (nothing received for the main thread for a second).
        const auto sockets = [&] { return tree.server->GetSocketServer()->GetSockets(); };
        while (sockets().size() < 2 && std::chrono::steady_clock::now() < deadline)
            ZovRunLoop::GetMain().RunInMode(std::chrono::microseconds(500), true);
        auto lastPending = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < deadline) {
            ZovRunLoop::GetMain().RunInMode(std::chrono::microseconds(500), true);
            peak = std::max(peak, ResidentBytes());
            const auto current = sockets();
            if (current.size() < 2) {
                closed = true;
                break;
            }
            size_t pending = 0;
            for (const auto& socket : current)
                pending += socket->GetNumPendingCommands();
            const auto now = std::chrono::steady_clock::now();
            if (pending != 0)
                lastPending = now;
            else if (now - lastPending > std::chrono::seconds(1))
                break;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        done = true;
        ::shutdown(silent, SHUT_RDWR);
        // The prober's last get needs the main loop.
        while (running > 0)
            ZovRunLoop::GetMain().RunInMode(std::chrono::microseconds(500), true);
        sender.join();
        prober.join();
        ::close(silent);
        ::close(other);
        growthMiB = std::max(growthMiB, static_cast<double>(peak - before) / (1024.0 * 1024.0));
        otherMaxMs = std::max(otherMaxMs, slowest.load());
        disconnected += closed ? 1 : 0;
        // Let the server drop the connections before the next round.
        const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < settle &&
               !tree.server->GetSocketServer()->GetSockets().empty())
            ZovRunLoop::GetMain().RunInMode(std::chrono::milliseconds(1), true);
    }
    tree.b->RemoveChild(blob.get());
    Ntwk_Connection::SetLimitsForTesting(0, 0);
    state.counters["rss_growth_MiB"] = growthMiB;
    state.counters["cap_MiB"] = static_cast<double>(Ntwk_Connection::kMaxQueuedBytes >> 20);
    state.counters["other_get_max_ms"] = otherMaxMs;
    state.counters["disconnected"] =
        disconnected / static_cast<double>(std::max<int64_t>(1, state.iterations()));
    state.counters["s_per_round"] =
        seconds / static_cast<double>(std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(BM_UnreadAnswers)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("cap")
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Large inputs from one peer, each a row, while another peer does a get every
// 5 ms: the slowest of those gets (other_get_max_ms) is what one peer's input
// costs the others, and should stay within 100 ms. The rows are the lists,
// counts and texts a peer may send: regular expressions of print_timers, a
// set_severity list over its cap, a JSON-RPC batch of 10,000 requests, 10 MB
// of JSON-RPC text that does not parse, a 10 MB value, and a fragmented
// WebSocket message over its cap.
std::string LargeInput(int64_t row)
{
    const std::string nul(1, '\0');
    switch (row) {
    case 0:
        return "post /logs/print_timers {\"regex\":\"" + std::string(20000, '(') + "a" +
               std::string(20000, ')') + "\"}" + nul;
    case 1:
        return "post /logs/print_timers {\"regex\":\"" + std::string(100000, 'a') + "\"}" + nul;
    case 2: {
        std::string list = "post /logs/set_severity [";
        for (int i = 0; i < 100000; ++i)
            list += std::string(i ? "," : "") +
                    R"({"category":"Cloud","severity":"debug","destination":["file"]})";
        return list + "]" + nul;
    }
    case 3: {
        std::string batch = "[";
        for (int i = 0; i < 10000; ++i)
            batch += std::string(i ? "," : "") + R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                     R"(,"method":"ping"})";
        return batch + "]";
    }
    case 4:
        return R"({"jsonrpc":"2.0","id":1,"x":)" + std::string(10 * 1000 * 1000, 'x') + "}";
    case 5:
        return "set /a/b/gain/name \"" + std::string(10 * 1000 * 1000, 'v') + "\"" + nul;
    default: {
        std::string upgrade =
            "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Version: 13\r\n\r\n";
        auto frame = [](unsigned char first, uint64_t n) {
            std::string f(1, static_cast<char>(first));
            f.push_back(static_cast<char>(0xFF));
            for (int shift = 56; shift >= 0; shift -= 8)
                f.push_back(static_cast<char>((n >> shift) & 0xFF));
            f.append(4, '\0');
            return f + std::string(n, 'a');
        };
        return upgrade + frame(0x01, 33u << 20) + frame(0x80, 33u << 20);
    }
    }
}

void BM_LargeInputs(benchmark::State& state)
{
    ServedTree tree(false, true);
    if (!tree.started) {
        state.SkipWithError("server did not start");
        return;
    }
    const std::string input = LargeInput(state.range(0));
    double otherMaxMs = 0;
    for (auto _ : state) {
        const int hostile = ConnectTo(tree.server->GetPort(), std::string());
        const int other = ConnectTo(tree.server->GetPort(), std::string());
        std::atomic<bool> done{false};
        std::atomic<double> slowest{0};
        std::atomic<int> running{2};
        std::thread sender([&] {
            // Its answer (or the close) ends the row.
            SendAll(hostile, input);
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::recv(hostile, buffer, sizeof buffer, 0);
                if (n <= 0 || std::memchr(buffer, '\0', static_cast<size_t>(n)) ||
                    std::memchr(buffer, 0x88, static_cast<size_t>(n)))
                    break;
            }
            done = true;
            --running;
        });
        std::thread prober =
            StartProber(other, std::chrono::milliseconds(5), done, slowest, running);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (running > 0 && std::chrono::steady_clock::now() < deadline)
            ZovRunLoop::GetMain().RunInMode(std::chrono::microseconds(500), true);
        ::shutdown(hostile, SHUT_RDWR);
        ::shutdown(other, SHUT_RDWR);
        sender.join();
        prober.join();
        ::close(hostile);
        ::close(other);
        otherMaxMs = std::max(otherMaxMs, slowest.load());
        const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < settle &&
               !tree.server->GetSocketServer()->GetSockets().empty())
            ZovRunLoop::GetMain().RunInMode(std::chrono::milliseconds(1), true);
    }
    state.counters["other_get_max_ms"] = otherMaxMs;
}
BENCHMARK(BM_LargeInputs)
    ->DenseRange(0, 6)
    ->ArgName("row")
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Memory per idle connection: while kIdleConnections clients connect to a
// fresh server, each does one round trip (so that the server has taken it
// in and answered it) and then stays idle; after kIdleSeconds of quiet (a
// server may give back what an idle client does not need: redis-server
// frees the query buffer of a client idle for 2 s), the growth of the
// server's resident size divided by their number (counter
// kb_per_connection, the one to compare), and of what it has allocated
// (allocated_kb_per_connection: our heap in use, redis-server's own
// used_memory), which counts pages never touched too. The clients live in
// a child process for both sides, so that their stacks and heap count for
// neither. A fresh server each: memory freed by an earlier set of clients
// would stay resident and hide what the next set takes.
constexpr int kIdleConnections = 1000;
constexpr auto kIdleSeconds = std::chrono::seconds(3);

// The idle clients, in a child process that holds their sockets until the
// object goes.
class IdleClients {
public:
    // Connects the clients and has each do one round trip; `turn` runs on
    // the calling thread meanwhile (our main loop, or nothing).
    template <class Turn> IdleClients(uint16_t port, const Exchange& exchange, Turn&& turn)
    {
        int ready[2] = {-1, -1};
        int release[2] = {-1, -1};
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0)
            return;
        mChild = ::fork();
        if (mChild == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            std::vector<int> fds;
            std::string held;
            bool failed = false;
            for (int i = 0; i < kIdleConnections && !failed; ++i) {
                const int fd = RedisPeer::ConnectLoopback(port);
                fds.push_back(fd);
                failed = fd < 0 || !SendAll(fd, exchange.mRequest) ||
                         !(exchange.mReplySize != 0 ? ReadBytes(fd, exchange.mReplySize, held)
                                                    : ReadMessages(fd, 1, held));
            }
            const char outcome = failed ? '0' : '1';
            (void)!::write(ready[1], &outcome, 1);
            char ignored = 0;
            (void)!::read(release[0], &ignored, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        mRelease = release[1];
        if (mChild < 0) {
            ::close(ready[0]);
            return;
        }
        pollfd wait{ready[0], POLLIN, 0};
        while (::poll(&wait, 1, 0) == 0)
            turn();
        char outcome = '0';
        mConnected = ::read(ready[0], &outcome, 1) == 1 && outcome == '1';
        ::close(ready[0]);
    }
    ~IdleClients()
    {
        if (mRelease >= 0)
            ::close(mRelease);
        if (mChild > 0)
            ::waitpid(mChild, nullptr, 0);
    }
    IdleClients(const IdleClients&) = delete;
    IdleClients& operator=(const IdleClients&) = delete;

    // Every client connected and did its round trip.
    bool Connected() const { return mConnected; }

private:
    pid_t mChild = -1;
    int mRelease = -1;
    bool mConnected = false;
};

// The bytes the allocator has handed out and not taken back, over every
// arena (the I/O threads allocate in arenas of their own, which mallinfo2
// leaves out): from malloc_info's totals, what the arenas hold less what is
// free in them, and the mapped blocks.
uint64_t HeapInUse()
{
    char* text = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&text, &length);
    if (out == nullptr)
        return 0;
    const bool written = malloc_info(0, out) == 0;
    std::fclose(out);
    const std::string info = written ? std::string(text, length) : std::string();
    std::free(text);
    const size_t totals = info.rfind("</heap>");
    if (totals == std::string::npos)
        return 0;
    const auto field = [&](const char* what) -> uint64_t {
        const size_t at = info.find(what, totals);
        if (at == std::string::npos)
            return 0;
        const size_t size = info.find("size=\"", at);
        return size == std::string::npos ? 0 : std::strtoull(info.c_str() + size + 6, nullptr, 10);
    };
    return field("<system type=\"current\"") + field("<total type=\"mmap\"") -
           field("<total type=\"fast\"") - field("<total type=\"rest\"");
}

// What redis-server says it has allocated, or 0.
uint64_t RedisUsedMemory(const RedisPeer& redis)
{
    const int fd = redis.Connect();
    if (fd < 0)
        return 0;
    uint64_t used = 0;
    if (SendAll(fd, RedisPeer::Request({"INFO", "memory"}))) {
        std::string reply;
        char buffer[4096];
        ssize_t n = 0;
        while (reply.find("\r\n\r\n") == std::string::npos &&
               (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            reply.append(buffer, static_cast<size_t>(n));
        const size_t at = reply.find("used_memory:");
        if (at != std::string::npos)
            used = std::strtoull(reply.c_str() + at + 12, nullptr, 10);
    }
    ::close(fd);
    return used;
}

double PerConnectionKB(uint64_t before, uint64_t after)
{
    return (static_cast<double>(after) - static_cast<double>(before)) / 1024.0 / kIdleConnections;
}

void BM_ServerMemoryPerIdleConnection(benchmark::State& state)
{
    const auto turn = [] { ZovRunLoop::GetMain().RunInMode(std::chrono::microseconds(200), true); };
    for (auto _ : state) {
        ServedTree tree(false);
        if (!tree.started) {
            state.SkipWithError("server did not start");
            return;
        }
        // As the service runs: connections silent for this long are closed.
        tree.server->SetConnectionTimeout(ZovSrv_Server::kConnectionTimeoutMs);
        const uint64_t allocated = HeapInUse();
        const uint64_t resident = ResidentBytes();
        const IdleClients clients(tree.server->GetPort(), Exchange(), turn);
        if (!clients.Connected()) {
            state.SkipWithError("a round trip failed");
            return;
        }
        const auto quiet = std::chrono::steady_clock::now() + kIdleSeconds;
        while (std::chrono::steady_clock::now() < quiet)
            turn();
        state.counters["kb_per_connection"] = PerConnectionKB(resident, ResidentBytes());
        state.counters["allocated_kb_per_connection"] = PerConnectionKB(allocated, HeapInUse());
    }
}
BENCHMARK(BM_ServerMemoryPerIdleConnection)->Iterations(1)->UseRealTime();

void BM_RedisMemoryPerIdleConnection(benchmark::State& state)
{
    const auto turn = [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
    for (auto _ : state) {
        RedisPeer redis;
        if (!redis.Start()) {
            state.SkipWithError(redis.Why().c_str());
            return;
        }
        const std::string value(72, 'v');
        {
            const int fd = redis.Connect();
            std::string held;
            if (fd < 0 || !SendAll(fd, RedisPeer::Request({"SET", "gain", value})) ||
                !ReadBytes(fd, 5, held)) {
                state.SkipWithError("redis-server did not take the value");
                return;
            }
            ::close(fd);
        }
        Exchange exchange;
        exchange.mRequest = RedisPeer::Request({"GET", "gain"});
        exchange.mReplySize = 5 + value.size() + 2;
        const uint64_t allocated = RedisUsedMemory(redis);
        const uint64_t resident = ResidentBytes(redis.Pid());
        const IdleClients clients(redis.Port(), exchange, turn);
        if (!clients.Connected()) {
            state.SkipWithError("a round trip failed");
            return;
        }
        std::this_thread::sleep_for(kIdleSeconds);
        state.counters["kb_per_connection"] = PerConnectionKB(resident, ResidentBytes(redis.Pid()));
        state.counters["allocated_kb_per_connection"] =
            PerConnectionKB(allocated, RedisUsedMemory(redis));
    }
}
BENCHMARK(BM_RedisMemoryPerIdleConnection)->Iterations(1)->UseRealTime();

} // namespace
