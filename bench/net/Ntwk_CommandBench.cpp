// Reading and writing protocol messages (a get, a set and an update of about
// 200 B, 4 KB and 256 KB) in each framing: text (0), JSON frame (1) and
// UBJSON frame (2); against plain rapidjson parsing and writing the same
// message's object form in the same run.
//
// Writes are of fresh messages, each written once as a reply is: written
// again, a message hands out what it kept of its first write (a get its
// encoded query), which no reply meets. Both sides write batches, timed by
// hand around the writes only, so that making the fresh messages is not
// counted.

#include "net/Ntwk_Command.h"

#include "../ProcessCpu.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Messages written per timed batch.
constexpr int kBatch = 32;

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

// A message like `prototype` that has never been written: its URL read
// back from text (as a request's is), its payload copied.
Ntwk_CommandPtr FreshCopy(const Ntwk_Command& prototype, const std::string& urlText)
{
    const Ntwk_URL url(urlText, true);
    if (prototype.GetCommand() == Ntwk_Command::eCmd_Get)
        return std::make_shared<Ntwk_GetCommand>(url);
    const ZovJsonValue& data = prototype.GetDataRoot();
    if (prototype.GetCommand() == Ntwk_Command::eCmd_Set)
        return std::make_shared<Ntwk_SetCommand>(url, data);
    return std::make_shared<Ntwk_UpdateCommand>(url, data);
}

void CommandWrite(benchmark::State& state)
{
    const Ntwk_CommandPtr prototype =
        MakeMessage(static_cast<int>(state.range(0)), kSizes[state.range(1)]);
    const std::string urlText = prototype->GetURL().ToString();
    const auto format = static_cast<int32_t>(state.range(2));
    std::size_t bytes = 0;
    int64_t cpuNs = 0;
    std::vector<Ntwk_CommandPtr> batch(kBatch);
    for (auto _ : state) {
        for (auto& command : batch)
            command = FreshCopy(*prototype, urlText);
        const int64_t cpu = benchcpu::ProcessCpuNs();
        const auto start = Clock::now();
        for (const auto& command : batch) {
            const Ntwk_StreamPtr stream = command->StreamOut(nullptr, format, 0);
            bytes = stream->GetLength();
            benchmark::DoNotOptimize(stream.get());
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        cpuNs += benchcpu::ProcessCpuNs() - cpu;
    }
    benchcpu::ReportCpuPerOperation(state, cpuNs, state.iterations() * kBatch);
    Label(state, bytes, kFormats[format]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBatch * bytes));
}

void CommandRead(benchmark::State& state)
{
    const Ntwk_CommandPtr command =
        MakeMessage(static_cast<int>(state.range(0)), kSizes[state.range(1)]);
    const auto format = static_cast<int32_t>(state.range(2));
    const std::string bytes = Gather(*command->StreamOut(nullptr, format, 0));
    const benchcpu::ProcessCpuMeter cpu;
    for (auto _ : state) {
        Ntwk_Command received(Ntwk_Command::eCmd_Unknown);
        if (received.StreamIn(bytes.data(), bytes.size(), INT64_MIN) != command->GetCommand())
            state.SkipWithError("message did not read back");
        benchmark::DoNotOptimize(received.GetData().get());
    }
    cpu.Report(state, state.iterations());
    Label(state, bytes.size(), kFormats[format]);
}

void RapidjsonParse(benchmark::State& state)
{
    const Ntwk_CommandPtr command =
        MakeMessage(static_cast<int>(state.range(0)), kSizes[state.range(1)]);
    const std::string text = ObjectText(*command);
    const benchcpu::ProcessCpuMeter cpu;
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.c_str(), text.size());
        if (document.HasParseError())
            state.SkipWithError("parse error");
        benchmark::DoNotOptimize(document);
    }
    cpu.Report(state, state.iterations());
    Label(state, text.size(), "rapidjson");
}

void RapidjsonWrite(benchmark::State& state)
{
    const Ntwk_CommandPtr command =
        MakeMessage(static_cast<int>(state.range(0)), kSizes[state.range(1)]);
    const std::string text = ObjectText(*command);
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    int64_t cpuNs = 0;
    for (auto _ : state) {
        const int64_t cpu = benchcpu::ProcessCpuNs();
        const auto start = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
            document.Accept(writer);
            benchmark::DoNotOptimize(buffer.GetString());
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        cpuNs += benchcpu::ProcessCpuNs() - cpu;
    }
    benchcpu::ReportCpuPerOperation(state, cpuNs, state.iterations() * kBatch);
    Label(state, text.size(), "rapidjson");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBatch * text.size()));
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

BENCHMARK(CommandWrite)->Apply(MessageArgs)->UseManualTime();
BENCHMARK(RapidjsonWrite)->Apply(BaselineArgs)->UseManualTime();
BENCHMARK(CommandRead)->Apply(MessageArgs);
BENCHMARK(RapidjsonParse)->Apply(BaselineArgs);
