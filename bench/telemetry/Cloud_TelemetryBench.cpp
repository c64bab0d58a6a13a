// The analytics client's per-event cost (queue a track message, build the
// 33-message request body, write it compact) against building the same
// messages with rapidjson's Writer alone; the cloud-log masking against the
// two std::regex replacements it stands for.

#include "foundation/ZovVar.h"
#include "telemetry/Cloud_Analytics.h"
#include "telemetry/Cloud_Logs.h"

#include <benchmark/benchmark.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <regex>
#include <string>

namespace {

// Both batch benchmarks loop on this and count iterations times 33 as items, so their rates are
// per message and stay comparable if it changes.
constexpr int kBatch = 33;

// Every pass has to end with an empty queue. Otherwise the client would gain 33 messages a pass,
// 330 after ten, and the later passes would time a different load. The sends and switches that
// empty it sit inside the timed loop, so the per-message figure includes them.
void BM_AnalyticsBatchOf33(benchmark::State& state)
{
    auto shared = std::make_shared<Cloud_Analytics>();
    Cloud_Analytics& client = *shared;
    ZovJsonDocument fields;
    static_cast<void>(ZovVar::ParseJSON(fields, R"({"userId": "u-1"})"));
    // A base URL without a host: no watcher, no timer, no identifier file.
    client.SetCredentials("Zov_Vadazid", "nohost", "key", fields);
    ZovJsonDocument props;
    static_cast<void>(ZovVar::ParseJSON(props, R"({"plugin_id": "kelto_comp", "num_instances": 3,
        "daw_name": "Live", "format": "vst3"})"));
    client.SetUserAboutToBeKnownCheck([] { return false; });
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            client.SendTrackMessage("Loaded Plugin", props, "2026-01-01T00:00:00.000Z");
        const ZovJsonDocumentPtr body = client.BuildBatchDocument(0, kBatch);
        benchmark::DoNotOptimize(ZovVar::ToJSONString(*body));
        client.SendBatchMessage(0, true); // without an HTTP client: keeps them
        client.SetProductAnalyticsEnabled(false);
        client.SendBatchMessage(0, true); // discards
        // Switched back on so that the next pass can queue its messages again.
        client.SetProductAnalyticsEnabled(true);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_AnalyticsBatchOf33);

// Writes straight into the text buffer with no document tree in between. The property names and
// values repeat those the client benchmark parses into props, so change both together.
void BM_RapidjsonWriterBatchOf33(benchmark::State& state)
{
    for (auto _ : state) {
        // Buffer and writer are new each pass: a Writer takes one root value, and a kept buffer
        // would go on growing. Their allocations are therefore part of the time.
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        writer.StartObject();
        writer.Key("batch");
        writer.StartArray();
        for (int i = 0; i < kBatch; ++i) {
            writer.StartObject();
            writer.Key("type");
            writer.String("track");
            writer.Key("event");
            writer.String("Loaded Plugin");
            writer.Key("timestamp");
            writer.String("2026-01-01T00:00:00.000Z");
            writer.Key("properties");
            writer.StartObject();
            writer.Key("plugin_id");
            writer.String("kelto_comp");
            writer.Key("num_instances");
            writer.Int(3);
            writer.Key("daw_name");
            writer.String("Live");
            writer.Key("format");
            writer.String("vst3");
            writer.EndObject();
            writer.Key("anonymousId");
            writer.String("5d0c8e3a-1b2c-4d5e-8f90-0123456789ab");
            writer.EndObject();
        }
        writer.EndArray();
        writer.EndObject();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_RapidjsonWriterBatchOf33);

// The opening text is 90 characters and holds one identifier after a slash and one in quotes; a
// size below 89 would cut into the second. For 100, one 34-character filler makes 124, which is
// then trimmed.
std::string Line(size_t size)
{
    std::string line = "GET /v1/items/0123456789abcdef0123456789abcdef?x=1 id: "
                       "\"0123456789abcdef0123456789abcdef\" ";
    while (line.size() < size)
        line += "some ordinary words of a log line ";
    line.resize(size);
    return line;
}

void BM_MaskIdentifiers(benchmark::State& state)
{
    const std::string line = Line(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Cloud_Logs::MaskIdentifiers(line));
    // Counts input bytes, not the shorter masked output.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MaskIdentifiers)->Arg(100)->Arg(4096);

void BM_MaskWithRegex(benchmark::State& state)
{
    const std::string line = Line(static_cast<size_t>(state.range(0)));
    // Static, so the patterns are compiled once, ahead of the timed loop.
    static const std::regex slash("/[0-9a-f]{32}");
    static const std::regex quoted(": \"[0-9a-f]{32}\"");
    // The inner replacement's result feeds the outer one. Each shortens the line by 27 characters,
    // so 100 become 46.
    for (auto _ : state)
        benchmark::DoNotOptimize(
            std::regex_replace(std::regex_replace(line, slash, "/<uid>"), quoted, ": \"<uid>\""));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MaskWithRegex)->Arg(100)->Arg(4096);

} // namespace
