// Collecting a paged catalogue (4 000 records of about 512 bytes, 40 pages of
// 100, about 2 MB) through the request layer from an in-process stand-in of
// the account's HTTP requests, against one rapidjson parse of the same bytes
// in one text. The stand-in parses each page as the HTTP client does and
// answers at once, so the figure is the layer's own cost: parsing, copying
// into the collected array, reading the Link header and the next URL.

#include "runtime/dispatch/ZovDispatch.h"
#include "webapi/Auth_CloudLink.h"
#include "webapi/Auth_Network.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kPages = 40;
constexpr int kPerPage = 100;

// Comes to exactly 512 bytes for any record number used here: the text up to the description's
// opening quote is padded to 510, and the closing quote and brace add two. The padding absorbs the
// extra digits of record 3999 over record 7.
std::string Record(int i)
{
    const std::string n = std::to_string(i);
    std::string text = R"({"id":)" + n + R"(,"name":"Plug-in )" + n + R"(","version":"4.2.)" + n +
                       R"(","platform":"mac","created_at":"2026-01-01T00:00:00Z","url":)" +
                       R"("https://downloads.example.com/plugins/)" + n + R"(/installer.pkg")" +
                       R"(,"description":")";
    if (text.size() < 510)
        text.append(510 - text.size(), 'x');
    return text + "\"}";
}

// Built on first use and then shared. Page p holds records p * 100 to p * 100 + 99, so the last,
// at index 39, ends with record 3999.
const std::vector<std::string>& Pages()
{
    static const std::vector<std::string> pages = [] {
        std::vector<std::string> out;
        for (int p = 0; p < kPages; ++p) {
            std::string text = "[";
            for (int i = 0; i < kPerPage; ++i)
                text += (i ? "," : "") + Record(p * kPerPage + i);
            out.push_back(text + "]");
        }
        return out;
    }();
    return pages;
}

const std::string& Whole()
{
    static const std::string whole = [] {
        std::string text = "[";
        // Each page loses its own brackets, and a comma goes in front unless text is still the
        // lone opening bracket. The result is one array of 4000 * 512 + 3999 commas + 2 brackets =
        // 2052001 bytes.
        for (const std::string& page : Pages())
            text += (text.size() > 1 ? "," : "") + page.substr(1, page.size() - 2);
        return text + "]";
    }();
    return whole;
}

class StandInLink : public Auth_CloudLink {
public:
    std::string GetAPI2BaseURL() override { return "https://api2.example.test"; }
    HTTP_OptionsPtr GetHTTPOptions() override { return std::make_shared<HTTP_Options>(); }
    HTTP_OptionsPtr CreateSignedOutHTTPOptions() override
    {
        return std::make_shared<HTTP_Options>();
    }
    std::shared_ptr<IHTTP_Client> GetHTTPClient() override { return nullptr; }
    // Runs done before it returns, on the caller's thread. The options must already carry a header
    // block, since the reply's headers are written into it.
    uint32_t HTTPRequestVarReauth(IHTTP_Client::EHTTPType, const std::string& url, ReplyFn done,
                                  HTTP_OptionsPtr options) override
    {
        const int page = PageOf(url);
        std::string headers = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
        // Pages count from 1 here: 1 to 39 name their successor, and page 40 has no Link header,
        // which marks the end.
        if (page < kPages)
            headers += "Link: <https://api2.example.test/plugins?page=" + std::to_string(page + 1) +
                       "&per_page=100>; rel=\"next\"\r\n";
        headers += "\r\n";
        auto& block = *options->mResponseHeaders;
        // The headers are appended, so the size before growing is the offset of the copy. Data()
        // is asked for after Resize, as growing may move the storage.
        const uint64_t size = block.Size();
        block.Resize(static_cast<size_t>(size + headers.size()));
        std::memcpy(block.Data() + size, headers.data(), headers.size());
        block.SetSize(size + headers.size());
        auto reply = std::make_shared<ZovJsonDocument>();
        reply->Parse(Pages()[static_cast<size_t>(page - 1)].c_str());
        done(200, "", reply);
        return 1;
    }

private:
    // The character before page= is part of the search, so per_page=100 is not taken for a page
    // number. Both marks are six characters long, hence the + 6, and atoi stops at the next &:
    // ?page=2&per_page=100 gives 2. The benchmark's first URL has neither mark and gives 1.
    static int PageOf(const std::string& url)
    {
        const size_t mark = url.find("?page=");
        const size_t amp = url.find("&page=");
        const size_t at = mark != std::string::npos ? mark : amp;
        return at == std::string::npos ? 1 : std::atoi(url.c_str() + at + 6);
    }
};

void BM_CollectPagedCatalogue(benchmark::State& state)
{
    const auto dispatch = ZovDispatch::CreateInstance();
    Auth_CloudLink::SetCurrent(std::make_shared<StandInLink>());
    // Builds the page texts ahead of the loop, so the first iteration is not charged for them.
    Pages();
    size_t count = 0;
    for (auto _ : state) {
        const auto url = std::make_shared<Auth_URL>("https://api2.example.test/plugins");
        url->AddParameter("per_page", "100");
        Auth_Network::Current().GetAPI2Data(
            url, [&count](ZovJsonDocumentPtr reply, Auth_Error) { count = reply->Size(); },
            Auth_Network::GetArrayData());
    }
    // Each reply overwrites count, so this checks the last collection: 40 * 100 = 4000 records in
    // one array.
    if (count != kPages * kPerPage)
        state.SkipWithError("incomplete catalogue");
    // Counts the joined text's bytes, as the whole-text parses do, so the throughputs share one
    // base.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Whole().size()));
    Auth_CloudLink::SetCurrent(nullptr);
    ZovDispatch::DeleteInstance();
}
BENCHMARK(BM_CollectPagedCatalogue)->Unit(benchmark::kMillisecond);

void BM_RapidjsonParseWhole(benchmark::State& state)
{
    const std::string& text = Whole();
    // The document is made and destroyed inside the loop, so allocating and freeing its values is
    // timed too.
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.c_str(), text.size());
        benchmark::DoNotOptimize(document.Size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RapidjsonParseWhole)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// The document model's own parse of the same text, for reading the two
// figures above apart.
void BM_DocumentParseWhole(benchmark::State& state)
{
    const std::string& text = Whole();
    for (auto _ : state) {
        ZovJsonDocument document;
        document.Parse(text.c_str(), text.size());
        benchmark::DoNotOptimize(document.Size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DocumentParseWhole)->Unit(benchmark::kMillisecond);

} // namespace
