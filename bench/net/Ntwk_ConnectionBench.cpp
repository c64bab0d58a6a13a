// Connections: cutting a burst of mixed small messages out of received bytes
// (per message, as the burst grows, in one buffer and in 32 KiB reads), and
// tagged frames echoed over loopback TCP through two connections against an
// asio echo doing the same work (frames cut on both sides where they lie in
// the read buffer, one call per frame and no message made for it, what is
// queued packed into one write) on the same I/O thread; beside them, as a floor and not a peer, a
// bare asio echo that cuts nothing and writes each round in one call.

#include "../ProcessCpu.h"
#include "../ProcessorPin.h"
#include "net/Ntwk_Connection.h"
#include "net/Ntwk_StreamSockets.h"
#include "runtime/dispatch/ZovDispatch.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
// Both sides' sockets, the peers' too: asio sockets on the I/O context's own
// executor.
using Socket = Ntwk_TcpSocket;

std::string Frame(const char* tag, const std::string& body)
{
    std::string out(tag, 4);
    const auto n = static_cast<uint32_t>(body.size());
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((n >> shift) & 0xFF);
    return out + body;
}

// Counts what it is handed.
class SinkConnection : public Ntwk_Connection {
public:
    void ConnectionMade() override {}
    void ConnectionLost() override {}
    void TextMessageReceived(const char*, uint64_t length) override
    {
        ++mMessages;
        mBytes += length;
    }
    void DeliverJsonRCPInt(const ZovJsonDocumentPtr&) override { ++mMessages; }
    uint64_t mMessages = 0;
    uint64_t mBytes = 0;
};

// Text, JSON frames, UBJSON frames and text objects in turn.
std::string MixedBurst(int64_t count)
{
    const std::string kinds[] = {
        std::string("get /auth/plugins/folder1/plugin2?func_id=12") + '\0',
        Frame("JSON", std::string(R"({"url":"/auth/status","cmd":"get"})") + '\0'),
        Frame("UBJS", std::string("{i\x03urlSi\x0c/auth/status}", 23)),
        std::string(R"({"url":"/auth/plugins","cmd":"subscribe"})") + '\0',
    };
    std::string burst;
    for (int64_t i = 0; i < count; ++i)
        burst += kinds[i % 4];
    return burst;
}

void BM_MixedBurstOneBuffer(benchmark::State& state)
{
    const std::string burst = MixedBurst(state.range(0));
    auto connection = std::make_shared<SinkConnection>();
    for (auto _ : state)
        connection->DataReceived(burst.data(), burst.size());
    if (connection->mMessages != uint64_t(state.iterations()) * uint64_t(state.range(0)))
        state.SkipWithError("messages lost");
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * int64_t(burst.size()));
}
BENCHMARK(BM_MixedBurstOneBuffer)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_MixedBurstInReads(benchmark::State& state)
{
    const std::string burst = MixedBurst(state.range(0));
    auto connection = std::make_shared<SinkConnection>();
    for (auto _ : state) {
        for (size_t at = 0; at < burst.size(); at += Ntwk_Connection::kReadBufferSize)
            connection->DataReceived(burst.data() + at,
                                     std::min(Ntwk_Connection::kReadBufferSize, burst.size() - at));
    }
    if (connection->mMessages != uint64_t(state.iterations()) * uint64_t(state.range(0)))
        state.SkipWithError("messages lost");
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * int64_t(burst.size()));
}
BENCHMARK(BM_MixedBurstInReads)->Arg(1000)->Arg(10000)->Arg(100000);

// ---------------------------------------------------------------------------
// Loopback

// A dispatcher whose "Socket" thread runs the connections.
struct Network {
    Network()
    {
        dispatch = ZovDispatch::CreateInstance();
        Ntwk_Connection::InitContexts();
        io = Ntwk_Connection::GetIOService();
    }
    ~Network() { ZovDispatch::DeleteInstance(); }

    // A connected pair of TCP sockets on the "Socket" context.
    std::pair<std::shared_ptr<Socket>, std::shared_ptr<Socket>> Pair()
    {
        tcp::acceptor acceptor(*io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        auto a = std::make_shared<Socket>(*io);
        auto b = std::make_shared<Socket>(*io);
        b->connect(acceptor.local_endpoint());
        acceptor.accept(*a);
        a->set_option(tcp::no_delay(true));
        b->set_option(tcp::no_delay(true));
        return {a, b};
    }

    std::shared_ptr<ZovDispatch> dispatch;
    Ntwk_IOServicePtr io;
};

// Echoes every frame it receives, as it lies in the read buffer.
class EchoConnection : public Ntwk_Connection {
public:
    void ConnectionMade() override {}
    void ConnectionLost() override {}
    void TextMessageReceived(const char* bytes, uint64_t length) override
    {
        (void)QueueSendCopy(bytes, length);
    }
};

// Counts echoed bytes on the I/O thread and ends the round once they reach
// the round's target, as the asio peer's client does.
class CountingConnection : public Ntwk_Connection {
public:
    void ConnectionMade() override {}
    void ConnectionLost() override {}
    void TextMessageReceived(const char*, uint64_t length) override
    {
        mBytes += length;
        if (mBytes >= mTarget && mFinished != nullptr) {
            std::promise<void>* done = mFinished;
            mFinished = nullptr;
            done->set_value();
        }
    }
    // Before the round is queued: its hand-over to the I/O thread publishes
    // these there.
    void Expect(uint64_t target, std::promise<void>& done)
    {
        mTarget = target;
        mFinished = &done;
    }
    uint64_t mBytes = 0;
    uint64_t mTarget = 0;
    std::promise<void>* mFinished = nullptr;
};

constexpr int kFramesPerRound = 1024;

// The loopback benchmarks keep the benchmark's thread and the I/O thread on
// a processor each, the same two for both sides. Left to the scheduler, the
// two now and then shared one processor: each message posted then woke the
// I/O thread, which took the processor from the sender and wrote, echoed
// and read that message alone, so that a round took tens of milliseconds,
// while the bare echo, posted once a round, ran as fast as ever there.
void PinSenderAndIOThread(const ProcessorPin& pin, asio::io_context& io)
{
    std::promise<void> moved;
    asio::post(io, [&pin, &moved]() {
        ProcessorPin::PinThisThread(pin.Processor(1));
        moved.set_value();
    });
    moved.get_future().wait();
    ProcessorPin::PinThisThread(pin.Processor(0));
}

// An echo connection and a counting client connected over loopback, and the
// frame of the round: frameSize bytes of body.
struct EchoLoop {
    explicit EchoLoop(int64_t frameSize)
        : frame(Frame("UBJS", std::string(static_cast<size_t>(frameSize), 'u')))
    {
        auto [a, b] = network.Pair();
        echo->AdoptAcceptedTcp(a);
        client->AdoptAcceptedTcp(b);
    }
    ~EchoLoop()
    {
        client->Disconnect();
        echo->Disconnect();
    }
    // One round: each frame handed over as it is (a message made of it
    // when queued from another thread than the I/O thread).
    void QueueRound() const
    {
        for (int i = 0; i < kFramesPerRound; ++i)
            (void)client->QueueSendCopy(frame.data(), frame.size());
    }
    // The echo of the next round: to be called before it is queued; done is
    // set once it is back.
    void ExpectRound(std::promise<void>& done)
    {
        sent += uint64_t(kFramesPerRound) * frame.size();
        client->Expect(sent, done);
    }

    Network network;
    std::shared_ptr<EchoConnection> echo = std::make_shared<EchoConnection>();
    std::shared_ptr<CountingConnection> client = std::make_shared<CountingConnection>();
    const std::string frame;
    uint64_t sent = 0;
};

// Round trips of kFramesPerRound frames; with onIOThread the client queues
// its round from the I/O thread (as replies are), else from the benchmark's
// thread, one post per message.
void FramesLoopback(benchmark::State& state, bool onIOThread)
{
    const ProcessorPin pin(2, ProcessorPin::eLast);
    EchoLoop loop(state.range(0));
    PinSenderAndIOThread(pin, *loop.network.io);
    const benchcpu::ProcessCpuMeter cpu;
    for (auto _ : state) {
        std::promise<void> done;
        loop.ExpectRound(done);
        if (onIOThread)
            asio::post(*loop.network.io, [&loop]() { loop.QueueRound(); });
        else
            loop.QueueRound();
        done.get_future().wait();
    }
    cpu.Report(state, state.iterations() * kFramesPerRound);
    state.SetBytesProcessed(int64_t(loop.sent));
}
void BM_FramesLoopbackConnections(benchmark::State& state)
{
    FramesLoopback(state, false);
}
BENCHMARK(BM_FramesLoopbackConnections)->Arg(64)->Arg(1024)->UseRealTime();

void BM_FramesLoopbackConnectionsFromIOThread(benchmark::State& state)
{
    FramesLoopback(state, true);
}
BENCHMARK(BM_FramesLoopbackConnectionsFromIOThread)->Arg(64)->Arg(1024)->UseRealTime();

// What the sending thread spends on a round queued while the I/O thread is
// held (so that none of it overlaps the I/O thread's work). Timed by hand
// around the queueing only.
void BM_FramesQueuedWhileIOThreadHeld(benchmark::State& state)
{
    EchoLoop loop(state.range(0));
    for (auto _ : state) {
        std::promise<void> done;
        loop.ExpectRound(done);
        std::promise<void> held;
        std::promise<void> gate;
        asio::post(*loop.network.io, [&held, release = gate.get_future().share()]() {
            held.set_value();
            release.wait();
        });
        held.get_future().wait();
        const auto start = std::chrono::steady_clock::now();
        loop.QueueRound();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        gate.set_value();
        done.get_future().wait();
    }
    state.SetItemsProcessed(state.iterations() * kFramesPerRound);
}
BENCHMARK(BM_FramesQueuedWhileIOThreadHeld)->Arg(64)->UseManualTime();

// The same bytes through a bare asio echo: reads of up to 32 KiB written
// back as they are, and a client that writes the round and reads it back.
struct BareEcho : std::enable_shared_from_this<BareEcho> {
    explicit BareEcho(std::shared_ptr<Socket> s) : socket(std::move(s)) {}
    void Read()
    {
        socket->async_read_some(
            asio::buffer(buffer),
            [self = shared_from_this()](const boost::system::error_code& e, size_t n) {
                if (e)
                    return;
                asio::async_write(*self->socket, asio::buffer(self->buffer, n),
                                  [self](const boost::system::error_code& e2, size_t) {
                                      if (!e2)
                                          self->Read();
                                  });
            });
    }
    std::shared_ptr<Socket> socket;
    char buffer[Ntwk_Connection::kReadBufferSize];
};

struct BareClient : std::enable_shared_from_this<BareClient> {
    explicit BareClient(std::shared_ptr<Socket> s) : socket(std::move(s)) {}
    void Round(const std::string& bytes, std::promise<void>& done)
    {
        left = bytes.size();
        finished = &done;
        asio::async_write(*socket, asio::buffer(bytes),
                          [](const boost::system::error_code&, size_t) {});
        Read();
    }
    void Read()
    {
        socket->async_read_some(
            asio::buffer(buffer),
            [self = shared_from_this()](const boost::system::error_code& e, size_t n) {
                if (e)
                    return;
                self->left -= std::min(self->left, n);
                if (self->left == 0)
                    self->finished->set_value();
                else
                    self->Read();
            });
    }
    std::shared_ptr<Socket> socket;
    char buffer[Ntwk_Connection::kReadBufferSize];
    size_t left = 0;
    std::promise<void>* finished = nullptr;
};

// The rounds of an asio echo pair: `round(done)` runs on the I/O thread and
// sets done once the round of `bytes` is back; the pair's sockets are closed
// there at the end.
template <class Round>
void EchoRoundsOverAsio(benchmark::State& state, Network& network, const std::shared_ptr<Socket>& a,
                        const std::shared_ptr<Socket>& b, uint64_t bytes, Round round)
{
    uint64_t sent = 0;
    const benchcpu::ProcessCpuMeter cpu;
    for (auto _ : state) {
        std::promise<void> done;
        asio::post(*network.io, [&]() { round(done); });
        done.get_future().wait();
        sent += bytes;
    }
    cpu.Report(state, state.iterations() * kFramesPerRound);
    state.SetBytesProcessed(int64_t(sent));
    std::promise<void> closed;
    asio::post(*network.io, [&]() {
        boost::system::error_code ignored;
        a->close(ignored);
        b->close(ignored);
        closed.set_value();
    });
    closed.get_future().wait();
}

void BM_FramesLoopbackBareAsio(benchmark::State& state)
{
    const ProcessorPin pin(2, ProcessorPin::eLast);
    Network network;
    PinSenderAndIOThread(pin, *network.io);
    auto [a, b] = network.Pair();
    auto echo = std::make_shared<BareEcho>(a);
    auto client = std::make_shared<BareClient>(b);
    asio::post(*network.io, [echo]() { echo->Read(); });
    const std::string frame = Frame("UBJS", std::string(static_cast<size_t>(state.range(0)), 'u'));
    std::string round;
    for (int i = 0; i < kFramesPerRound; ++i)
        round += frame;
    EchoRoundsOverAsio(state, network, a, b, round.size(),
                       [&](std::promise<void>& done) { client->Round(round, done); });
}
BENCHMARK(BM_FramesLoopbackBareAsio)->Arg(64)->Arg(1024)->UseRealTime();

// The peer of the echo queued from the I/O thread: asio doing the work the
// two connections do, the way a lean server would. Each side reads up to
// 32 KiB at a time into its buffer and cuts the tagged frames out of it
// where they lie (only a frame cut by the end of a read is moved to the
// front, to wait for the rest), one call per frame, with no message made
// for it. The echo side appends each frame to its outgoing bytes, the
// client counts the bytes of the frames that come back; what is queued goes
// out in one write whenever no write is in flight.
struct FramingPeer : std::enable_shared_from_this<FramingPeer> {
    FramingPeer(std::shared_ptr<Socket> s, bool echo) : socket(std::move(s)), echoes(echo) {}

    void Read()
    {
        socket->async_read_some(
            asio::buffer(buffer + held, sizeof buffer - held),
            [self = shared_from_this()](const boost::system::error_code& e, size_t n) {
                if (e)
                    return;
                self->Cut(self->held + n);
                self->Read();
            });
    }
    // The frames in buffer[0, n); a part of one at the end stays held.
    void Cut(size_t n)
    {
        size_t at = 0;
        while (n - at >= 8) {
            uint32_t length = 0;
            for (int i = 0; i < 4; ++i)
                length |= uint32_t(static_cast<unsigned char>(buffer[at + 4 + i])) << (8 * i);
            const size_t whole = 8 + size_t(length);
            if (n - at < whole)
                break;
            Frame(buffer + at, whole);
            at += whole;
        }
        held = n - at;
        if (held != 0 && at != 0)
            std::memmove(buffer, buffer + at, held);
    }
    void Frame(const char* bytes, size_t size)
    {
        if (echoes) {
            Queue(bytes, size);
            return;
        }
        received += size;
        if (received >= target && finished != nullptr) {
            std::promise<void>* done = finished;
            finished = nullptr;
            done->set_value();
        }
    }
    void Queue(const char* bytes, size_t size)
    {
        queued.append(bytes, size);
        if (!writing)
            Flush();
    }
    void Flush()
    {
        packed.swap(queued);
        queued.clear();
        writing = true;
        asio::async_write(*socket, asio::buffer(packed),
                          [self = shared_from_this()](const boost::system::error_code& e, size_t) {
                              self->writing = false;
                              if (!e && !self->queued.empty())
                                  self->Flush();
                          });
    }
    // Queues a round of frames and awaits their echo.
    void Round(const std::string& frame, int frames, std::promise<void>& done)
    {
        target += uint64_t(frames) * frame.size();
        finished = &done;
        for (int i = 0; i < frames; ++i)
            Queue(frame.data(), frame.size());
    }

    std::shared_ptr<Socket> socket;
    const bool echoes;
    char buffer[Ntwk_Connection::kReadBufferSize];
    // Bytes of a frame not received whole, at the start of buffer.
    size_t held = 0;
    // What waits for the next write, and the bytes of the write in flight.
    std::string queued;
    std::string packed;
    bool writing = false;
    uint64_t received = 0;
    uint64_t target = 0;
    std::promise<void>* finished = nullptr;
};

void BM_FramesLoopbackFramingAsio(benchmark::State& state)
{
    const ProcessorPin pin(2, ProcessorPin::eLast);
    Network network;
    PinSenderAndIOThread(pin, *network.io);
    auto [a, b] = network.Pair();
    auto echo = std::make_shared<FramingPeer>(a, true);
    auto client = std::make_shared<FramingPeer>(b, false);
    asio::post(*network.io, [echo, client]() {
        echo->Read();
        client->Read();
    });
    const std::string frame = Frame("UBJS", std::string(static_cast<size_t>(state.range(0)), 'u'));
    EchoRoundsOverAsio(
        state, network, a, b, uint64_t(kFramesPerRound) * frame.size(),
        [&](std::promise<void>& done) { client->Round(frame, kFramesPerRound, done); });
}
BENCHMARK(BM_FramesLoopbackFramingAsio)->Arg(64)->Arg(1024)->UseRealTime();

} // namespace
