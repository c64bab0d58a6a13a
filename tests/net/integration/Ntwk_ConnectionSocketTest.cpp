// Connections over real TCP and local stream sockets on the "Socket" and
// "LocalSocket" threads: adoption, reading, closing races, the send queue,
// outgoing attempts and the repeating timer.

#include "net/ConnectionPeers.h"
#include "net/ConnectionRecorder.h"
#include "net/Ntwk_Cancellable.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <cstring>
#include <future>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace conntest;
using namespace std::chrono_literals;

namespace {

class ConnectionSocketTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        zovtest::MainLoopFixture::SetUp();
        Ntwk_Connection::InitContexts();
        ASSERT_TRUE(Ntwk_Connection::GetIOService());
    }

    void TearDown() override
    {
        for (auto& c : mClients)
            c->Disconnect();
        mClients.clear();
        zovtest::MainLoopFixture::TearDown();
    }

    std::shared_ptr<ConnectionRecorder> Client()
    {
        mClients.push_back(ConnectionRecorder::Make());
        return mClients.back();
    }

    // Connects and waits for the attempt's completion; the number of
    // completions seen so far goes to calls.
    static void ConnectAndWait(const std::shared_ptr<ConnectionRecorder>& c,
                               const std::string& host, int32_t port,
                               std::shared_ptr<std::atomic<int>> calls = nullptr)
    {
        if (!calls)
            calls = std::make_shared<std::atomic<int>>(0);
        c->Connect(host, port, [calls]() { ++*calls; });
        EXPECT_TRUE(c->WaitUntil([&] { return calls->load() > 0; }));
    }

    // The attempt completes once and connects nothing.
    void ExpectAttemptFails(const std::string& host, int32_t port)
    {
        auto c = Client();
        auto calls = std::make_shared<std::atomic<int>>(0);
        ConnectAndWait(c, host, port, calls);
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(calls->load(), 1);
        EXPECT_FALSE(c->IsConnected());
        EXPECT_EQ(c->Events(), "");
    }

    // Two attempts in a row: each completes once, the second stays connected.
    void ExpectSecondAttemptConnects(const std::string& host, int32_t port)
    {
        auto c = Client();
        auto first = std::make_shared<std::atomic<int>>(0);
        auto second = std::make_shared<std::atomic<int>>(0);
        c->Connect(host, port, [first]() { ++*first; });
        c->Connect(host, port, [second]() { ++*second; });
        ASSERT_TRUE(c->WaitUntil([&] { return first->load() == 1 && second->load() == 1; }));
        EXPECT_TRUE(c->IsConnected());
        EXPECT_EQ(c->Count('M'), c->Count('L') + 1);
    }

    static asio::io_context& TcpIO() { return *Ntwk_Connection::GetIOService(); }
    static asio::io_context& LocalIO() { return *Ntwk_Connection::GetLocalIOService(); }

    std::vector<std::shared_ptr<ConnectionRecorder>> mClients;
};

// A plain client socket connected to the TCP server.
struct RawTcpClient {
    explicit RawTcpClient(int32_t port) : socket(io)
    {
        socket.connect(
            tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<uint16_t>(port)));
    }
    void Send(const std::string& bytes) { asio::write(socket, asio::buffer(bytes)); }
    asio::io_context io;
    tcp::socket socket;
};

struct RawLocalClient {
    explicit RawLocalClient(int32_t port) : socket(io)
    {
        socket.connect(local_stream::endpoint(Ntwk_Connection::LocalSocketPath(port)));
    }
    void Send(const std::string& bytes) { asio::write(socket, asio::buffer(bytes)); }
    asio::io_context io;
    local_stream::socket socket;
};

// A connection adopted by the TCP server and the plain client at its other
// end; connected is false when the server did not get it in time.
struct AdoptedPair {
    AdoptedPair() : client(server.Port()), connection(server.WaitAccepted(0))
    {
        connected = connection && connection->WaitUntil([&] { return connection->IsConnected(); });
    }
    TcpServer server;
    RawTcpClient client;
    std::shared_ptr<ConnectionRecorder> connection;
    bool connected = false;
};

TEST_F(ConnectionSocketTest, AdoptedTcpSocketReadsSplitMessagesAndReportsTheCloseOnce)
{
    AdoptedPair pair;
    ASSERT_TRUE(pair.connected);
    auto& client = pair.client;
    auto connection = pair.connection;

    const std::string frame = Frame("JSON", Nul(R"({"url":"/x"})"));
    const std::string bytes = Nul("hello") + frame + Nul("bye");
    for (char b : bytes) {
        client.Send(std::string(1, b));
        std::this_thread::sleep_for(100us);
    }
    EXPECT_TRUE(connection->WaitUntil([&] { return connection->Deliveries().size() == 3; }));
    EXPECT_EQ(connection->Deliveries(),
              (std::vector<std::string>{"T:" + Nul("hello"), "T:" + frame, "T:" + Nul("bye")}));

    // The loss is reported once, by the aborted read, before Disconnect returns.
    connection->Disconnect();
    EXPECT_EQ(connection->Events(), "ML");
    EXPECT_EQ(connection->LostThread(), "Socket");
    EXPECT_EQ(ReadBytes(client.socket, 1, 5s), "");
    connection->Disconnect();
    EXPECT_EQ(connection->Events(), "ML");
}

// A message that fills part of one read, exactly one read or several, and
// the next message sent only once it was delivered (the socket drained in
// between): both arrive whole and in order, and the peer's close after them
// is reported once, on the I/O thread.
TEST_F(ConnectionSocketTest, EveryMessageAndThePeersCloseArriveWhateverPartOfAReadBufferTheyFill)
{
    constexpr size_t kRead = Ntwk_Connection::kReadBufferSize;
    struct Case {
        const char* what;
        size_t length; // of the first message, without its NUL
    };
    const Case cases[] = {
        {"a short message", 10},
        {"one byte short of the buffer with its NUL", kRead - 2},
        {"the whole buffer with its NUL", kRead - 1},
        {"one byte over the buffer", kRead},
        {"three buffers and a bit", 3 * kRead + 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AdoptedPair pair;
        ASSERT_TRUE(pair.connected);
        auto connection = pair.connection;
        const std::string first(c.length, 'a');
        pair.client.Send(Nul(first));
        ASSERT_TRUE(connection->WaitUntil([&] { return connection->Deliveries().size() == 1; }));
        // Sent only once the first is in: the connection has read all there was.
        pair.client.Send(Nul("next"));
        ASSERT_TRUE(connection->WaitUntil([&] { return connection->Deliveries().size() == 2; }));
        EXPECT_EQ(connection->Deliveries(),
                  (std::vector<std::string>{"T:" + Nul(first), "T:" + Nul("next")}));
        pair.client.socket.close();
        EXPECT_TRUE(connection->WaitUntil([&] { return connection->Events() == "ML"; }));
        EXPECT_EQ(connection->LostThread(), "Socket");
    }
}

TEST_F(ConnectionSocketTest, RepliesTakeTheFramingOfTheConnectionKind)
{
    AdoptedPair pair;
    ASSERT_TRUE(pair.connected);
    auto& client = pair.client;
    auto connection = pair.connection;
    EXPECT_TRUE(connection->SendResponse(Stream(Nul("plain")), 200));
    EXPECT_EQ(ReadBytes(client.socket, 6), Nul("plain"));

    // After a plain HTTP request the connection stays HTTP: a frame sent next
    // is still read as a frame, but the reply is an HTTP response.
    const std::string frame = Frame("JSON", Nul("{}"));
    client.Send("GET /ping HTTP/1.1\r\nHost: localhost\r\n\r\n" + frame);
    ASSERT_TRUE(RunMainUntil([&] { return connection->Deliveries().size() == 2; }, 20s));
    EXPECT_EQ(connection->GetType(), Ntwk_Connection::eType_HTTP);
    // The request is handed to the main context and the frame delivered on
    // the I/O thread, so the two may come in either order when they arrive in
    // separate reads.
    const auto deliveries = connection->Deliveries();
    EXPECT_NE(std::find(deliveries.begin(), deliveries.end(), "T:" + frame), deliveries.end());
    EXPECT_TRUE(connection->SendResponse(Stream(Nul("{}")), 200));
    const std::string response = ReadBytes(client.socket, 12);
    EXPECT_EQ(response, "HTTP/1.1 200");
}

TEST_F(ConnectionSocketTest, QueuedMessagesGoOutInBatchesOfAboutThirtyTwoKiB)
{
    zovtest::LogCapture log(eZovLog_Severity_Debug);
    AdoptedPair pair;
    ASSERT_TRUE(pair.connected);
    auto& client = pair.client;
    auto connection = pair.connection;

    std::string expected;
    {
        IOBlocker blocker(TcpIO());
        for (int i = 0; i < 41; ++i) {
            const std::string message(1000, static_cast<char>('A' + i % 26));
            expected += message;
            EXPECT_TRUE(connection->QueueSend(Stream(message)));
        }
    }
    EXPECT_EQ(ReadBytes(client.socket, expected.size()), expected);
    // The first message is written alone; the forty queued behind it go out
    // as 33 (the first total above 32767 bytes) and 7.
    EXPECT_TRUE(log.Contains(" 1(1000 x 1)"));
    EXPECT_TRUE(log.Contains(" 2(33000 x 33)"));
    EXPECT_TRUE(log.Contains(" 3(7000 x 7)"));
    EXPECT_FALSE(log.Contains(" 4("));
}

// Copies handed to the send queue (QueueSendCopy) mixed with messages of
// their own, as an answer made inside each delivery, as a burst on the I/O
// thread behind the write it starts, and from another thread: the bytes
// arrive whole and in the order queued, also across batches.
TEST_F(ConnectionSocketTest, CopiesAndMessagesGoOutInTheOrderQueued)
{
    // The i-th message: mostly short copies, some messages of their own,
    // some copies too long to pack.
    const auto message = [](int i) {
        const size_t size = i % 11 == 4 ? 3000 : 20 + (i * 37) % 400;
        return std::string(size, static_cast<char>('a' + i % 26));
    };
    const auto queue = [&message](Ntwk_Connection& connection, int i) {
        const std::string bytes = message(i);
        return i % 5 == 2 ? connection.QueueSend(Stream(bytes))
                          : connection.QueueSendCopy(bytes.data(), bytes.size());
    };
    constexpr int kMessages = 600;
    std::string expected;
    for (int i = 0; i < kMessages; ++i)
        expected += message(i);
    for (const char* where : {"inside deliveries", "on the I/O thread", "from another thread"}) {
        SCOPED_TRACE(where);
        AdoptedPair pair;
        ASSERT_TRUE(pair.connected);
        auto connection = pair.connection;
        const std::string_view kind = where;
        if (kind == "inside deliveries") {
            std::promise<void> set;
            asio::post(TcpIO(), [&] {
                connection->mAnswer = [&, next = 0](ConnectionRecorder& self, const char*,
                                                    uint64_t) mutable {
                    // Three messages answer each request.
                    for (int k = 0; k < 3 && next < kMessages; ++k)
                        EXPECT_TRUE(queue(self, next++));
                };
                set.set_value();
            });
            set.get_future().wait();
            std::string requests;
            for (int i = 0; i < kMessages / 3; ++i)
                requests += Nul("r");
            pair.client.Send(requests);
        } else if (kind == "on the I/O thread") {
            asio::post(TcpIO(), [&] {
                for (int i = 0; i < kMessages; ++i)
                    EXPECT_TRUE(queue(*connection, i));
            });
        } else {
            for (int i = 0; i < kMessages; ++i)
                EXPECT_TRUE(queue(*connection, i));
        }
        EXPECT_EQ(ReadBytes(pair.client.socket, expected.size()) == expected, true);
        if (kind == "inside deliveries") {
            EXPECT_TRUE(connection->WaitUntil(
                [&] { return connection->Deliveries().size() == size_t(kMessages / 3); }));
        }
    }
}

// Runs of short messages handed over by move, broken by messages whose
// streams are still held, long ones and ones of several chunks: each batch
// ends where a message-by-message count ends it (the first message alone,
// then each batch with the message that takes it over 32767 bytes), every
// message counts as its pieces, and the bytes arrive in the order queued.
TEST_F(ConnectionSocketTest, BatchesOfMixedMessagesEndAtTheMessageThatGoesOverTheLimit)
{
    struct Message {
        std::size_t size;
        bool held;
    };
    std::mt19937 random(7);
    const std::size_t sizes[] = {1, 63, 100, 700, 1024, 1025, 3000, 5000, 9000};
    std::vector<Message> mixed;
    for (int i = 0; i < 600; ++i)
        mixed.push_back({sizes[random() % std::size(sizes)], random() % 5 == 0});
    std::vector<Message> broken;
    for (int i = 0; i < 12; ++i) {
        for (int j = 0; j < 50; ++j)
            broken.push_back({64, false});
        broken.push_back({500, true});
        for (int j = 0; j < 30; ++j)
            broken.push_back({1024, false});
        broken.push_back({1025, false});
        broken.push_back({5000, false});
    }
    const struct {
        const char* name;
        std::vector<Message> messages;
    } cases[] = {
        {"one run across several batches", std::vector<Message>(700, {100, false})},
        {"runs broken by held, long and chunked messages", broken},
        {"mixed at random", mixed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zovtest::LogCapture log(eZovLog_Severity_Debug);
        AdoptedPair pair;
        ASSERT_TRUE(pair.connected);
        auto connection = pair.connection;
        std::string expected;
        std::vector<Ntwk_MessageStreamPtr> held;
        {
            IOBlocker blocker(TcpIO());
            for (std::size_t i = 0; i < c.messages.size(); ++i) {
                const std::string bytes(c.messages[i].size, static_cast<char>('a' + i % 26));
                expected += bytes;
                // Written 3000 bytes at a time, so that the stream's chunks
                // are full ones of 4096 bytes but the last.
                auto stream = std::make_shared<Ntwk_MessageStream>();
                for (std::size_t at = 0; at < bytes.size(); at += 3000)
                    stream->Write(bytes.data() + at,
                                  std::min<std::size_t>(3000, bytes.size() - at));
                if (c.messages[i].held) {
                    held.push_back(stream);
                    EXPECT_TRUE(connection->QueueSend(stream));
                } else {
                    EXPECT_TRUE(connection->QueueSend(std::move(stream)));
                }
            }
        }
        EXPECT_TRUE(ReadBytes(pair.client.socket, expected.size()) == expected);
        // The write log's " n(bytes x pieces)", message by message.
        const auto pieces = [](std::size_t size) { return (size + 4095) / 4096; };
        std::size_t next = 0;
        int write = 0;
        while (next < c.messages.size()) {
            uint64_t total = 0;
            std::size_t count = 0;
            do {
                total += c.messages[next].size;
                count += pieces(c.messages[next].size);
                ++next;
            } while (write != 0 && next < c.messages.size() &&
                     total <= Ntwk_Connection::kWriteBatchLimit);
            const std::string line = " " + std::to_string(++write) + "(" + std::to_string(total) +
                                     " x " + std::to_string(count) + ")";
            EXPECT_TRUE(log.Contains(line)) << line;
        }
        EXPECT_FALSE(log.Contains(" " + std::to_string(write + 1) + "("));
        EXPECT_TRUE(connection->WaitUntil([&] { return connection->GetQueuedBytes() == 0; }));
    }
}

// A short message handed over by move is copied as it is queued and its
// stream let go at once; one whose stream is still held (passed as it is, or
// moved from a copy), and a long one, are written as their streams hold them
// when their turn comes. Mixed in one queue, from another thread or as
// replies inside a delivery, they go out in the order queued.
class ReplyingRecorder : public ConnectionRecorder {
public:
    void TextMessageReceived(const char* bytes, uint64_t length) override
    {
        ConnectionRecorder::TextMessageReceived(bytes, length);
        const std::string text(bytes, length);
        auto held = Stream("(held " + text + ")");
        EXPECT_TRUE(QueueSend(held));
        EXPECT_TRUE(QueueSend(Stream("(moved " + text + ")")));
        auto kept = Stream("(kept " + text + ")");
        auto copy = kept;
        EXPECT_TRUE(QueueSend(std::move(copy)));
        EXPECT_TRUE(QueueSend(Stream(std::string(3000, text[0]))));
        // Written after the delivery returns: the changes show.
        held->Write("+", 1);
        kept->Write("+", 1);
    }
};

TEST_F(ConnectionSocketTest, HandedOverShortMessagesAreCopiedAtOnceAndKeepTheirPlace)
{
    const std::string large(5000, 'L');
    {
        SCOPED_TRACE("from another thread");
        AdoptedPair pair;
        ASSERT_TRUE(pair.connected);
        auto connection = pair.connection;
        auto held = Stream("held;");
        auto shared = Stream("shared;");
        {
            IOBlocker blocker(TcpIO());
            EXPECT_TRUE(connection->QueueSend(Stream("a;")));
            EXPECT_TRUE(connection->QueueSend(held));
            EXPECT_TRUE(connection->QueueSend(Stream(large)));
            auto copy = shared;
            EXPECT_TRUE(connection->QueueSend(std::move(copy)));
            auto moved = Stream("moved;");
            EXPECT_TRUE(connection->QueueSend(std::move(moved)));
            EXPECT_TRUE(connection->QueueSend(Stream("b;")));
            held->Write("+", 1);
            shared->Write("+", 1);
        }
        const std::string expected = "a;held;+" + large + "shared;+moved;b;";
        EXPECT_EQ(ReadBytes(pair.client.socket, expected.size()), expected);
        EXPECT_TRUE(connection->WaitUntil([&] { return connection->GetQueuedBytes() == 0; }));
    }
    {
        SCOPED_TRACE("inside a delivery");
        tcp::acceptor acceptor(TcpIO(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        RawTcpClient client(acceptor.local_endpoint().port());
        auto socket = std::make_shared<Ntwk_TcpSocket>(TcpIO());
        acceptor.accept(*socket);
        auto connection = std::make_shared<ReplyingRecorder>();
        ASSERT_TRUE(connection->AdoptAcceptedTcp(socket));
        client.Send(Nul("x") + Nul("y"));
        std::string expected;
        for (const std::string& text : {Nul("x"), Nul("y")})
            expected += "(held " + text + ")+(moved " + text + ")(kept " + text + ")+" +
                        std::string(3000, text[0]);
        EXPECT_EQ(ReadBytes(client.socket, expected.size()), expected);
        EXPECT_TRUE(connection->WaitUntil([&] { return connection->GetQueuedBytes() == 0; }));
        connection->Disconnect();
    }
}

// Several threads queue at once, while the I/O thread takes what came so far
// and writes: every message arrives once, each thread's in the order queued.
TEST_F(ConnectionSocketTest, MessagesQueuedFromSeveralThreadsAtOnceAllArriveInTheirOrder)
{
    AdoptedPair pair;
    ASSERT_TRUE(pair.connected);
    auto& client = pair.client;
    auto connection = pair.connection;

    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    const auto message = [](int thread, int i) {
        return std::string(1, static_cast<char>('a' + thread)) + std::to_string(i) + ';';
    };
    std::size_t total = 0;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i)
            total += message(t, i).size();
    std::vector<std::thread> senders;
    std::atomic<int> refused{0};
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                if (!connection->QueueSend(Stream(message(t, i))))
                    ++refused;
                if (i % 64 == 0)
                    std::this_thread::yield();
            }
        });
    const std::string received = ReadBytes(client.socket, total);
    for (auto& sender : senders)
        sender.join();
    EXPECT_EQ(refused.load(), 0);
    ASSERT_EQ(received.size(), total);
    std::vector<int> next(kThreads, 0);
    for (std::size_t at = 0; at < received.size();) {
        const std::size_t end = received.find(';', at);
        ASSERT_NE(end, std::string::npos);
        const int thread = received[at] - 'a';
        ASSERT_TRUE(thread >= 0 && thread < kThreads) << at;
        EXPECT_EQ(received.substr(at + 1, end - at - 1), std::to_string(next[thread]));
        ++next[thread];
        at = end + 1;
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
    EXPECT_TRUE(connection->WaitUntil([&] { return connection->GetQueuedBytes() == 0; }));
}

TEST_F(ConnectionSocketTest, EmptyMessagesAndStaleGenerationsWriteNothing)
{
    AdoptedPair pair;
    ASSERT_TRUE(pair.connected);
    auto& client = pair.client;
    auto connection = pair.connection;

    {
        IOBlocker blocker(TcpIO());
        EXPECT_TRUE(connection->QueueSend(Stream("")));
        // Emptied after it was queued: still no write and no stall.
        auto emptied = Stream("gone");
        EXPECT_TRUE(connection->QueueSend(emptied));
        emptied->Truncate(0);
        EXPECT_TRUE(connection->QueueSend(Stream("")));
        EXPECT_TRUE(connection->QueueSend(Stream("one")));
    }
    EXPECT_EQ(ReadBytes(client.socket, 3), "one");

    {
        // Queued for the first cycle; the connection is lost and made again
        // before the I/O thread takes the message.
        IOBlocker blocker(TcpIO());
        EXPECT_TRUE(connection->QueueSend(Stream("old")));
        connection->HandleConnectionLost();
        connection->HandleConnectionMade();
        EXPECT_EQ(connection->GetConnectedGeneration(), 2);
        EXPECT_TRUE(connection->QueueSend(Stream("new")));
    }
    EXPECT_EQ(ReadBytes(client.socket, 3), "new");

    // A reply queued just before a close on the I/O thread itself: the close
    // runs inline and the reply is dropped.
    RunOn(TcpIO(), [&]() {
        EXPECT_TRUE(connection->QueueSend(Stream("late")));
        connection->Disconnect();
        EXPECT_FALSE(connection->IsConnected());
    });
    EXPECT_EQ(ReadBytes(client.socket, 4, 2s), "");
    EXPECT_EQ(connection->Events(), "MLML");
    EXPECT_FALSE(connection->SendResponse(Stream("after"), 200));
}

// A write of the cycle before a loss and a new connection still completes
// afterwards; the message the new cycle queued must go out once it does,
// whether it reached the queue before or after that completion.
TEST_F(ConnectionSocketTest, AWriteOfAnEarlierCycleDoesNotHoldUpTheNextCycle)
{
    AdoptedPair pair;
    ASSERT_TRUE(pair.connected);
    auto& client = pair.client;
    auto connection = pair.connection;
    const auto lostAndMadeAgain = [&connection](const std::string& next) {
        connection->HandleConnectionLost();
        connection->HandleConnectionMade();
        EXPECT_TRUE(connection->QueueSend(Stream(next)));
    };

    {
        SCOPED_TRACE("completion first");
        // On the I/O thread: the write of "one" starts when its post runs and
        // its completion is queued behind the cycle change posted next, which
        // is itself ahead of the post of "two".
        std::promise<void> changed;
        RunOn(TcpIO(), [&]() {
            EXPECT_TRUE(connection->QueueSend(Stream("one")));
            asio::post(TcpIO(), [&]() {
                lostAndMadeAgain("two");
                changed.set_value();
            });
        });
        changed.get_future().wait();
        EXPECT_EQ(ReadBytes(client.socket, 6, 5s), "onetwo");
    }
    {
        SCOPED_TRACE("message first");
        // A message larger than both socket buffers: its write stays in
        // flight until the client reads, and "new" is queued behind it.
        const std::string large(24u << 20, 'x');
        EXPECT_TRUE(connection->QueueSend(Stream(large)));
        RunOn(TcpIO(), []() {});
        RunOn(TcpIO(), [&]() { lostAndMadeAgain("new"); });
        RunOn(TcpIO(), []() {});
        EXPECT_EQ(connection->GetConnectedGeneration(), 3);
        EXPECT_TRUE(ReadBytes(client.socket, large.size()) == large);
        EXPECT_EQ(ReadBytes(client.socket, 3, 5s), "new");
    }
    EXPECT_TRUE(connection->WaitUntil([&] { return connection->GetQueuedBytes() == 0; }));
}

// Messages queued from another thread while a write is in flight wait for
// that write's completion, not for a turn of their own: they must go out
// behind it, or go with the close that ends the write, and never stay held.
TEST_F(ConnectionSocketTest, MessagesQueuedBehindAWriteInFlightGoOutOrGoWithTheClose)
{
    AdoptedPair pair;
    ASSERT_TRUE(pair.connected);
    auto& client = pair.client;
    auto connection = pair.connection;
    // Larger than both socket buffers: the write stays in flight until the
    // client reads.
    const std::string large(24u << 20, 'x');
    const auto writeInFlight = [&]() {
        EXPECT_TRUE(connection->QueueSend(Stream(large)));
        RunOn(TcpIO(), []() {});
        RunOn(TcpIO(), []() {});
    };

    writeInFlight();
    EXPECT_TRUE(connection->QueueSend(Stream("a")));
    EXPECT_TRUE(connection->QueueSend(Stream("b")));
    EXPECT_TRUE(ReadBytes(client.socket, large.size()) == large);
    EXPECT_EQ(ReadBytes(client.socket, 2, 5s), "ab");
    EXPECT_TRUE(connection->WaitUntil([&] { return connection->GetQueuedBytes() == 0; }));

    writeInFlight();
    EXPECT_TRUE(connection->QueueSend(Stream("c")));
    connection->Disconnect();
    EXPECT_TRUE(connection->WaitUntil([&] { return connection->GetQueuedBytes() == 0; }));
    EXPECT_EQ(connection->Events(), "ML");
}

// Closes that cannot wait for the connection's I/O thread: from the other
// I/O thread (posted, not waited for) and after the dispatcher stopped both
// threads (done on the caller's thread).
TEST_F(ConnectionSocketTest, ClosesNeverWaitOnAnIOThreadThatCannotRunThem)
{
    AdoptedPair pair;
    ASSERT_TRUE(pair.connected);
    auto connection = pair.connection;
    RunOn(LocalIO(), [&]() { connection->Disconnect(); });
    EXPECT_TRUE(connection->WaitUntil([&] { return !connection->IsConnected(); }));
    EXPECT_EQ(connection->Events(), "ML");
    EXPECT_EQ(ReadBytes(pair.client.socket, 1, 5s), "");

    LocalServer local;
    ASSERT_NE(local.Port(), 0);
    RawLocalClient raw(local.Port());
    auto held = local.WaitAccepted(0);
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->WaitUntil([&] { return held->IsConnected(); }));
    ZovDispatch::DeleteInstance();
    mDispatch.reset();
    held->Disconnect();
    EXPECT_EQ(held->Events(), "ML");
    EXPECT_FALSE(held->IsConnected());
}

TEST_F(ConnectionSocketTest, JsonRpcLossIsDeferredOverTcpButNotOverLocalSockets)
{
    const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
    {
        TcpServer server;
        auto client = std::make_unique<RawTcpClient>(server.Port());
        auto connection = server.WaitAccepted(0);
        ASSERT_TRUE(connection);
        client->Send(request);
        ASSERT_TRUE(connection->WaitUntil([&] { return connection->Deliveries().size() == 1; }));
        EXPECT_EQ(connection->GetType(), Ntwk_Connection::eType_JsonRpc);
        client.reset();
        // The I/O thread sees the close, the loss waits for the main context.
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(connection->IsConnected());
        EXPECT_TRUE(RunMainUntil([&] { return !connection->IsConnected(); }));
        EXPECT_EQ(connection->Events(), "ML");
        EXPECT_TRUE(connection->LostOnMain());
    }
    {
        LocalServer server;
        ASSERT_NE(server.Port(), 0);
        auto client = std::make_unique<RawLocalClient>(server.Port());
        auto connection = server.WaitAccepted(0);
        ASSERT_TRUE(connection);
        client->Send(request);
        ASSERT_TRUE(connection->WaitUntil([&] { return connection->Deliveries().size() == 1; }));
        client.reset();
        EXPECT_TRUE(connection->WaitUntil([&] { return !connection->IsConnected(); }));
        EXPECT_EQ(connection->Events(), "ML");
        EXPECT_EQ(connection->LostThread(), "LocalSocket");
    }
}

// Closing from either end, from both at once, while messages cross: each
// side reports one made and one lost per connection.
TEST_F(ConnectionSocketTest, MadeAndLostStayPairedUnderCloseRaces)
{
    std::mt19937 random(12345);
    for (const bool local : {false, true}) {
        SCOPED_TRACE(local ? "local" : "tcp");
        std::unique_ptr<TcpServer> tcpServer;
        std::unique_ptr<LocalServer> localServer;
        int32_t port = 0;
        std::string host;
        if (local) {
            localServer = std::make_unique<LocalServer>();
            port = localServer->Port();
            host = "127.0.0.1";
        } else {
            tcpServer = std::make_unique<TcpServer>();
            port = tcpServer->Port();
            host = "localhost";
        }
        ASSERT_NE(port, 0);
        auto accepted = [&](size_t i) {
            return local ? localServer->WaitAccepted(i) : tcpServer->WaitAccepted(i);
        };

        for (size_t i = 0; i < 25; ++i) {
            auto client = Client();
            ConnectAndWait(client, host, port);
            ASSERT_TRUE(client->IsConnected());
            auto peer = accepted(i);
            ASSERT_TRUE(peer);
            ASSERT_TRUE(peer->WaitUntil([&] { return peer->IsConnected(); }));
            for (int m = 0; m < 5; ++m) {
                EXPECT_TRUE(client->QueueSend(Stream(Nul("ping"))));
                EXPECT_TRUE(peer->QueueSend(Stream(Nul("pong"))));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
            switch (random() % 3) {
            case 0:
                client->Disconnect();
                break;
            case 1:
                peer->Disconnect();
                break;
            default: {
                std::thread other([&]() { peer->Disconnect(); });
                client->Disconnect();
                other.join();
                break;
            }
            }
            EXPECT_TRUE(client->WaitUntil([&] { return !client->IsConnected(); }));
            EXPECT_TRUE(peer->WaitUntil([&] { return !peer->IsConnected(); }));
            client->Disconnect();
            peer->Disconnect();
            EXPECT_EQ(client->Events(), "ML") << i;
            EXPECT_EQ(peer->Events(), "ML") << i;
            if (HasFailure())
                return;
        }
    }
}

TEST_F(ConnectionSocketTest, ConnectChoosesTheLocalSocketAndCallsItsCompletionOnce)
{
    LocalServer server;
    ASSERT_NE(server.Port(), 0);
    size_t index = 0;
    for (const char* host : {"127.0.0.1", "localHost"}) {
        SCOPED_TRACE(host);
        auto client = Client();
        auto calls = std::make_shared<std::atomic<int>>(0);
        std::string eventsAtCompletion;
        client->Connect(host, server.Port(), [calls, client, &eventsAtCompletion]() {
            eventsAtCompletion = client->Events();
            ++*calls;
        });
        ASSERT_TRUE(client->WaitUntil([&] { return calls->load() == 1; }));
        // The made event comes before the completion.
        EXPECT_EQ(eventsAtCompletion, "M");
        EXPECT_TRUE(client->IsConnected());
        EXPECT_TRUE(client->QueueSend(Stream(Nul("hi"))));
        auto peer = server.WaitAccepted(index++);
        ASSERT_TRUE(peer);
        EXPECT_TRUE(peer->WaitUntil([&] { return peer->Deliveries().size() == 1; }));
        client->Disconnect();
        EXPECT_EQ(client->Events(), "ML");
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(calls->load(), 1);
    }

    // No listener at the path: one completion, nothing connected.
    ExpectAttemptFails("127.0.0.1", server.Port() + 1);

    // Connect twice in a row: each attempt completes once, the second one
    // stays connected.
    ExpectSecondAttemptConnects("127.0.0.1", server.Port());
}

// A program of another account listening at the port's local socket path:
// it is left before a byte goes either way, and the port reached over TCP.
TEST_F(ConnectionSocketTest, LocalSocketOfAnotherAccountIsLeftForTcp)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to listen as another account";
    TcpServer server;
    const std::string path = Ntwk_Connection::LocalSocketPath(server.Port());
    ::unlink(path.c_str());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t squatter = ::fork();
    ASSERT_GE(squatter, 0);
    if (squatter == 0) {
        // Only system calls from here on: the parent runs threads.
        char verdict = 'n';
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::setgid(65534) == 0 && ::setuid(65534) == 0 &&
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd, 4) == 0) {
            verdict = 'y';
        }
        static_cast<void>(::write(ready[1], &verdict, 1));
        // What the client sent, if anything ('-' also when it was gone
        // before the accept).
        bool sent = false;
        pollfd waiting{fd, POLLIN, 0};
        if (verdict == 'y' && ::poll(&waiting, 1, 2000) == 1) {
            const int peer = ::accept(fd, nullptr, nullptr);
            if (peer >= 0) {
                // The client may have gone already: no SIGPIPE for that.
                static_cast<void>(::send(peer, "squatter\0", 9, MSG_NOSIGNAL));
                char byte = 0;
                pollfd reading{peer, POLLIN, 0};
                sent = ::poll(&reading, 1, 1000) == 1 && ::read(peer, &byte, 1) == 1;
            }
        }
        if (verdict == 'y')
            static_cast<void>(::write(ready[1], sent ? "s" : "-", 1));
        ::_exit(0);
    }
    ::close(ready[1]);
    char verdict = 0;
    ASSERT_EQ(::read(ready[0], &verdict, 1), 1);
    if (verdict != 'y') {
        ::waitpid(squatter, nullptr, 0);
        ::close(ready[0]);
        GTEST_SKIP() << "cannot listen as another account here";
    }

    zovtest::LogCapture log(eZovLog_Severity_Warn);
    auto client = Client();
    ConnectAndWait(client, "127.0.0.1", server.Port());
    EXPECT_TRUE(client->IsConnected());
    EXPECT_TRUE(client->QueueSend(Stream(Nul("over tcp"))));
    auto peer = server.WaitAccepted(0);
    ASSERT_TRUE(peer) << "the port is reached over TCP";
    EXPECT_TRUE(peer->WaitUntil([&] { return peer->Received() == "T:" + Nul("over tcp"); }));
    EXPECT_EQ(log.Count("is served by another account (uid 65534), not this service"), 1);

    char sent = 0;
    EXPECT_EQ(::read(ready[0], &sent, 1), 1);
    EXPECT_EQ(sent, '-') << "nothing went to the other account's socket";
    ::close(ready[0]);
    ::waitpid(squatter, nullptr, 0);
    ::unlink(path.c_str());
    EXPECT_EQ(client->Received().find("squatter"), std::string::npos);
}

TEST_F(ConnectionSocketTest, ConnectOverTcpAndAcrossAttempts)
{
    TcpServer server;
    auto client = Client();
    ConnectAndWait(client, "localhost", server.Port());
    EXPECT_TRUE(client->IsConnected());
    EXPECT_TRUE(client->QueueSend(Stream(Nul("over tcp"))));
    auto peer = server.WaitAccepted(0);
    ASSERT_TRUE(peer);
    EXPECT_TRUE(peer->WaitUntil([&] { return peer->Received() == "T:" + Nul("over tcp"); }));

    // A second attempt at once: the first (resolving or connecting) ends with
    // its completion, the second connects.
    ExpectSecondAttemptConnects("localhost", server.Port());

    // A name that does not resolve: one completion, nothing connected.
    ExpectAttemptFails("no-such-host.invalid", 4718);

    // A connection that goes away during the attempt never completes it.
    std::atomic<int> goneCalls{0};
    {
        auto gone = ConnectionRecorder::Make();
        IOBlocker blocker(LocalIO());
        gone->Connect("127.0.0.1", 1, [&goneCalls]() { ++goneCalls; });
        gone.reset();
    }
    RunOn(LocalIO(), []() {});
    EXPECT_EQ(goneCalls.load(), 0);
}

// The repeating timer's timing, in manual time; the sockets are real.
class ConnectionTimerTest : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        VirtualTimeFixture::SetUp();
        Ntwk_Connection::InitContexts();
        ASSERT_TRUE(Ntwk_Connection::GetIOService());
    }
};

TEST_F(ConnectionTimerTest, FirstCallIsImmediateOrOnePeriodOnThenOncePerPeriodUntilReleased)
{
    AdoptedPair pair;
    ASSERT_TRUE(pair.connected);
    auto connection = pair.connection;

    std::atomic<int> immediate{0};
    std::atomic<int> delayed{0};
    std::string thread;
    auto first = connection->StartTimer(
        1000,
        [&]() {
            ++immediate;
            thread = ZovThread::GetThreadNameString(ZovThread::GetCurrentThreadID());
        },
        true);
    auto later = connection->StartTimer(
        1000, [&]() { ++delayed; }, false);
    ASSERT_TRUE(first && later);
    const auto calls = [&] { return std::make_pair(immediate.load(), delayed.load()); };
    AdvanceBy(0ms);
    EXPECT_EQ(calls(), std::make_pair(1, 0));
    AdvanceBy(999ms);
    EXPECT_EQ(calls(), std::make_pair(1, 0));
    AdvanceBy(1ms);
    EXPECT_EQ(calls(), std::make_pair(2, 1));
    AdvanceBy(3s);
    EXPECT_EQ(calls(), std::make_pair(5, 4));
    EXPECT_EQ(thread, "Socket");

    // Released: behind the cancellation step nothing is called again.
    first.reset();
    later.reset();
    RunOn(*Ntwk_Connection::GetIOService(), []() {});
    AdvanceBy(1h);
    EXPECT_EQ(calls(), std::make_pair(5, 4));
    EXPECT_EQ(GetClock().GetPendingCount(), 0u);
}

TEST_F(ConnectionSocketTest, TimerRunsOnTheIOThreadWithoutOverlapUntilReleased)
{
    AdoptedPair pair;
    ASSERT_TRUE(pair.connected);
    auto connection = pair.connection;

    // A function slower than its period: calls never overlap.
    std::atomic<int> active{0};
    std::atomic<int> most{0};
    std::atomic<int> calls{0};
    std::string thread;
    auto slow = connection->StartTimer(
        1,
        [&]() {
            most = std::max(most.load(), ++active);
            thread = ZovThread::GetThreadNameString(ZovThread::GetCurrentThreadID());
            std::this_thread::sleep_for(5ms);
            --active;
            ++calls;
        },
        true);
    EXPECT_TRUE(connection->WaitUntil([&] { return calls.load() >= 5; }));
    slow.reset();
    // Behind the cancellation step: nothing runs after it.
    RunOn(TcpIO(), []() {});
    const int stopped = calls.load();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls.load(), stopped);
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(thread, "Socket");
}

// A reply to an idle socket is written on the calling thread; the replies
// behind it, and the part of a reply the socket did not take, go through the
// queue. Whichever way, the peer reads every byte once and in order.
TEST_F(ConnectionSocketTest, RepliesWrittenAtOnceOrQueuedArriveWholeAndInOrder)
{
    AdoptedPair pair;
    ASSERT_TRUE(pair.connected);
    auto& client = pair.client;
    auto connection = pair.connection;

    std::string expected;
    {
        IOBlocker blocker(TcpIO());
        for (int i = 0; i < 200; ++i) {
            const std::string reply = Nul("reply " + std::to_string(i));
            expected += reply;
            EXPECT_TRUE(connection->SendResponse(Stream(reply), 200));
        }
        // The first needs no I/O thread; the others wait for it.
        EXPECT_EQ(ReadBytes(client.socket, Nul("reply 0").size()), Nul("reply 0"));
        EXPECT_GT(connection->GetQueuedBytes(), 0u);
    }
    EXPECT_EQ(ReadBytes(client.socket, expected.size() - Nul("reply 0").size()),
              expected.substr(Nul("reply 0").size()));

    // A peer that does not read yet: a reply larger than the socket takes is
    // cut, its rest queued ahead of the next reply.
    std::string large(8 << 20, 'x');
    for (size_t i = 0; i < large.size(); i += 4096)
        large[i] = static_cast<char>('a' + (i / 4096) % 26);
    EXPECT_TRUE(connection->SendResponse(Stream(large), 200));
    EXPECT_TRUE(connection->SendResponse(Stream(Nul("after")), 200));
    EXPECT_EQ(ReadBytes(client.socket, large.size() + Nul("after").size()), large + Nul("after"));
    EXPECT_TRUE(connection->WaitUntil([&] { return connection->GetQueuedBytes() == 0; }));
}

// Request after request, the peer's next request lets the reply to it go
// straight to the socket again: none waits for the I/O thread, even while
// that thread is busy.
TEST_F(ConnectionSocketTest, EachReplyAfterTheNextRequestIsWrittenAtOnce)
{
    AdoptedPair pair;
    ASSERT_TRUE(pair.connected);
    auto& client = pair.client;
    auto connection = pair.connection;

    for (size_t i = 0; i < 50; ++i) {
        const std::string request = Nul("get " + std::to_string(i));
        client.Send(request);
        ASSERT_TRUE(
            connection->WaitUntil([&] { return connection->Deliveries().size() == i + 1; }));
        const std::string reply = Nul("reply " + std::to_string(i));
        {
            IOBlocker blocker(TcpIO());
            EXPECT_TRUE(connection->SendResponse(Stream(reply), 200));
            EXPECT_EQ(connection->GetQueuedBytes(), 0u) << "reply " << i << " was queued";
        }
        ASSERT_EQ(ReadBytes(client.socket, reply.size()), reply);
    }
}

} // namespace
