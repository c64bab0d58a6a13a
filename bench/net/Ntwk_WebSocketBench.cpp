// The byte-level readers and writers of the object-tree port: reading one
// masked WebSocket text frame (200 B, 4 KB, 256 KB, 4 MB) against copying
// the same bytes; writing one text frame, with its UTF-8 check, against the
// copy alone; parsing an HTTP request whole and when it arrives in 64-byte
// pieces (the reader goes on where the last piece ended).

#include "net/Ntwk_HTTP.h"
#include "net/Ntwk_WebSocket.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

// A connection with no socket behind it: what the readers and the writer hand over goes to
// DoNotOptimize, so the compiler cannot drop the work that produced it, and nothing is sent.
class NullWire : public Ntwk_WireConnection {
public:
    uint32_t WireConnectionID() const override { return 0; }
    void WireSetType(int32_t) override {}
    // Reports success without keeping the pointer, so queued streams do not pile up over the
    // iterations.
    bool WireQueueSend(const Ntwk_StreamPtr& stream) override
    {
        benchmark::DoNotOptimize(stream->GetLength());
        return true;
    }
    void WireTextMessage(const char* bytes, uint64_t length) override
    {
        benchmark::DoNotOptimize(bytes);
        benchmark::DoNotOptimize(length);
    }
    void WirePostHTTPRequest(std::string method, std::string, std::string) override
    {
        benchmark::DoNotOptimize(method);
    }
    void WirePostDisconnect() override {}
    // Hands out the same exchange on each call, so what it holds lasts as long as the wire, across
    // calls and iterations.
    Ntwk::HTTPExchange& WireHTTPExchange() override { return mExchange; }

private:
    Ntwk::HTTPExchange mExchange;
};

// Repeats a 61-byte piece and cuts it to exactly n bytes: for 200, four pieces make 244, then 44
// go. The piece is plain ASCII, so the cut cannot split a UTF-8 character.
std::string Text(std::size_t n)
{
    std::string text;
    text.reserve(n);
    while (text.size() < n)
        text += R"({"name":"Plug-in","version":"4.1.2","formats":["VST3","AU"]},)";
    text.resize(n);
    return text;
}

std::string MaskedFrame(const std::string& payload)
{
    // The cast is needed because 0xfa does not fit a signed char, and braces reject the narrowing.
    const char mask[4] = {0x37, static_cast<char>(0xfa), 0x21, 0x3d};
    std::string frame = Ntwk::WebSocketFrameHeader(payload.size());
    // The top bit of the second byte marks a frame as masked; the low seven bits hold the length
    // and must stay as they are. The key follows the header directly.
    frame[1] = static_cast<char>(frame[1] | 0x80);
    frame.append(mask, 4);
    // XOR with the key byte at i % 4; the same step undoes it. The first byte '{' (0x7b) becomes
    // 0x7b ^ 0x37 = 0x4c.
    for (std::size_t i = 0; i < payload.size(); ++i)
        frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    return frame;
}

void BM_ReadMaskedTextFrame(benchmark::State& state)
{
    const std::string frame = MaskedFrame(Text(static_cast<std::size_t>(state.range(0))));
    NullWire wire;
    Ntwk_WebSocketReader reader;
    for (auto _ : state)
        benchmark::DoNotOptimize(reader.ReadWebSocketMessage(wire, frame.data(), frame.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}

void BM_CopyOfTheSameBytes(benchmark::State& state)
{
    const std::string frame = MaskedFrame(Text(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        // The string is allocated and zero-filled inside the timed loop, so the result covers more
        // than the memcpy.
        std::string copy(frame.size(), '\0');
        std::memcpy(copy.data(), frame.data(), frame.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}

void BM_WriteTextFrame(benchmark::State& state)
{
    Ntwk_Stream message;
    const std::string text = Text(static_cast<std::size_t>(state.range(0)));
    message.Write(text.data(), text.size());
    // The closing zero is in the stream but not in the byte count reported below.
    message.Put('\0');
    NullWire wire;
    for (auto _ : state)
        benchmark::DoNotOptimize(Ntwk::SendWebSocketMessage(wire, message));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_CopyIntoAStream(benchmark::State& state)
{
    const std::string text = Text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Made anew in each iteration, so its setup and release are timed too.
        Ntwk_Stream stream;
        stream.Write(text.data(), text.size(), text.size() + 32);
        benchmark::DoNotOptimize(stream.GetLength());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// 220 bytes: 193 of headers, then a body of 27, which is 26 of JSON and the newline.
// Content-Length has to follow any change to the body.
const std::string kRequest = "POST /auth/plugins/install?func_id=17 HTTP/1.1\r\n"
                             "Host: localhost:4793\r\n"
                             "User-Agent: curl/7.88.1\r\n"
                             "Accept: */*\r\n"
                             "Origin: http://localhost:3000\r\n"
                             "Content-Type: application/json\r\n"
                             "Content-Length: 27\r\n\r\n"
                             R"({"id":"plugin-1234","v":2})"
                             "\n";

void BM_ParseHTTPRequestWhole(benchmark::State& state)
{
    NullWire wire;
    for (auto _ : state)
        benchmark::DoNotOptimize(Ntwk::ReadHTTPMessage(wire, kRequest.data(), kRequest.size()));
}

void BM_ParseHTTPRequestIn64BytePieces(benchmark::State& state)
{
    NullWire wire;
    for (auto _ : state)
        for (std::size_t n = 64;; n += 64) {
            // Each call passes the bytes from the start again, not just the new piece: 64, 128,
            // 192, then 220. At 192 the header block is still one byte short.
            const std::size_t have = std::min(n, kRequest.size());
            // The second condition ends the loop once the whole request was offered, even if it
            // was not accepted.
            if (Ntwk::ReadHTTPMessage(wire, kRequest.data(), have) || have == kRequest.size())
                break;
        }
}

} // namespace

// By the WebSocket framing, 200 and 4096 bytes take a 16-bit length field, the two larger sizes a
// 64-bit one. The copy benchmarks use the same sizes so that the results pair up.
BENCHMARK(BM_ReadMaskedTextFrame)->Arg(200)->Arg(4096)->Arg(256 << 10)->Arg(4 << 20);
BENCHMARK(BM_CopyOfTheSameBytes)->Arg(200)->Arg(4096)->Arg(256 << 10)->Arg(4 << 20);
BENCHMARK(BM_WriteTextFrame)->Arg(200)->Arg(4096)->Arg(256 << 10)->Arg(4 << 20);
BENCHMARK(BM_CopyIntoAStream)->Arg(200)->Arg(4096)->Arg(256 << 10)->Arg(4 << 20);
BENCHMARK(BM_ParseHTTPRequestWhole);
BENCHMARK(BM_ParseHTTPRequestIn64BytePieces);
