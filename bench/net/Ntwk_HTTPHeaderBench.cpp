// Reading an HTTP header block of 8 KB, 64 KB and 1 MB as the connection
// receives it: in 32 KiB reads, each handing the reader all bytes held so
// far. The reader goes on where the last read stopped, so the time per byte
// stays the same as the block grows. The 1 MB block is read with the limit
// lifted; with the limit in place it is refused once 64 KiB are in.

#include "net/Ntwk_HTTP.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

namespace {

constexpr std::size_t kRead = 32768;

// A request whose header block is about size bytes of 100-byte headers.
std::string HeaderBlock(std::size_t size)
{
    std::string block = "GET /auth/apps?func_id=3 HTTP/1.1\r\nHost: localhost:4793\r\n";
    for (int i = 0; block.size() + 100 < size; ++i) {
        const std::string name = "X-Header-" + std::to_string(i) + ": ";
        block += name + std::string(100 - name.size() - 2, 'v') + "\r\n";
    }
    return block + "\r\n";
}

uint64_t ReadInPieces(Ntwk::HTTPRequestReader& reader, const std::string& bytes)
{
    for (std::size_t have = kRead;; have += kRead) {
        Ntwk::HTTPRequest request;
        const std::size_t length = std::min(have, bytes.size());
        const Ntwk::HTTPReadResult result = reader.Read(bytes.data(), length, request);
        if (result.status != Ntwk::HTTPReadStatus::eIncomplete || length == bytes.size())
            return result.consumed;
    }
}

void BM_HTTPHeaderBlockInReads(benchmark::State& state)
{
    const std::string bytes = HeaderBlock(static_cast<std::size_t>(state.range(0)));
    Ntwk::HTTPRequestReader reader(bytes.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadInPieces(reader, bytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// The same blocks under the limit: 8 and 64 KB are read, 1 MB is refused
// after its first 64 KiB.
void BM_HTTPHeaderBlockUnderTheLimit(benchmark::State& state)
{
    const std::string bytes = HeaderBlock(static_cast<std::size_t>(state.range(0)));
    Ntwk::HTTPRequestReader reader;
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadInPieces(reader, bytes));
}

BENCHMARK(BM_HTTPHeaderBlockInReads)->Arg(8 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_HTTPHeaderBlockUnderTheLimit)->Arg(8 << 10)->Arg(64 << 10)->Arg(1 << 20);

} // namespace
