// fake_web_api: a stand-in for the maker's web API, for tests and benchmarks
// of the HTTP client. Serves plain HTTP and, given a certificate, HTTPS, each
// on a port of its own picked by the system, on 127.0.0.1 and ::1. It names
// both ports on its first line:
//
//     listening http=PORT https=PORT
//
// (https=0 without a certificate). Any host name is answered, so that tests
// use names under .localhost. Every request is written to the request log
// (--log FILE) as one JSON line: method, host, path, query, headers,
// body_size, sha256 and, for the upload routes, the body itself.
//
// Routes (any method; HEAD gets the headers alone):
//   /bytes/N            N bytes of a fixed pattern; a Range header gives 206
//   /status/N           status N with a small JSON body
//   /redirect/N         302 to the relative /redirect/N-1; /redirect/0 is 200
//   /stall?after=N      headers and N bytes of a longer body, then nothing
//   /headers[?lower=1]  the request headers as JSON; lower=1 writes the
//                       response header names in lower case; always adds
//                       X-Foo-Content-Length: 999999
//   /upload             the body's method, size and SHA-256 as JSON
//   /json /empty /text  a JSON body, an empty body, a non-JSON body
//   /cookie/set?N=V     Set-Cookie: N=V
//   /cookie/echo        the request's Cookie header as the body
//   /close              closes the connection without an answer
//   POST /user/tokens   the account sign-in: 200 with a fresh "auth_token"
//                       ("fake-token-N") and "expires_in" 3600; the body is
//                       kept in the log
//   GET /user           the user record {"id": 4242, "role_id": 3} with an
//                       Authorization header, else 401
//   /api/P/events       the crash intake: 201 with {"id": ...}; a project P
//                       that is a status 400 to 599 answers with it instead
//   POST /batch /identify  analytics collector: 200 {"success":true}, body logged
//   POST /<key>?ddsource=  cloud-log intake (also ?ddtags=..&): 202 {}, body logged
//   anything else       404 with a JSON body
//
// Web API routes (RouteWebApi):
//   /apps /plugins /user/apps /user/plugins /user/devices
//                       generated records {id, name, version, platform,
//                       created_at}, `total` of them (default 250), paged by
//                       page (default 1) and per_page (default 100) with a
//                       Link header naming the next, last and prev pages
//                       (written "link" with lower=1)
//   /_script?path=P&statuses=503,503
//                       the next requests to P are answered with these
//                       statuses, in order, each with an error body
//   /error/N            status N with an error body {code, message, errors}
//   GET /customer       the customer record {"id": 1, "enrichment": {...}}
//   /customer /customer/recover_password
//                       the account proxy: POST of a JSON body with "email"
//                       gives 201 (200 for the recovery), without one 422
//   /public/catalog.json
//                       a public JSON document
//   /unsized/N          N pattern bytes without Content-Length, paced 64 KiB a
//                       millisecond, then the connection closes; a log line
//                       {"method": "SENT", "path", "sent_bytes"} tells how
//                       many went out before the client stopped reading
//   /trickle/N?rate=R   N pattern bytes (Content-Length N) at R bytes a second
//                       (default 20), in pieces of R/10 bytes at least one
//   /nested?depth=N&total=T
//                       a page of T records (default 3) of the list routes'
//                       shape whose second record holds an array nested N
//                       deep in its "extra" member
//   /records?ids=I,I&names=N,N
//                       a page of records with these id texts (written as
//                       they stand: 18446744073709551616, -1, null, "7")
//                       and percent-decoded names, the other members as
//                       the list routes write them
//   /plugins/<id>/versions /apps/<id>/versions /apps/<id>/versions/<vid>
//   /plugins/<id>/versions/<vid>/components /files/...
//                       the version table loaded by POST /_fake/versions
//                       (RouteVersionTable): lists filtered by version,
//                       repeated phase, platform (all: any), ordered by
//                       order_by version or created_at and order_as, paged
//                       as above; components filtered by match_by
//                       member:value; files (any host) with a body, a size
//                       (pattern bytes) or a path (a file the test wrote),
//                       each with ranges as /bytes/N has them, and an
//                       optional "faults" list used one per GET, in order:
//                       {"status":N}, {"short":true} (a 206 one byte
//                       short), {"whole":true} (200 and the whole body to a
//                       ranged request), {"cut":N} (the body cut off after N
//                       bytes), {"total":N} (served as if N bytes long),
//                       {"rate":N} (N bytes a second, a written file's
//                       bytes as the pattern's), {"shift":N} (a
//                       206 of the asked length from N bytes further on,
//                       its Content-Range naming those bytes),
//                       {"etag":TEXT} (this reply's ETag), {"ok":true}.
//                       An entry's "etag" is sent as the ETag of its
//                       replies; a ranged request whose If-Range names
//                       another gets the whole body
//   /_fake/catalogue /plugins /user/plugins /public/...
//                       the plug-in catalogue of a fixture folder (RouteCatalogue)
//   /apps /user/apps    the app catalogue of the same folder (RouteAppCatalogue)
//
// Scripted replies: POST /_fake/script?route=PATH&status=N[&delay_ms=M] with
// the reply body as its body queues one reply for PATH (any method, any
// host); the queued replies of a path are used first, in order, before its
// route answers again. POST /_fake/reset drops every queued reply. Neither
// is written to the log. Every log line carries "ms", the milliseconds since
// the fake started, and "in_flight", the requests being answered at that
// moment (this one included).
//
// Stops on SIGINT and SIGTERM.

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <openssl/evp.h>
#include <poll.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr uint64_t kBodyLimit = 64ull << 20;
constexpr size_t kKeptBody = 1 << 20;

std::mutex gLogMutex;
std::ofstream gLog;
const std::chrono::steady_clock::time_point gStart = std::chrono::steady_clock::now();

// Replies queued by the tests, per path.
struct ScriptedReply {
    int status = 200;
    std::string body;
    int delayMs = 0;
};
std::mutex gScriptMutex;
std::map<std::string, std::deque<ScriptedReply>> gScripts;
std::atomic<int> gTokenCount{0};

// The pattern every /bytes body is cut from: byte i is 'A' + i % 26.
const std::string& Pattern()
{
    static const std::string pattern = [] {
        std::string text(26 * 10082, '\0'); // about 256 KiB, a whole number of cycles
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char>('A' + i % 26);
        return text;
    }();
    return pattern;
}

std::string JsonEscape(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

std::string Sha256(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char buffer[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(buffer, sizeof(buffer), "%02x", digest[i]);
        hex += buffer;
    }
    return hex;
}

std::string QueryValue(const std::string& query, const std::string& name)
{
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string field = query.substr(start, end - start);
        const size_t equals = field.find('=');
        if (field.substr(0, equals) == name)
            return equals == std::string::npos ? "" : field.substr(equals + 1);
        start = end + 1;
    }
    return "";
}

uint64_t ToNumber(const std::string& text, uint64_t fallback)
{
    if (text.empty() || text.size() > 19 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return fallback;
    return std::stoull(text);
}

struct Answer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // A body cut from the pattern instead of `body`.
    bool pattern = false;
    uint64_t patternOffset = 0;
    uint64_t patternLength = 0;
    // Body length announced when it differs from what is sent (stall).
    int64_t announced = -1;
    bool stall = false;
    bool close = false;
    bool lowerNames = false;
    // No Content-Length: the body ends when the connection closes.
    bool unsized = false;
    // Bytes a second of a paced pattern body; 0: as fast as it goes.
    uint64_t rate = 0;
    // The connection closes once the body sent so far is out (a cut body).
    bool cut = false;
};

std::atomic<int> gInFlight{0};

// Handles the control routes; false for any other request.
bool Control(const http::request<http::string_body>& request, const std::string& path,
             const std::string& query, Answer& a)
{
    if (path == "/_fake/reset") {
        std::lock_guard lock(gScriptMutex);
        gScripts.clear();
        a.body = "ok";
        return true;
    }
    if (path != "/_fake/script")
        return false;
    ScriptedReply reply;
    reply.status = static_cast<int>(ToNumber(QueryValue(query, "status"), 200));
    reply.delayMs = static_cast<int>(ToNumber(QueryValue(query, "delay_ms"), 0));
    reply.body = request.body();
    std::lock_guard lock(gScriptMutex);
    gScripts[QueryValue(query, "route")].push_back(std::move(reply));
    a.body = "ok";
    return true;
}

// The next scripted reply of a path, when one is queued.
bool Scripted(const std::string& path, Answer& a)
{
    ScriptedReply reply;
    {
        std::lock_guard lock(gScriptMutex);
        const auto found = gScripts.find(path);
        if (found == gScripts.end() || found->second.empty())
            return false;
        reply = std::move(found->second.front());
        found->second.pop_front();
    }
    if (reply.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
    a.status = reply.status >= 100 && reply.status <= 999 ? reply.status : 500;
    a.headers.emplace_back("Content-Type", "application/json");
    a.body = std::move(reply.body);
    return true;
}

const char* Reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 401:
        return "Unauthorized";
    case 416:
        return "Range Not Satisfiable";
    case 426:
        return "Upgrade Required";
    case 503:
        return "Service Unavailable";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

void LogRequest(const http::request<http::string_body>& request, const std::string& path,
                const std::string& query, bool keepBody)
{
    std::string line = "{\"method\":\"" + JsonEscape(std::string(request.method_string())) +
                       "\",\"host\":\"" + JsonEscape(std::string(request[http::field::host])) +
                       "\",\"path\":\"" + JsonEscape(path) + "\",\"query\":\"" + JsonEscape(query) +
                       "\",\"headers\":{";
    bool first = true;
    for (const auto& field : request) {
        if (!first)
            line += ",";
        first = false;
        line += "\"" + JsonEscape(std::string(field.name_string())) + "\":\"" +
                JsonEscape(std::string(field.value())) + "\"";
    }
    const std::string& body = request.body();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - gStart)
                        .count();
    line += "},\"body_size\":" + std::to_string(body.size()) + ",\"sha256\":\"" + Sha256(body) +
            "\",\"ms\":" + std::to_string(ms) +
            ",\"in_flight\":" + std::to_string(gInFlight.load());
    if (keepBody && body.size() <= kKeptBody)
        line += ",\"body\":\"" + JsonEscape(body) + "\"";
    line += "}\n";
    std::lock_guard lock(gLogMutex);
    if (gLog.is_open()) {
        gLog << line;
        gLog.flush();
    }
}

bool IsCrashIntake(const std::string& path)
{
    static const std::string kTail = "/events";
    return path.rfind("/api/", 0) == 0 && path.size() > 5 + kTail.size() &&
           path.compare(path.size() - kTail.size(), kTail.size(), kTail) == 0;
}

std::mutex gStatusScriptMutex;
std::map<std::string, std::deque<int>> gStatusScripts;

std::string ErrorBody(int status, const std::string& code, const std::string& message)
{
    return "{\"code\":\"" + JsonEscape(code) + "\",\"message\":\"" + JsonEscape(message) +
           "\",\"status\":" + std::to_string(status) + ",\"errors\":[{\"code\":\"" +
           JsonEscape(code) + "\",\"message\":\"" + JsonEscape(message) + "\"}]}";
}

std::string PageLink(const std::string& path, const std::string& query, uint64_t page,
                     uint64_t perPage, const char* rel)
{
    std::string link =
        "<" + path + "?page=" + std::to_string(page) + "&per_page=" + std::to_string(perPage);
    const std::string total = QueryValue(query, "total");
    if (!total.empty())
        link += "&total=" + total;
    if (QueryValue(query, "lower") == "1")
        link += "&lower=1";
    return link + ">; rel=\"" + rel + "\"";
}

// A body of unknown length for the fetches' size limit (see the route list).
bool RouteUnsized(const std::string& path, Answer& a)
{
    if (path.rfind("/unsized/", 0) != 0)
        return false;
    a.pattern = true;
    a.patternLength = ToNumber(path.substr(9), 0);
    a.unsized = true;
    a.headers.emplace_back("Content-Type", "text/plain");
    return true;
}

void LogSent(const std::string& path, uint64_t sent)
{
    std::lock_guard lock(gLogMutex);
    if (gLog.is_open()) {
        gLog << "{\"method\":\"SENT\",\"path\":\"" << JsonEscape(path)
             << "\",\"sent_bytes\":" << sent << "}\n";
        gLog.flush();
    }
}

// ---- The version table (RouteVersionTable). Loaded by
// POST /_fake/versions with a JSON body
//     {"per_page": N, "plugins": {"<id>": [record...]}, "apps": {...},
//      "files": {"/files/...": {"body": TEXT} or {"size": N}}}
// that replaces the table. A record is served as it is without its
// "components", which /plugins/<id>/versions/<vid>/components lists.
std::mutex gVersionMutex;
rapidjson::Document gVersionTable;

std::string PercentDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Every value of a repeated query parameter, decoded.
std::vector<std::string> QueryValues(const std::string& query, const std::string& name)
{
    std::vector<std::string> values;
    for (size_t start = 0; start < query.size();) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string field = query.substr(start, end - start);
        const size_t equals = field.find('=');
        if (PercentDecode(field.substr(0, equals)) == name)
            values.push_back(equals == std::string::npos ? ""
                                                         : PercentDecode(field.substr(equals + 1)));
        start = end + 1;
    }
    return values;
}

std::string Member(const rapidjson::Value& record, const char* name)
{
    if (!record.IsObject())
        return "";
    const auto found = record.FindMember(name);
    return found != record.MemberEnd() && found->value.IsString() ? found->value.GetString() : "";
}

// Dotted versions, part by part; missing parts count as 0.
int CompareDotted(const std::string& a, const std::string& b)
{
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() || j < b.size()) {
        const uint64_t x = std::strtoull(a.c_str() + std::min(i, a.size()), nullptr, 10);
        const uint64_t y = std::strtoull(b.c_str() + std::min(j, b.size()), nullptr, 10);
        if (x != y)
            return x < y ? -1 : 1;
        i = std::min(a.find('.', i), a.size()) + 1;
        j = std::min(b.find('.', j), b.size()) + 1;
    }
    return 0;
}

std::string Write(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}

// Page `page` of `records` as the JSON body, with the Link header.
// The page a query asks for: its size (per_page, else the version table's,
// else 100) and number (from 1).
struct PageOf {
    explicit PageOf(const std::string& query)
    {
        perPage = ToNumber(QueryValue(query, "per_page"), 0);
        if (perPage == 0 && gVersionTable.HasMember("per_page") &&
            gVersionTable["per_page"].IsUint64())
            perPage = gVersionTable["per_page"].GetUint64();
        if (perPage == 0)
            perPage = 100;
        page = std::max<uint64_t>(1, ToNumber(QueryValue(query, "page"), 1));
    }
    uint64_t First() const { return (page - 1) * perPage; }
    uint64_t End(size_t count) const { return std::min<uint64_t>(count, page * perPage); }

    uint64_t perPage = 100;
    uint64_t page = 1;
};

void AnswerPage(const std::string& path, const std::string& query,
                const std::vector<const rapidjson::Value*>& records, bool dropComponents, Answer& a)
{
    const PageOf asked(query);
    const uint64_t perPage = asked.perPage;
    const uint64_t page = asked.page;
    const uint64_t last = std::max<uint64_t>(1, (records.size() + perPage - 1) / perPage);
    rapidjson::Document out(rapidjson::kArrayType);
    for (uint64_t i = asked.First(); i < asked.End(records.size()); ++i) {
        rapidjson::Value copy(*records[i], out.GetAllocator());
        if (dropComponents && copy.IsObject())
            copy.RemoveMember("components");
        out.PushBack(copy, out.GetAllocator());
    }
    a.status = 200;
    a.headers.emplace_back("Content-Type", "application/json");
    a.body = Write(out);
    // next (when there is one), last, prev (after the first page)
    std::vector<std::string> links;
    if (page < last)
        links.push_back(PageLink(path, query, page + 1, perPage, "next"));
    links.push_back(PageLink(path, query, last, perPage, "last"));
    if (page > 1)
        links.push_back(PageLink(path, query, page - 1, perPage, "prev"));
    std::string header = links[0];
    for (size_t i = 1; i < links.size(); ++i)
        header += ", " + links[i];
    a.headers.emplace_back("Link", header);
}

// The records of /plugins/<id>/versions or /apps/<id>/versions that the
// query's version, phase and platform parameters keep, in its order_by and
// order_as order (version and desc unless told).
std::vector<const rapidjson::Value*> FilterVersions(const rapidjson::Value& list,
                                                    const std::string& query)
{
    const auto versions = QueryValues(query, "version");
    const auto phases = QueryValues(query, "phase");
    const auto platforms = QueryValues(query, "platform");
    const bool allPlatforms =
        std::find(platforms.begin(), platforms.end(), "all") != platforms.end();
    auto keeps = [](const std::vector<std::string>& wanted, const std::string& value) {
        return wanted.empty() || std::find(wanted.begin(), wanted.end(), value) != wanted.end();
    };
    std::vector<const rapidjson::Value*> kept;
    for (const auto& record : list.GetArray())
        if (keeps(versions, Member(record, "version")) && keeps(phases, Member(record, "phase")) &&
            (allPlatforms || keeps(platforms, Member(record, "platform"))))
            kept.push_back(&record);
    const bool byCreation = QueryValue(query, "order_by") == "created_at";
    const bool ascending = QueryValue(query, "order_as") == "asc";
    std::stable_sort(kept.begin(), kept.end(), [&](const auto* x, const auto* y) {
        const int order = byCreation ? Member(*x, "created_at").compare(Member(*y, "created_at"))
                                     : CompareDotted(Member(*x, "version"), Member(*y, "version"));
        return ascending ? order < 0 : order > 0;
    });
    return kept;
}

// A "bytes=" range of a resource of size bytes: a 206 with Content-Range
// over the part (patternOffset and patternLength give it), or a 416 for a
// range outside; nothing for a request without a range.
void AnswerRange(const std::string& range, uint64_t size, Answer& a)
{
    a.headers.emplace_back("Accept-Ranges", "bytes");
    if (range.rfind("bytes=", 0) != 0 || size == 0)
        return;
    const std::string bounds = range.substr(6);
    const size_t dash = bounds.find('-');
    const std::string from = bounds.substr(0, dash);
    const std::string to = dash == std::string::npos ? "" : bounds.substr(dash + 1);
    uint64_t first = 0;
    uint64_t last = size - 1;
    if (from.empty()) {
        const uint64_t tail = std::min(ToNumber(to, 0), size);
        first = size - tail;
    } else {
        first = ToNumber(from, size);
        if (!to.empty())
            last = std::min(ToNumber(to, size - 1), size - 1);
    }
    if (first >= size || first > last) {
        a.pattern = false;
        a.body.clear();
        a.status = 416;
        a.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    a.status = 206;
    a.patternOffset = first;
    a.patternLength = last - first + 1;
    a.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                std::to_string(last) + "/" + std::to_string(size));
}

// The next fault of a file entry, used once per GET; null when none is left.
std::map<std::string, size_t> gFaultsUsed;
const rapidjson::Value* NextFault(const std::string& name, const rapidjson::Value& file,
                                  const http::request<http::string_body>& request)
{
    if (request.method() != http::verb::get || !file.HasMember("faults") ||
        !file["faults"].IsArray())
        return nullptr;
    const auto& faults = file["faults"];
    size_t& used = gFaultsUsed[name];
    if (used >= faults.Size())
        return nullptr;
    return &faults[static_cast<rapidjson::SizeType>(used++)];
}

uint64_t FaultNumber(const rapidjson::Value* fault, const char* name)
{
    return fault && fault->HasMember(name) && (*fault)[name].IsUint64() ? (*fault)[name].GetUint64()
                                                                        : 0;
}

// A /files/ entry: its bytes (a body, pattern bytes of a size, or a file the
// test wrote), its range, and its next fault.
void AnswerFile(const http::request<http::string_body>& request, const std::string& name,
                const rapidjson::Value& file, Answer& a)
{
    const rapidjson::Value* fault = NextFault(name, file, request);
    if (const uint64_t status = FaultNumber(fault, "status")) {
        a.status = static_cast<int>(status);
        a.body = "{\"error\":\"fake fault\"}";
        return;
    }
    uint64_t size = 0;
    if (file.HasMember("size") && file["size"].IsUint64()) {
        a.pattern = true;
        size = file["size"].GetUint64();
    } else if (file.HasMember("path") && file["path"].IsString()) {
        std::ifstream in(file["path"].GetString(), std::ios::binary);
        a.body.assign(std::istreambuf_iterator<char>(in), {});
        size = a.body.size();
    } else {
        a.body = Member(file, "body");
        size = a.body.size();
    }
    if (const uint64_t total = FaultNumber(fault, "total")) {
        size = total;
        if (!a.pattern)
            a.body.resize(total, 'x');
    }
    a.headers.emplace_back("Content-Type", "application/octet-stream");
    a.patternOffset = 0;
    a.patternLength = size;
    const std::string etag = Member(file, "etag");
    const std::string replyTag = fault && fault->HasMember("etag") ? Member(*fault, "etag") : etag;
    if (!replyTag.empty())
        a.headers.emplace_back("ETag", replyTag);
    const std::string ifRange(request[http::field::if_range]);
    const bool whole =
        (fault && fault->HasMember("whole")) || (!ifRange.empty() && ifRange != etag);
    if (!whole)
        AnswerRange(std::string(request[http::field::range]), size, a);
    if (a.status == 416)
        return;
    if (const uint64_t shift = FaultNumber(fault, "shift"); shift > 0 && a.status == 206) {
        // The asked length, from further on (or back, at the end), and said so.
        if (a.patternOffset + shift + a.patternLength <= size)
            a.patternOffset += shift;
        else if (a.patternOffset >= shift)
            a.patternOffset -= shift;
        for (auto& [name, value] : a.headers)
            if (name == "Content-Range")
                value = "bytes " + std::to_string(a.patternOffset) + "-" +
                        std::to_string(a.patternOffset + a.patternLength - 1) + "/" +
                        std::to_string(size);
    }
    if (fault && fault->HasMember("short") && a.patternLength > 0)
        --a.patternLength;
    if (const uint64_t cut = FaultNumber(fault, "cut"); cut > 0 && cut < a.patternLength) {
        a.announced = static_cast<int64_t>(a.patternLength);
        a.patternLength = cut;
        a.cut = true;
    }
    a.rate = FaultNumber(fault, "rate");
    if (!a.pattern) {
        // The bytes sent are the body's part; the pattern fields say which.
        a.body = a.body.substr(static_cast<size_t>(a.patternOffset),
                               static_cast<size_t>(a.patternLength));
        a.patternOffset = 0;
        a.patternLength = a.body.size();
    }
}

bool RouteVersionTable(const http::request<http::string_body>& request, const std::string& path,
                       const std::string& query, Answer& a)
{
    auto json = [&a](int status, std::string body) {
        a.headers.emplace_back("Content-Type", "application/json");
        a.status = status;
        a.body = std::move(body);
    };
    std::lock_guard lock(gVersionMutex);
    if (path == "/_fake/versions") {
        rapidjson::Document table;
        table.Parse(request.body().c_str());
        if (table.HasParseError() || !table.IsObject()) {
            json(400, ErrorBody(400, "invalid", "the version table is no JSON object"));
            return true;
        }
        gVersionTable.Swap(table);
        gFaultsUsed.clear();
        json(200, "{\"loaded\":true}");
        return true;
    }
    if (!gVersionTable.IsObject())
        return false;
    if (path.rfind("/files/", 0) == 0) {
        const std::string name = PercentDecode(path);
        const auto files = gVersionTable.FindMember("files");
        if (files == gVersionTable.MemberEnd() || !files->value.IsObject() ||
            !files->value.HasMember(name.c_str())) {
            json(404, "{\"error\":\"not_found\"}");
            return true;
        }
        AnswerFile(request, name, files->value[name.c_str()], a);
        return true;
    }
    // "", kind, owner id, "versions"[, version id[, "components"]]
    std::vector<std::string> parts;
    for (size_t start = 0; start <= path.size();) {
        size_t end = std::min(path.find('/', start), path.size());
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (parts.size() < 4 || parts.size() > 6 || (parts[1] != "plugins" && parts[1] != "apps") ||
        parts[3] != "versions" || (parts.size() == 6 && parts[5] != "components") ||
        (parts.size() == 6 && parts[1] != "plugins") || (parts.size() == 5 && parts[1] != "apps"))
        return false;
    const auto kind = gVersionTable.FindMember(parts[1].c_str());
    if (kind == gVersionTable.MemberEnd() || !kind->value.IsObject() ||
        !kind->value.HasMember(parts[2].c_str()) || !kind->value[parts[2].c_str()].IsArray()) {
        json(404,
             ErrorBody(404, "not_found", "no such " + parts[1].substr(0, parts[1].size() - 1)));
        return true;
    }
    const rapidjson::Value& list = kind->value[parts[2].c_str()];
    if (parts.size() == 4) {
        AnswerPage(path, query, FilterVersions(list, query), true, a);
        return true;
    }
    const rapidjson::Value* record = nullptr;
    for (const auto& candidate : list.GetArray())
        if (candidate.IsObject() && candidate.HasMember("id") && candidate["id"].IsInt64() &&
            std::to_string(candidate["id"].GetInt64()) == parts[4])
            record = &candidate;
    if (!record) {
        json(404, ErrorBody(404, "not_found", "no such version"));
        return true;
    }
    if (parts.size() == 5) {
        rapidjson::Document copy;
        copy.CopyFrom(*record, copy.GetAllocator());
        copy.RemoveMember("components");
        json(200, Write(copy));
        return true;
    }
    // Components: every match_by "member:value" must hold.
    const auto matches = QueryValues(query, "match_by");
    std::vector<const rapidjson::Value*> components;
    if (record->HasMember("components") && (*record)["components"].IsArray())
        for (const auto& component : (*record)["components"].GetArray()) {
            bool keep = true;
            for (const std::string& match : matches) {
                const size_t colon = match.find(':');
                keep = keep && colon != std::string::npos &&
                       Member(component, match.substr(0, colon).c_str()) == match.substr(colon + 1);
            }
            if (keep)
                components.push_back(&component);
        }
    AnswerPage(path, query, components, false, a);
    return true;
}

// The analytics collector and the cloud-log intake: POSTs whose bodies the
// log keeps; false for other requests.
bool IsTelemetryIntake(const http::request<http::string_body>& request, const std::string& path,
                       const std::string& query)
{
    if (request.method() != http::verb::post)
        return false;
    if (path == "/batch" || path == "/identify")
        return true;
    return path.size() > 1 && path.find('/', 1) == std::string::npos &&
           (query.rfind("ddsource=", 0) == 0 || query.find("&ddsource=") != std::string::npos);
}

bool RouteTelemetry(const http::request<http::string_body>& request, const std::string& path,
                    const std::string& query, Answer& a)
{
    if (!IsTelemetryIntake(request, path, query))
        return false;
    const bool collector = path == "/batch" || path == "/identify";
    a.status = collector ? 200 : 202;
    a.headers.emplace_back("Content-Type", "application/json");
    a.body = collector ? "{\"success\":true}" : "{}";
    return true;
}

// The plug-in catalogue of a fixture folder, loaded by POST /_fake/catalogue
// whose body is the folder's path: "plugins.json" (an array of records, each
// with "platforms": {version_platform: latest_version record}),
// "user_plugins.json" (the account's records), an optional "per_page" file
// (a number: the page size of both lists), and "public/..." served as it
// lies at /public/... (any host).
std::mutex gCatalogueMutex;
std::string gCatalogueFolder;
rapidjson::Document gCataloguePlugins;
rapidjson::Document gCatalogueUserPlugins;
uint64_t gCataloguePerPage = 0;

bool ReadFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

void LoadArray(const std::string& path, rapidjson::Document& into)
{
    std::string text;
    into.SetArray();
    if (ReadFile(path, text)) {
        into.Parse(text.c_str());
        if (into.HasParseError() || !into.IsArray())
            into.SetArray();
    }
}

// The query with per_page replaced by the catalogue's page size.
std::string CataloguePageQuery(const std::string& query)
{
    if (gCataloguePerPage == 0)
        return query;
    std::string out;
    for (size_t start = 0; start <= query.size();) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string pair = query.substr(start, end - start);
        if (!pair.empty() && pair.rfind("per_page=", 0) != 0)
            out += (out.empty() ? "" : "&") + pair;
        start = end + 1;
    }
    return out + (out.empty() ? "" : "&") + "per_page=" + std::to_string(gCataloguePerPage);
}

bool RouteCatalogue(const http::request<http::string_body>& request, const std::string& path,
                    const std::string& query, Answer& a)
{
    std::lock_guard lock(gCatalogueMutex);
    if (path == "/_fake/catalogue") {
        gCatalogueFolder = request.body();
        LoadArray(gCatalogueFolder + "/plugins.json", gCataloguePlugins);
        LoadArray(gCatalogueFolder + "/user_plugins.json", gCatalogueUserPlugins);
        std::string perPage;
        gCataloguePerPage = ReadFile(gCatalogueFolder + "/per_page", perPage)
                                ? ToNumber(perPage.substr(0, perPage.find_first_of("\r\n")), 0)
                                : 0;
        a.body = "ok";
        return true;
    }
    if (gCatalogueFolder.empty())
        return false;
    if (path.rfind("/public/", 0) == 0) {
        std::string text;
        a.headers.emplace_back("Content-Type", "application/json");
        if (path.find("..") == std::string::npos && ReadFile(gCatalogueFolder + path, text)) {
            a.body = std::move(text);
        } else {
            a.status = 404;
            a.body = ErrorBody(404, "not_found", "no such public file");
        }
        return true;
    }
    const std::string pageQuery = CataloguePageQuery(query);
    std::lock_guard versions(gVersionMutex); // AnswerPage reads the table's page size
    if (path == "/user/plugins") {
        std::vector<const rapidjson::Value*> records;
        for (const auto& record : gCatalogueUserPlugins.GetArray())
            records.push_back(&record);
        AnswerPage(path, pageQuery, records, false, a);
        return true;
    }
    if (path != "/plugins")
        return false;
    const std::string platform = QueryValue(query, "version_platform");
    const auto types = QueryValues(query, "type");
    const auto names = QueryValues(query, "name");
    const auto phases = QueryValues(query, "version_phase");
    auto keeps = [](const std::vector<std::string>& wanted, const std::string& value) {
        return wanted.empty() || std::find(wanted.begin(), wanted.end(), value) != wanted.end();
    };
    // The records the query keeps, with their latest version.
    std::vector<std::pair<const rapidjson::Value*, const rapidjson::Value*>> matches;
    for (const auto& record : gCataloguePlugins.GetArray()) {
        if (!record.IsObject() || !record.HasMember("platforms") ||
            !record["platforms"].IsObject() || !record["platforms"].HasMember(platform.c_str()))
            continue;
        const rapidjson::Value& latest = record["platforms"][platform.c_str()];
        if (!keeps(types, Member(record, "type")) || !keeps(names, Member(record, "name")) ||
            !keeps(phases, Member(latest, "phase")))
            continue;
        matches.emplace_back(&record, &latest);
    }
    // Only the asked page's records are built (a large catalogue is asked
    // for page by page); the others hold their places for the page count.
    const PageOf asked(pageQuery);
    static const rapidjson::Value kElsewhere;
    std::vector<const rapidjson::Value*> records(matches.size(), &kElsewhere);
    rapidjson::Document kept(rapidjson::kArrayType);
    const uint64_t first = asked.First();
    const uint64_t end = asked.End(matches.size());
    if (first < end)
        kept.Reserve(static_cast<rapidjson::SizeType>(end - first), kept.GetAllocator());
    for (uint64_t i = first; i < end; ++i) {
        const auto [record, latest] = matches[i];
        rapidjson::Value copy(*record, kept.GetAllocator());
        copy.RemoveMember("platforms");
        copy.AddMember("latest_version", rapidjson::Value(*latest, kept.GetAllocator()),
                       kept.GetAllocator());
        kept.PushBack(copy, kept.GetAllocator()); // reserved: earlier places stay put
        records[i] = &kept[kept.Size() - 1];
    }
    AnswerPage(path, pageQuery, records, false, a);
    return true;
}

// The app catalogue of the same fixture folder: "apps.json" (records with
// "platforms": {version_platform: latest_version record}, "*" for the
// platform-independent items, listed for any platform) and "user_apps.json"
// (the account's records), read at each request; "/apps" keeps the records
// of the asked version_platform, type, name and version_phase, paged like
// the plug-ins.
bool RouteAppCatalogue(const std::string& path, const std::string& query, Answer& a)
{
    if (path != "/apps" && path != "/user/apps")
        return false;
    std::string folder;
    {
        std::lock_guard lock(gCatalogueMutex);
        folder = gCatalogueFolder;
    }
    if (folder.empty())
        return false;
    rapidjson::Document list;
    LoadArray(folder + (path == "/apps" ? "/apps.json" : "/user_apps.json"), list);
    rapidjson::Document kept(rapidjson::kArrayType);
    const std::string platform = QueryValue(query, "version_platform");
    const auto types = QueryValues(query, "type");
    const auto names = QueryValues(query, "name");
    const auto phases = QueryValues(query, "version_phase");
    auto keeps = [](const std::vector<std::string>& wanted, const std::string& value) {
        return wanted.empty() || std::find(wanted.begin(), wanted.end(), value) != wanted.end();
    };
    for (const auto& record : list.GetArray()) {
        if (path == "/user/apps") {
            kept.PushBack(rapidjson::Value(record, kept.GetAllocator()), kept.GetAllocator());
            continue;
        }
        if (!record.IsObject() || !record.HasMember("platforms") || !record["platforms"].IsObject())
            continue;
        // a platform-independent item is listed for every platform
        const rapidjson::Value& builds = record["platforms"];
        const char* key = builds.HasMember(platform.c_str()) ? platform.c_str() : "*";
        if (!builds.HasMember(key) || !keeps(types, Member(record, "type")) ||
            !keeps(names, Member(record, "name")) || !keeps(phases, Member(builds[key], "phase")))
            continue;
        rapidjson::Value copy(record, kept.GetAllocator());
        copy.RemoveMember("platforms");
        copy.AddMember("latest_version", rapidjson::Value(builds[key], kept.GetAllocator()),
                       kept.GetAllocator());
        kept.PushBack(copy, kept.GetAllocator());
    }
    std::vector<const rapidjson::Value*> records;
    for (const auto& record : kept.GetArray())
        records.push_back(&record);
    std::string pageQuery;
    {
        std::lock_guard lock(gCatalogueMutex);
        pageQuery = CataloguePageQuery(query);
    }
    std::lock_guard versions(gVersionMutex); // AnswerPage reads the table's page size
    AnswerPage(path, pageQuery, records, false, a);
    return true;
}

// The routes of the maker's web API; false for paths it does not serve.
bool RouteWebApi(const http::request<http::string_body>& request, const std::string& path,
                 const std::string& query, Answer& a)
{
    if (RouteUnsized(path, a))
        return true;
    if (RouteTelemetry(request, path, query, a))
        return true;
    auto json = [&a](int status, std::string body) {
        a.status = status;
        a.headers.emplace_back("Content-Type", "application/json");
        a.body = std::move(body);
    };
    if (path == "/_script") {
        std::deque<int> statuses;
        const std::string list = QueryValue(query, "statuses");
        for (size_t start = 0; start < list.size();) {
            size_t end = list.find(',', start);
            if (end == std::string::npos)
                end = list.size();
            statuses.push_back(static_cast<int>(ToNumber(list.substr(start, end - start), 500)));
            start = end + 1;
        }
        std::lock_guard lock(gStatusScriptMutex);
        gStatusScripts[QueryValue(query, "path")] = std::move(statuses);
        json(200, "{\"scripted\":true}");
        return true;
    }
    {
        std::lock_guard lock(gStatusScriptMutex);
        auto script = gStatusScripts.find(path);
        if (script != gStatusScripts.end() && !script->second.empty()) {
            const int status = script->second.front();
            script->second.pop_front();
            json(status,
                 ErrorBody(status, "scripted", "scripted status " + std::to_string(status)));
            return true;
        }
    }
    if (path.rfind("/error/", 0) == 0) {
        const int status = static_cast<int>(ToNumber(path.substr(7), 500));
        json(status >= 100 && status <= 999 ? status : 500,
             ErrorBody(status, QueryValue(query, "code"), QueryValue(query, "message")));
        return true;
    }
    if (path == "/customer" && request.method() == http::verb::get) {
        // The signed-in customer's record with its campaign enrichment.
        json(200, "{\"id\":1,\"enrichment\":{\"brazeEnabled\":false}}");
        return true;
    }
    if (path == "/customer" || path == "/customer/recover_password") {
        if (request.body().find("\"email\"") == std::string::npos) {
            json(422, ErrorBody(422, "invalid", "email missing"));
            return true;
        }
        json(path == "/customer" ? 201 : 200,
             path == "/customer" ? "{\"id\":1,\"created\":true}" : "{\"sent\":true}");
        return true;
    }
    if (path == "/public/catalog.json") {
        json(200, "{\"catalog\":\"public\",\"apps\":[{\"id\":1},{\"id\":2}]}");
        return true;
    }
    if (RouteCatalogue(request, path, query, a))
        return true;
    if (RouteAppCatalogue(path, query, a))
        return true;
    if (RouteVersionTable(request, path, query, a))
        return true;
    if (path == "/nested" || path == "/records") {
        // Hostile pages: a record nested deep, or ids and names as given.
        auto record = [](const std::string& id, const std::string& name, const std::string& extra) {
            return "{\"id\":" + id + ",\"name\":\"" + JsonEscape(name) +
                   "\",\"version\":\"1.0.0\",\"platform\":\"mac\","
                   "\"created_at\":\"2026-01-01T00:00:00Z\"" +
                   extra + "}";
        };
        auto split = [](const std::string& list) {
            std::vector<std::string> items;
            for (size_t start = 0; start <= list.size() && !list.empty();) {
                size_t end = list.find(',', start);
                if (end == std::string::npos)
                    end = list.size();
                items.push_back(list.substr(start, end - start));
                start = end + 1;
            }
            return items;
        };
        std::string body = "[";
        if (path == "/nested") {
            const uint64_t depth = ToNumber(QueryValue(query, "depth"), 500);
            const uint64_t total = ToNumber(QueryValue(query, "total"), 3);
            for (uint64_t i = 0; i < total; ++i) {
                const std::string n = std::to_string(i + 1);
                const std::string extra =
                    i == 1 ? ",\"extra\":" + std::string(depth, '[') + std::string(depth, ']')
                           : std::string();
                body += (i ? "," : "") + record(n, "nested " + n, extra);
            }
        } else {
            const std::vector<std::string> ids = split(QueryValue(query, "ids"));
            const std::vector<std::string> names = split(QueryValue(query, "names"));
            for (size_t i = 0; i < ids.size(); ++i)
                body += (i ? "," : "") + record(ids[i],
                                                i < names.size() ? PercentDecode(names[i])
                                                                 : "record " + std::to_string(i),
                                                "");
        }
        json(200, body + "]");
        return true;
    }
    static const char* const kLists[] = {"/apps", "/plugins", "/user/apps", "/user/plugins",
                                         "/user/devices"};
    if (std::find(std::begin(kLists), std::end(kLists), path) == std::end(kLists))
        return false;
    const uint64_t total = ToNumber(QueryValue(query, "total"), 250);
    const uint64_t page = std::max<uint64_t>(1, ToNumber(QueryValue(query, "page"), 1));
    uint64_t perPage = ToNumber(QueryValue(query, "per_page"), 100);
    if (perPage == 0)
        perPage = 100;
    const uint64_t last = std::max<uint64_t>(1, (total + perPage - 1) / perPage);
    std::string body = "[";
    for (uint64_t i = (page - 1) * perPage; i < std::min(total, page * perPage); ++i) {
        if (body.size() > 1)
            body += ",";
        const std::string n = std::to_string(i + 1);
        body += "{\"id\":" + n + ",\"name\":\"" + path.substr(path.rfind('/') + 1) + " " + n +
                "\",\"version\":\"1.0." + n +
                "\",\"platform\":\"mac\",\"created_at\":\"2026-01-01T00:00:00Z\"}";
    }
    json(200, body + "]");
    std::string links;
    if (page < last)
        links = PageLink(path, query, page + 1, perPage, "next") + ", ";
    links += PageLink(path, query, last, perPage, "last");
    if (page > 1)
        links += ", " + PageLink(path, query, page - 1, perPage, "prev");
    a.headers.emplace_back(QueryValue(query, "lower") == "1" ? "link" : "Link", links);
    return true;
}

Answer Route(const http::request<http::string_body>& request, const std::string& path,
             const std::string& query)
{
    Answer a;
    if (RouteWebApi(request, path, query, a))
        return a;
    auto json = [&a](int status, std::string body) {
        a.status = status;
        a.headers.emplace_back("Content-Type", "application/json");
        a.body = std::move(body);
    };
    if (IsCrashIntake(path)) {
        const std::string project = path.substr(5, path.size() - 5 - 7);
        const uint64_t status = ToNumber(project, 0);
        if (status >= 400 && status <= 599)
            json(static_cast<int>(status), "{\"error\":\"intake unavailable\"}");
        else
            json(201, "{\"id\":\"" + Sha256(request.body()).substr(0, 32) + "\"}");
        return a;
    }
    if (path.rfind("/bytes/", 0) == 0) {
        const uint64_t size = ToNumber(path.substr(7), 0);
        a.pattern = true;
        a.patternOffset = 0;
        a.patternLength = size;
        a.headers.emplace_back("Content-Type", "application/octet-stream");
        AnswerRange(std::string(request[http::field::range]), size, a);
        return a;
    }
    if (path.rfind("/status/", 0) == 0) {
        const int status = static_cast<int>(ToNumber(path.substr(8), 500));
        json(status >= 100 && status <= 999 ? status : 500,
             "{\"status\":" + std::to_string(status) + ",\"error\":\"fake status\"}");
        return a;
    }
    if (path.rfind("/redirect/", 0) == 0) {
        const uint64_t left = ToNumber(path.substr(10), 0);
        if (left == 0) {
            a.body = "done";
            return a;
        }
        a.status = 302;
        a.headers.emplace_back("Location", "/redirect/" + std::to_string(left - 1));
        a.body = "redirect";
        return a;
    }
    if (path.rfind("/trickle/", 0) == 0) {
        a.pattern = true;
        a.patternLength = ToNumber(path.substr(9), 0);
        a.rate = std::max<uint64_t>(1, ToNumber(QueryValue(query, "rate"), 20));
        a.headers.emplace_back("Content-Type", "application/json");
        return a;
    }
    if (path == "/stall") {
        a.pattern = true;
        a.patternLength = ToNumber(QueryValue(query, "after"), 0);
        a.announced = 1 << 20;
        a.stall = true;
        return a;
    }
    if (path == "/headers") {
        std::string body = "{";
        bool first = true;
        for (const auto& field : request) {
            if (!first)
                body += ",";
            first = false;
            body += "\"" + JsonEscape(std::string(field.name_string())) + "\":\"" +
                    JsonEscape(std::string(field.value())) + "\"";
        }
        body += "}";
        json(200, body);
        a.headers.emplace_back("X-Foo-Content-Length", "999999");
        a.lowerNames = QueryValue(query, "lower") == "1";
        return a;
    }
    if (path == "/upload") {
        json(200, "{\"method\":\"" + JsonEscape(std::string(request.method_string())) +
                      "\",\"size\":" + std::to_string(request.body().size()) + ",\"sha256\":\"" +
                      Sha256(request.body()) + "\"}");
        return a;
    }
    if (path == "/json") {
        json(200, "{\"name\":\"fake\",\"items\":[1,2,3]}");
        return a;
    }
    if (path == "/empty")
        return a;
    if (path == "/text") {
        a.headers.emplace_back("Content-Type", "text/plain");
        a.body = "plain text, not JSON";
        return a;
    }
    if (path == "/cookie/set") {
        a.headers.emplace_back("Set-Cookie", query + "; Path=/");
        a.body = "ok";
        return a;
    }
    if (path == "/cookie/echo") {
        a.body = std::string(request[http::field::cookie]);
        return a;
    }
    if (path == "/close") {
        a.close = true;
        return a;
    }
    if (path == "/user/tokens" && request.method() == http::verb::post) {
        json(200, "{\"auth_token\":\"fake-token-" + std::to_string(++gTokenCount) +
                      "\",\"expires_in\":3600}");
        return a;
    }
    if (path == "/user" && request.method() == http::verb::get) {
        if (std::string(request[http::field::authorization]).empty())
            json(401, "{\"error\":\"unauthorized\"}");
        else
            json(200, "{\"id\":4242,\"role_id\":3}");
        return a;
    }
    json(404, "{\"error\":\"not_found\"}");
    return a;
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Waits until the peer closes (or a generous limit passes).
void WaitForClose(int descriptor)
{
    pollfd entry{descriptor, POLLIN, 0};
    for (int i = 0; i < 300; ++i) {
        const int ready = ::poll(&entry, 1, 1000);
        if (ready > 0) {
            char c;
            if (::recv(descriptor, &c, 1, MSG_PEEK) <= 0)
                return;
            return; // more bytes: the peer moved on
        }
    }
}

template <class Stream> void Serve(Stream& stream, int descriptor)
{
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(kBodyLimit);
        beast::error_code ec;
        http::read(stream, buffer, parser, ec);
        if (ec)
            return;
        const auto& request = parser.get();
        // Counted while this request is answered.
        struct InFlight {
            InFlight() { ++gInFlight; }
            ~InFlight() { --gInFlight; }
            InFlight(const InFlight&) = delete;
            InFlight& operator=(const InFlight&) = delete;
        } inFlight;
        const std::string target(request.target());
        const size_t mark = target.find('?');
        const std::string path = target.substr(0, mark);
        const std::string query = mark == std::string::npos ? "" : target.substr(mark + 1);
        Answer a;
        if (!Control(request, path, query, a)) {
            LogRequest(request, path, query,
                       path == "/upload" || path == "/user/tokens" || IsCrashIntake(path) ||
                           path.rfind("/customer", 0) == 0 ||
                           IsTelemetryIntake(request, path, query));
            if (!Scripted(path, a))
                a = Route(request, path, query);
        }
        if (a.close)
            return;
        const bool head = request.method() == http::verb::head;
        const uint64_t length = a.pattern ? a.patternLength : a.body.size();
        std::string text = "HTTP/1.1 " + std::to_string(a.status) + " " + Reason(a.status) + "\r\n";
        if (!a.unsized)
            a.headers.emplace_back("Content-Length",
                                   std::to_string(a.announced >= 0 ? a.announced : length));
        if (!request.keep_alive() || a.unsized)
            a.headers.emplace_back("Connection", "close");
        for (const auto& [name, value] : a.headers)
            text += (a.lowerNames ? Lower(name) : name) + ": " + value + "\r\n";
        text += "\r\n";
        if (!head && !a.pattern && !a.rate)
            text += a.body;
        asio::write(stream, asio::buffer(text), ec);
        if (ec)
            return;
        if (!head && !a.pattern && a.rate) {
            // A body paced as the pattern bytes are: a tenth of the rate at a time.
            const size_t most = static_cast<size_t>(std::max<uint64_t>(1, a.rate / 10));
            for (size_t sent = 0; sent < a.body.size() && !ec;) {
                const size_t step = std::min(most, a.body.size() - sent);
                asio::write(stream, asio::buffer(a.body.data() + sent, step), ec);
                sent += step;
                if (sent < a.body.size())
                    std::this_thread::sleep_for(std::chrono::microseconds(step * 1000000 / a.rate));
            }
            if (ec)
                return;
        }
        if (!head && a.pattern) {
            const std::string& pattern = Pattern();
            uint64_t offset = a.patternOffset;
            uint64_t left = length;
            const uint64_t most = a.rate      ? std::max<uint64_t>(1, a.rate / 10)
                                  : a.unsized ? 64 * 1024
                                              : pattern.size();
            while (left > 0) {
                const size_t start = static_cast<size_t>(offset % 26);
                const size_t step =
                    static_cast<size_t>(std::min<uint64_t>({left, pattern.size() - start, most}));
                asio::write(stream, asio::buffer(pattern.data() + start, step), ec);
                if (ec)
                    break;
                offset += step;
                left -= step;
                if (a.unsized)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (a.rate && left > 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(step * 1000000 / a.rate));
            }
            if (a.unsized)
                LogSent(path, length - left);
            if (ec || a.unsized)
                return;
        }
        if (a.cut)
            return;
        if (a.stall) {
            WaitForClose(descriptor);
            return;
        }
        if (!request.keep_alive())
            return;
    }
}

void Accept(tcp::acceptor& acceptor, std::shared_ptr<asio::ssl::context> tls)
{
    for (;;) {
        boost::system::error_code ec;
        tcp::socket socket(acceptor.get_executor());
        acceptor.accept(socket, ec);
        if (ec) {
            if (!acceptor.is_open())
                return;
            continue;
        }
        std::thread([socket = std::move(socket), tls]() mutable {
            socket.set_option(tcp::no_delay(true));
            const int descriptor = socket.native_handle();
            if (!tls) {
                Serve(socket, descriptor);
                boost::system::error_code ignored;
                socket.shutdown(tcp::socket::shutdown_both, ignored);
                return;
            }
            asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
            boost::system::error_code handshake;
            stream.handshake(asio::ssl::stream_base::server, handshake);
            if (handshake)
                return;
            Serve(stream, descriptor);
            boost::system::error_code ignored;
            stream.shutdown(ignored);
        }).detach();
    }
}

// Binds 127.0.0.1 on a free port and ::1 on the same port when it can.
std::vector<std::unique_ptr<tcp::acceptor>> Listen(asio::io_context& io, unsigned short& port)
{
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    auto v4 =
        std::make_unique<tcp::acceptor>(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = v4->local_endpoint().port();
    acceptors.push_back(std::move(v4));
    try {
        auto v6 = std::make_unique<tcp::acceptor>(io);
        v6->open(tcp::v6());
        v6->set_option(asio::ip::v6_only(true));
        v6->bind(tcp::endpoint(asio::ip::make_address("::1"), port));
        v6->listen();
        acceptors.push_back(std::move(v6));
    } catch (const std::exception&) {
        // No IPv6 loopback here: IPv4 serves alone.
    }
    return acceptors;
}

} // namespace

int main(int argc, char** argv)
{
    std::string cert;
    std::string key;
    std::string log;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--cert")
            cert = argv[i + 1];
        else if (option == "--key")
            key = argv[i + 1];
        else if (option == "--log")
            log = argv[i + 1];
        else {
            std::cerr << "usage: fake_web_api [--cert PEM --key PEM] [--log FILE]\n";
            return 2;
        }
    }
    if (!log.empty()) {
        gLog.open(log, std::ios::app);
        if (!gLog) {
            std::cerr << "cannot open " << log << "\n";
            return 2;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    asio::io_context io;
    std::shared_ptr<asio::ssl::context> tls;
    if (!cert.empty()) {
        tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
        try {
            tls->use_certificate_chain_file(cert);
            tls->use_private_key_file(key, asio::ssl::context::pem);
        } catch (const std::exception& e) {
            std::cerr << "certificate: " << e.what() << "\n";
            return 2;
        }
    }
    unsigned short httpPort = 0;
    unsigned short httpsPort = 0;
    auto plain = Listen(io, httpPort);
    std::vector<std::unique_ptr<tcp::acceptor>> secure;
    if (tls)
        secure = Listen(io, httpsPort);
    std::vector<std::thread> acceptors;
    for (auto& acceptor : plain)
        acceptors.emplace_back([&acceptor]() { Accept(*acceptor, nullptr); });
    for (auto& acceptor : secure)
        acceptors.emplace_back([&acceptor, tls]() { Accept(*acceptor, tls); });
    std::cout << "listening http=" << httpPort << " https=" << httpsPort << std::endl;

    int signal = 0;
    sigwait(&stops, &signal);
    std::fflush(nullptr);
    // Connections may still be open on their threads: leave at once.
    std::_Exit(0);
}
