// Sockets: what the handshake answers cost per message kind, and a received
// text message turned into a command and offered to the owner on the
// receiving thread (the owner takes it there, so no main thread is needed).

#include "net/Ntwk_Command.h"
#include "net/Ntwk_Socket.h"
#include "net/Ntwk_SocketHandshake.h"
#include "net/Ntwk_Socket_Owner.h"
#include "net/Ntwk_Timing.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>

namespace {

Ntwk_CommandPtr Read(const std::string& text)
{
    auto command = std::make_shared<Ntwk_Command>(Ntwk_Command::eCmd_Unknown);
    const std::string bytes = text + std::string(1, '\0');
    command->StreamIn(bytes.data(), bytes.size(), Ntwk::kNotTimed);
    return command;
}

void BM_HandshakeAnswer(benchmark::State& state, const char* text)
{
    const Ntwk_CommandPtr command = Read(text);
    for (auto _ : state)
        benchmark::DoNotOptimize(Ntwk_SocketHandshake::Answer(*command));
}
BENCHMARK_CAPTURE(BM_HandshakeAnswer, post_to_owner, "post a/b/c 1");
BENCHMARK_CAPTURE(BM_HandshakeAnswer, update_client_id, R"({"path":"client_id","data":"x"})");
BENCHMARK_CAPTURE(BM_HandshakeAnswer, format_option, "post command_format?func_id=1 2");
BENCHMARK_CAPTURE(BM_HandshakeAnswer, get_process_id, "get process_id");

class TakingOwner : public Ntwk_Socket_Owner {
public:
    bool HandleCommandInt(const SocketPtr&, const CommandPtr&) override
    {
        mTaken.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    std::atomic<uint64_t> mTaken{0};
};

void BM_ReceiveTextMessage(benchmark::State& state)
{
    auto owner = std::make_shared<TakingOwner>();
    const auto socket = owner->CreateSocket(nullptr);
    const std::string bytes =
        std::string(R"({"path":"a/b/c","data":{"value":12.5,"name":"x"}})") + std::string(1, '\0');
    for (auto _ : state)
        socket->TextMessageReceived(bytes.data(), bytes.size());
    state.SetItemsProcessed(static_cast<int64_t>(owner->mTaken.load()));
}
BENCHMARK(BM_ReceiveTextMessage);

} // namespace
