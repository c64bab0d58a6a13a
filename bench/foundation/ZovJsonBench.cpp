// Parse and write speed of the JSON document model against plain rapidjson
// on the same texts in the same run: a small message (about 200 bytes), a
// 4 KB message and a catalogue-sized document (about 2 MB).

#include "foundation/json/ZovJsonDocument.h"
#include "foundation/json/ZovJsonWriter.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

namespace {

// Generates JSON texts of three sizes and times both libraries on them. Each benchmark picks its
// text by the index in its argument, through Text, and ends with SetLabel, which looks up the same
// index so that the byte rate belongs to the text just used. The parse benchmarks build a document
// in every iteration, while the write benchmarks parse once before the loop and time only the
// output. Record contents depend on nothing but the record number, so both libraries get identical
// bytes in every run.
std::string PluginRecord(int i)
{
    const std::string id = std::to_string(i);
    return R"({"id":)" + id + R"(,"name":"Plug-in number )" + id +
           R"(","family":"dynamics","version":"4.)" + std::to_string(i % 17) + R"(.2","price":)" +
           std::to_string(49.5 + i % 300) + R"(,"owned":)" + (i % 3 ? "true" : "false") +
           R"(,"formats":["VST3","AU","AAX"],"size":)" + std::to_string(1048576 + i * 37) +
           R"(,"url":"https://downloads.example.com/plugins/)" + id +
           R"(/installer.pkg","tags":["eq","mix",")" + id + R"("],"rating":{"avg":4.25,"count":)" +
           id + "}}";
}

// Whole records are added until the target is reached, so the text overshoots it: for 4096 the
// loop stops at 4096 bytes or more, and the three closing brackets make at least 4099. The comma
// goes before each record but the first, which leaves none trailing.
std::string Catalogue(size_t targetBytes)
{
    std::string text = R"({"catalogue":{"updated":"2024-05-01T10:00:00Z","plugins":[)";
    for (int i = 0; text.size() < targetBytes; ++i)
        text += (i ? "," : "") + PluginRecord(i);
    return text + "]}}";
}

// The first call builds all three texts, whichever index it asks for. The benchmarks call this
// before their loops, so that work is not timed. The texts are static, so the returned references
// stay valid between benchmarks.
const std::string& Text(int which)
{
    static const std::string sSmall =
        R"({"jsonrpc":"2.0","id":1742,"method":"get_status","params":{"session":)"
        R"("c3a1f2e4-9b7d-4e2a-8f1c-2d3e4f5a6b7c","verbose":true,"fields":["state",)"
        R"("progress","errors"],"timeout":30000,"retry":2.5}})";
    static const std::string sMedium = Catalogue(4096);
    static const std::string sLarge = Catalogue(2 * 1024 * 1024);
    switch (which) {
    case 0:
        return sSmall;
    case 1:
        return sMedium;
    default:
        return sLarge;
    }
}

// Call this after the timed loop, when iterations() holds the final count.
void SetLabel(benchmark::State& state)
{
    const std::string& text = Text(static_cast<int>(state.range(0)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetLabel(std::to_string(text.size()) + " bytes");
}

void ModelParse(benchmark::State& state)
{
    const std::string& text = Text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Constructing and destroying the document are part of the measured time, as in
        // RapidjsonParse.
        ZovJsonDocument doc;
        doc.Parse(text.c_str());
        if (doc.HasParseError())
            state.SkipWithError("parse error");
        benchmark::DoNotOptimize(doc);
    }
    SetLabel(state);
}

void RapidjsonParse(benchmark::State& state)
{
    const std::string& text = Text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        rapidjson::Document doc;
        doc.Parse(text.c_str());
        if (doc.HasParseError())
            state.SkipWithError("parse error");
        benchmark::DoNotOptimize(doc);
    }
    SetLabel(state);
}

void ModelWrite(benchmark::State& state)
{
    const std::string& text = Text(static_cast<int>(state.range(0)));
    ZovJsonDocument doc;
    doc.Parse(text.c_str());
    for (auto _ : state) {
        // A fresh buffer each time means that its growth from empty is measured along with the
        // writing.
        rapidjson::StringBuffer buffer;
        ZovJson::Writer<rapidjson::StringBuffer> writer(buffer);
        doc.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
    SetLabel(state);
}

void RapidjsonWrite(benchmark::State& state)
{
    const std::string& text = Text(static_cast<int>(state.range(0)));
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        doc.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
    SetLabel(state);
}

// The system's own text entry point (buffer with 16 KB room, copied out).
void ModelWriteString(benchmark::State& state)
{
    const std::string& text = Text(static_cast<int>(state.range(0)));
    ZovJsonDocument doc;
    doc.Parse(text.c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(ZovJson::WriteString(doc, false));
    SetLabel(state);
}

} // namespace

// DenseRange includes both ends, giving 0, 1 and 2. A higher index would only repeat the large
// text, the default case in Text.
BENCHMARK(ModelParse)->DenseRange(0, 2);
BENCHMARK(RapidjsonParse)->DenseRange(0, 2);
BENCHMARK(ModelWrite)->DenseRange(0, 2);
BENCHMARK(RapidjsonWrite)->DenseRange(0, 2);
BENCHMARK(ModelWriteString)->DenseRange(0, 2);
