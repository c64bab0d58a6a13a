// Reading and writing protocol messages (a get, a set and an update of about
// 200 B, 4 KB and 256 KB) in each framing: text (0), JSON frame (1) and
// UBJSON frame (2); against plain rapidjson parsing and writing the same
// message's object form in the same run.

#include "net/Ntwk_Command.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

namespace {

constexpr std::size_t kSizes[] = {200, 4096, 256 * 1024};
constexpr const char* kKinds[] = {"get", "set", "update"};
constexpr const char* kFormats[] = {"text", "json frame", "ubjson frame"};

std::string Record(int i)
{
    const std::string id = std::to_string(i);
    return R"({"id":)" + id + R"(,"name":"Plug-in )" + id + R"(","version":"4.)" +
           std::to_string(i % 17) + R"(.2","size":)" + std::to_string(1048576 + i * 37) +
           R"(,"owned":)" + (i % 3 ? "true" : "false") + R"(,"formats":["VST3","AU"],"rating":)" +
           std::to_string(3.5 + (i % 4) * 0.25) + "}";
}

// A payload whose JSON text is about the given size.
ZovJsonDocument Payload(std::size_t bytes)
{
    std::string text = R"({"plugins":[)";
    for (int i = 0; text.size() + 2 < bytes; ++i)
        text += (i ? "," : "") + Record(i);
    text += "]}";
    ZovJsonDocument document;
    document.Parse(text.c_str());
    return document;
}

Ntwk_CommandPtr MakeMessage(int kind, std::size_t bytes)
{
    const Ntwk_URL url("/auth/plugins?func_id=7", true);
    const std::size_t envelope = 60;
    const std::size_t body = bytes > envelope ? bytes - envelope : 16;
    if (kind == 0) {
        // A get carries its size in query parameters.
        Ntwk_URL query = url;
        for (int i = 0; query.ToString().size() + 24 < bytes; ++i)
            query.SetParam("filter" + std::to_string(i), "value-" + std::to_string(i * 7));
        return std::make_shared<Ntwk_GetCommand>(query);
    }
    const ZovJsonDocument payload = Payload(body);
    if (kind == 1)
        return std::make_shared<Ntwk_SetCommand>(url, payload);
    return std::make_shared<Ntwk_UpdateCommand>(url, payload);
}

std::string Gather(const Ntwk_Stream& stream)
{
    std::string out;
    out.reserve(stream.GetLength());
    stream.ForEachChunk(0, stream.GetLength(),
                        [&out](const char* p, std::size_t n) { out.append(p, n); });
    return out;
}

// The message's object form as JSON text (what a JSON frame carries).
std::string ObjectText(Ntwk_Command& command)
{
    const std::string frame = Gather(*command.StreamOut(nullptr, 1, 0));
    return frame.substr(8, frame.size() - 9);
}

void Label(benchmark::State& state, std::size_t bytes, const char* format)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.SetLabel(std::string(kKinds[state.range(0)]) + " " + std::to_string(bytes) + " B " +
                   format);
}

void CommandWrite(benchmark::State& state)
{
    const Ntwk_CommandPtr command =
        MakeMessage(static_cast<int>(state.range(0)), kSizes[state.range(1)]);
    const auto format = static_cast<int32_t>(state.range(2));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const Ntwk_StreamPtr stream = command->StreamOut(nullptr, format, 0);
        bytes = stream->GetLength();
        benchmark::DoNotOptimize(stream.get());
    }
    Label(state, bytes, kFormats[format]);
}

void CommandRead(benchmark::State& state)
{
    const Ntwk_CommandPtr command =
        MakeMessage(static_cast<int>(state.range(0)), kSizes[state.range(1)]);
    const auto format = static_cast<int32_t>(state.range(2));
    const std::string bytes = Gather(*command->StreamOut(nullptr, format, 0));
    for (auto _ : state) {
        Ntwk_Command received(Ntwk_Command::eCmd_Unknown);
        if (received.StreamIn(bytes.data(), bytes.size(), INT64_MIN) != command->GetCommand())
            state.SkipWithError("message did not read back");
        benchmark::DoNotOptimize(received.GetData().get());
    }
    Label(state, bytes.size(), kFormats[format]);
}

void RapidjsonParse(benchmark::State& state)
{
    const Ntwk_CommandPtr command =
        MakeMessage(static_cast<int>(state.range(0)), kSizes[state.range(1)]);
    const std::string text = ObjectText(*command);
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.c_str(), text.size());
        if (document.HasParseError())
            state.SkipWithError("parse error");
        benchmark::DoNotOptimize(document);
    }
    Label(state, text.size(), "rapidjson");
}

void RapidjsonWrite(benchmark::State& state)
{
    const Ntwk_CommandPtr command =
        MakeMessage(static_cast<int>(state.range(0)), kSizes[state.range(1)]);
    const std::string text = ObjectText(*command);
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        document.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
    Label(state, text.size(), "rapidjson");
}

void MessageArgs(benchmark::internal::Benchmark* bench)
{
    for (int kind = 0; kind < 3; ++kind)
        for (int size = 0; size < 3; ++size)
            for (int format = 0; format < 3; ++format)
                bench->Args({kind, size, format});
}

void BaselineArgs(benchmark::internal::Benchmark* bench)
{
    for (int kind = 0; kind < 3; ++kind)
        for (int size = 0; size < 3; ++size)
            bench->Args({kind, size});
}

} // namespace

BENCHMARK(CommandWrite)->Apply(MessageArgs);
BENCHMARK(RapidjsonWrite)->Apply(BaselineArgs);
BENCHMARK(CommandRead)->Apply(MessageArgs);
BENCHMARK(RapidjsonParse)->Apply(BaselineArgs);
