// UBJSON encode and decode against JSON text parse and write of the same
// documents: a small reply (about 200 bytes), a 4 KB message and a
// catalogue-sized document (about 2 MB).

#include "foundation/json/ZovJsonDocument.h"
#include "foundation/json/ZovJsonWriter.h"
#include "foundation/json/ZovUBJSON.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Prepares each document in three forms, as JSON text, as a parsed model and as UBJSON bytes, and
// times the conversions between them. Get fills a sample on first use and hands the same one to
// all four benchmarks: encoding and text writing start from the model, decoding from the bytes,
// text parsing from the text. Each benchmark then passes Label the size of its own format, so byte
// rates of the two formats count different bytes for the same document; the times per iteration
// compare directly.
std::string ProductRecord(int i)
{
    const std::string n = std::to_string(i);
    return R"({"uid":"0f3c)" + n + R"(a9e2b17d4c6","title":"Product )" + n +
           R"(","kind":)" + std::to_string(i % 5) + R"(,"installed":)" +
           (i % 2 ? "true" : "false") + R"(,"bytes":)" + std::to_string(250000000 + i * 977) +
           R"(,"gain":)" + std::to_string(-12.5 + i % 24) +
           R"(,"versions":[{"v":"1.)" + std::to_string(i % 9) +
           R"(.0","build":)" + n + R"(},{"v":"2.0.1","build":)" + std::to_string(i + 1) +
           R"(}],"licence":null})";
}

// Stops at the first whole record that reaches the target, then adds two closing brackets, so a
// target of 4096 yields at least 4098 bytes.
std::string Document(std::size_t targetBytes)
{
    std::string text = R"({"reply":"get_products","error":null,"result":[)";
    for (int i = 0; text.size() < targetBytes; ++i)
        text += (i ? "," : "") + ProductRecord(i);
    return text + "]}";
}

struct Sample {
    std::string mText;
    ZovJsonDocument mDoc;
    std::vector<char> mUbj;
};

// An empty mText marks a sample not yet filled. The order of filling matters, since the model is
// parsed from the text and the bytes are encoded from the model. The index must be 0 to 2, and
// filling takes no lock, so first use has to stay on one thread.
Sample& Get(int which)
{
    static Sample samples[3];
    Sample& s = samples[which];
    if (s.mText.empty()) {
        s.mText = which == 0   ? R"({"reply":"login","id":77,"error":null,"result":{"user":)"
                                 R"("someone@example.com","session":"5b2f0c9a71e34d8b","expires":)"
                                 R"(1735689600,"plan":"pro","seats":3,"ratio":0.75,"region":"eu-west"}})"
                  : which == 1 ? Document(4096)
                               : Document(2 * 1024 * 1024);
        s.mDoc.Parse(s.mText.c_str());
        ZovMemoryStream<char> stream;
        ZovUBJSON::WriteUBJ(s.mDoc, stream, ZovUBJSON::eByteOrder_LittleEndian);
        // The bytes are copied out because the stream ends with this block, while the decoder
        // needs them as one contiguous range later.
        auto block = stream.Gather(0, stream.GetLength());
        s.mUbj.assign(block->Data(), block->Data() + block->Size());
    }
    return s;
}

void Label(benchmark::State& state, std::size_t bytes)
{
    const Sample& s = Get(int(state.range(0)));
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.SetLabel(std::to_string(s.mText.size()) + " B json, " + std::to_string(s.mUbj.size()) +
                   " B ubjson");
}

void UbjEncode(benchmark::State& state)
{
    Sample& s = Get(int(state.range(0)));
    for (auto _ : state) {
        ZovMemoryStream<char> stream;
        if (!ZovUBJSON::WriteUBJ(s.mDoc, stream, ZovUBJSON::eByteOrder_LittleEndian))
            state.SkipWithError("write refused");
        benchmark::DoNotOptimize(stream.GetLength());
    }
    // The loop encodes the same model in the same byte order as Get did, so the stored size equals
    // what each iteration writes.
    Label(state, s.mUbj.size());
}

void UbjDecode(benchmark::State& state)
{
    Sample& s = Get(int(state.range(0)));
    for (auto _ : state) {
        // The byte order has to match the one Get encoded with.
        auto doc = ZovUBJSON::ParseUBJShared(s.mUbj.data(), s.mUbj.size(),
                                             ZovUBJSON::eByteOrder_LittleEndian);
        if (!doc)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(doc);
    }
    Label(state, s.mUbj.size());
}

void JsonTextParse(benchmark::State& state)
{
    Sample& s = Get(int(state.range(0)));
    for (auto _ : state) {
        ZovJsonDocument doc;
        doc.Parse(s.mText.c_str());
        benchmark::DoNotOptimize(doc);
    }
    Label(state, s.mText.size());
}

void JsonTextWrite(benchmark::State& state)
{
    Sample& s = Get(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ZovJson::WriteString(s.mDoc, false));
    Label(state, s.mText.size());
}

} // namespace

BENCHMARK(UbjEncode)->DenseRange(0, 2);
BENCHMARK(JsonTextWrite)->DenseRange(0, 2);
BENCHMARK(UbjDecode)->DenseRange(0, 2);
BENCHMARK(JsonTextParse)->DenseRange(0, 2);
