// Requests of the HTTP client against the fake web API: what each completion
// receives, what the fake saw on the wire, redirects, downloads, uploads,
// forms, cookies and streaming.

#include "cloud/integration/CurlTestSupport.h"

#include "cloud/CurlPrivate.h"
#include "foundation/ZovVar.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <sstream>

using namespace curltest;

namespace {

// A loopback port nothing listens on.
int ClosedPort()
{
    // The address is zeroed, so its port is 0 and the kernel picks a free one at bind. The socket
    // is closed without ever listening, so a connection to that port is refused rather than left
    // waiting.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // getsockname reads this size as the room it may fill and writes the used size back, so it
    // must be set before the call.
    socklen_t size = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    // The kernel stores the port in network byte order; the URL needs it as a plain number.
    return ntohs(address.sin_port);
}

// The bytes the fake serves from a resource, by absolute position: the letter depends on offset +
// i, not on i alone. Pattern(1024, 976) starts with 'K', since 1024 % 26 is 10, so a range served
// from the wrong place doesn't compare equal unless it is off by a multiple of 26.
std::string Pattern(uint64_t offset, uint64_t length)
{
    std::string text;
    for (uint64_t i = 0; i < length; ++i)
        text += static_cast<char>('A' + (offset + i) % 26);
    return text;
}

// A file that does not exist gives an empty string, not an error, so a test may poll with this
// before the file has been written.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A new object per request: options are passed by shared pointer, so reusing one would carry
// settings from one request into the next.
HTTP_OptionsPtr Options()
{
    return std::make_shared<HTTP_Options>();
}

class CurlRequestsTest : public FakeWebApiTest {};

// Every way a request can end, as the driver hands it to the request forms.
TEST_F(CurlRequestsTest, CompletionsCarryTheCurlCodeStatusErrorAndBody)
{
    Start();
    // The driver's own completion has the curl code in front of the HTTP status; the client's
    // request forms used in the later tests pass the status without it.
    struct Result {
        int32_t code;
        int32_t status;
        std::string error;
        ZovCharStreamPtr body;
    };
    struct Case {
        const char* name;
        std::string url;
        HTTP_OptionsPtr options;
        bool refuseAdd;
        int32_t code;
        int32_t status;
        const char* error; // exact, or "*" for any non-empty text
        // A null body and an empty one are different results. Requests that fail before a transfer
        // begins give null; a transfer that fails, such as a refused connection, gives a body of
        // length 0.
        bool nullBody;
        std::string body;
    };
    // This path is never created. The end of the test checks that the failed upload did not create
    // it either.
    auto upload = Options();
    upload->mUploadFilePath = mFake.Path("missing-upload.bin");
    // The parent folders are missing, so creating the file fails before anything is sent.
    auto download = Options();
    download->mDownloadFilePath = mFake.Path("no/such/folder/file.bin");
    auto plain = Options();
    plain->mProtocols = "http,https";
    // The code has three sources: a CURLE value from a finished transfer, -1 when the options
    // could not be set up, and a CURLM value when the multi handle refused the request. An HTTP
    // error such as 404 is still code 0, because the transfer itself worked.
    const Case cases[] = {
        // https only, unless the options name more.
        {"plain http refused", mFake.HttpURL("/json"), nullptr, false, CURLE_UNSUPPORTED_PROTOCOL,
         0, "*", false, ""},
        {"plain http refused by default options", mFake.HttpURL("/json"), Options(), false,
         CURLE_UNSUPPORTED_PROTOCOL, 0, "*", false, ""},
        {"file refused", "file:///etc/hostname", nullptr, false, CURLE_UNSUPPORTED_PROTOCOL, 0, "*",
         false, ""},
        {"plain http named by the options", mFake.HttpURL("/json"), plain, false, 0, 200, "", false,
         R"({"name":"fake","items":[1,2,3]})"},
        {"refused port", "https://127.0.0.1:" + std::to_string(ClosedPort()) + "/json", nullptr,
         false, CURLE_COULDNT_CONNECT, 0, "*", false, ""},
        {"unresolvable name", "https://nothing.invalid/json", nullptr, false,
         CURLE_COULDNT_RESOLVE_HOST, 0, "*", false, ""},
        {"wrong host name", mFake.HttpsURL("/json", fakeweb::kWrongHost), nullptr, false,
         CURLE_PEER_FAILED_VERIFICATION, 0, "*", false, ""},
        {"missing upload file", mFake.HttpsURL("/upload"), upload, false, -1, 0,
         "mUploadFilePath does not exist", true, ""},
        {"uncreatable download file", mFake.HttpsURL("/bytes/10"), download, false, -1, 0,
         "can't create file at mDownloadFilePath", true, ""},
        {"404 with its body", mFake.HttpsURL("/nowhere"), nullptr, false, 0, 404, "", false,
         R"({"error":"not_found"})"},
        {"refused multi add", mFake.HttpsURL("/json"), nullptr, true, CURLM_OUT_OF_MEMORY, 0,
         "curl_multi_add_handle failed", true, ""},
        {"success over TLS", mFake.HttpsURL("/json"), nullptr, false, 0, 200, "", false,
         R"({"name":"fake","items":[1,2,3]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Settings and driver are made anew for each case, so the add hook of the refusing case
        // can't reach the cases after it.
        Ntwk_CurlSettings settings = Settings();
        if (c.refuseAdd)
            settings.mAddHandle = [](void*, void*) {
                // A CURLM value goes out through the same int as CURLE values, and the two enums
                // overlap in number, so the code alone does not tell which kind of failure it was;
                // the error text does.
                return static_cast<int>(CURLM_OUT_OF_MEMORY);
            };
        auto driver = Ntwk_CurlMulti::Create(0, settings);
        // The completion holds its own reference to the handoff. If Wait gives up and the test
        // returns, a late completion still has a live object to write to.
        auto handoff = std::make_shared<Handoff<Result>>();
        driver->AddRequest(
            IHTTP_Client::eHTTP_GET, c.url,
            [handoff](int32_t code, int32_t status, const std::string& error,
                      ZovCharStreamPtr body) {
                handoff->Set(Result{code, status, error, body});
            },
            nullptr, c.options);
        std::optional<Result> result = handoff->Wait();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->code, c.code);
        EXPECT_EQ(result->status, c.status);
        // These texts come from curl and may differ between its releases, so only their presence
        // is checked. The client's own texts are compared exactly.
        if (std::string(c.error) == "*") {
            EXPECT_FALSE(result->error.empty());
        } else {
            EXPECT_EQ(result->error, c.error);
        }
        EXPECT_EQ(result->body == nullptr, c.nullBody);
        if (result->body) {
            EXPECT_EQ(*IHTTP_Client::ToStringPtr(result->body), c.body);
        }
        // A completion must run once for each request; a failure path that reported twice would
        // show here.
        EXPECT_EQ(handoff->Count(), 1);
    }

    // A CA that signed nothing the fake serves.
    Ntwk_CurlSettings other = Settings();
    // Only the trusted CA changes here. The host name and the server are those of the successful
    // case, so the failure can only come from checking the certificate chain.
    other.mCABundle = mFake.OtherCABundle();
    auto driver = Ntwk_CurlMulti::Create(0, other);
    auto handoff = std::make_shared<Handoff<int32_t>>();
    driver->AddRequest(
        IHTTP_Client::eHTTP_GET, mFake.HttpsURL("/json"),
        [handoff](int32_t code, int32_t, const std::string&, ZovCharStreamPtr) {
            handoff->Set(code);
        },
        nullptr, nullptr);
    // Wait gives an optional, and an empty one is not equal to any code, so a completion that
    // never comes fails this line too.
    EXPECT_EQ(handoff->Wait(), CURLE_PEER_FAILED_VERIFICATION);
    // The upload file was never created by the attempt.
    EXPECT_EQ(::access(mFake.Path("missing-upload.bin").c_str(), F_OK), -1);
}

TEST_F(CurlRequestsTest, HeadGivesAnEmptyBodyAndVarGivesNullForNonJSON)
{
    Start();
    const Response head = Get(mFake.HttpsURL("/json"), nullptr, IHTTP_Client::eHTTP_HEAD);
    EXPECT_EQ(head.status, 200);
    // A HEAD reply has no body bytes, but the completion still gets an object, so callers can ask
    // for its length without a null check after a success.
    ASSERT_NE(head.body, nullptr);
    EXPECT_EQ(head.body->GetLength(), 0u);

    // The status stays 200 in all three cases. A null document says only that the body did not
    // parse as JSON, so a caller has to check the document as well as the status.
    struct Case {
        const char* path;
        bool document;
    } cases[] = {{"/json", true}, {"/empty", false}, {"/text", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto handoff = std::make_shared<Handoff<std::pair<int32_t, ZovJsonDocumentPtr>>>();
        mCurl->HTTPRequestVar(
            IHTTP_Client::eHTTP_GET, mFake.HttpsURL(c.path),
            [handoff](int32_t status, const std::string&, ZovJsonDocumentPtr document) {
                handoff->Set({status, document});
            },
            nullptr);
        auto result = handoff->Wait();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->first, 200);
        EXPECT_EQ(result->second != nullptr, c.document);
    }

    auto text = std::make_shared<Handoff<std::string>>();
    mCurl->HTTPRequestString(
        IHTTP_Client::eHTTP_GET, mFake.HttpsURL("/text"),
        [text](int32_t, const std::string&, std::shared_ptr<std::string> body) {
            // The string form may hand over a null pointer; the marker text turns that into a
            // readable mismatch instead of a crash in the callback.
            text->Set(body ? *body : "<null>");
        },
        nullptr);
    EXPECT_EQ(text->Wait(), "plain text, not JSON");

    auto [id, future] =
        mCurl->MakeHTTPRequest(IHTTP_Client::eHTTP_GET, mFake.HttpsURL("/json"), nullptr);
    // The wait is bounded, so a lost completion fails the test; calling get() straight away would
    // block for good.
    ASSERT_EQ(future.wait_for(kPatience), std::future_status::ready);
    const IHTTP_Client::HTTPResponseData data = future.get();
    EXPECT_EQ(data.mCode, 200);
    EXPECT_EQ(data.mError, "");
    EXPECT_EQ(*IHTTP_Client::ToStringPtr(data.mData), R"({"name":"fake","items":[1,2,3]})");

    // The caller's own promise.
    std::promise<IHTTP_Client::HTTPResponseData> promise;
    // The future is taken out before the request starts, while the promise is still untouched. A
    // promise can't be copied, so the call works on this very object.
    std::future<IHTTP_Client::HTTPResponseData> own = promise.get_future();
    mCurl->MakeHTTPRequest(IHTTP_Client::eHTTP_GET, mFake.HttpsURL("/status/418"), nullptr,
                           promise);
    ASSERT_EQ(own.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(own.get().mCode, 418);
}

TEST_F(CurlRequestsTest, TheFakeSeesRangesVerbsBodiesFormsCookiesAndHeaders)
{
    Start();
    // A bound of -1 is left out of the header. With only an end, the range counts from the back:
    // -1 and 500 on a resource of 2000 bytes means the last 500, so offset 1500. With only a start
    // it runs to the end: 2000 - 1024 = 976 bytes.
    struct RangeCase {
        int64_t start;
        int64_t end;
        const char* header;
        uint64_t offset;
        uint64_t length;
    } ranges[] = {{0, 1023, "bytes=0-1023", 0, 1024},
                  {1024, -1, "bytes=1024-", 1024, 976},
                  {-1, 500, "bytes=-500", 1500, 500}};
    for (const RangeCase& c : ranges) {
        SCOPED_TRACE(c.header);
        auto options = Options();
        options->mRangeStart = c.start;
        options->mRangeEnd = c.end;
        const Response response = Get(mFake.HttpsURL("/bytes/2000"), options);
        EXPECT_EQ(response.status, 206);
        EXPECT_EQ(response.Text(), Pattern(c.offset, c.length));
        // Both texts must stand in one log line, so a Range header sent with some other request
        // would not count. Exactly one line also shows the request was not sent twice.
        EXPECT_EQ(LogLinesWith(
                      {"\"path\":\"/bytes/2000\"", std::string("\"Range\":\"") + c.header + "\""})
                      .size(),
                  1u);
    }

    for (auto verb : {IHTTP_Client::eHTTP_PUT, IHTTP_Client::eHTTP_PATCH,
                      IHTTP_Client::eHTTP_DELETE, IHTTP_Client::eHTTP_POST}) {
        const std::string name = IHTTP_Client::GetHTTPTypeName(verb);
        auto options = Options();
        // The body names its verb, so the log line can prove that this body went out with this
        // method and not with another of the loop.
        options->mPostData = "{\"verb\":\"" + name + "\"}";
        const Response response = Get(mFake.HttpsURL("/upload"), options, verb);
        EXPECT_EQ(response.status, 200) << name;
        // The log stores the body as a JSON string, so a quote inside it is written as a backslash
        // and a quote. The search text needs that backslash too, which gives the triple escapes
        // here.
        EXPECT_EQ(LogLinesWith({"\"method\":\"" + name + "\"", "\\\"verb\\\":\\\"" + name}).size(),
                  1u)
            << name;
    }

    // An upload block beats the upload file, which is never opened.
    auto upload = Options();
    const std::string bytes = "block bytes win";
    // memcpy writes to the block's memory directly, so the number of used bytes has to be set by
    // hand afterwards.
    upload->mUploadData = std::make_shared<ZovCharBlock>(bytes.size());
    std::memcpy(upload->mUploadData->Data(), bytes.data(), bytes.size());
    upload->mUploadData->SetSize(bytes.size());
    // No such file exists, and a missing upload file alone ends a request with status 0. The 200
    // below therefore shows that the path was not even checked.
    upload->mUploadFilePath = mFake.Path("never-opened.bin");
    EXPECT_EQ(Get(mFake.HttpsURL("/upload"), upload, IHTTP_Client::eHTTP_PUT).status, 200);
    EXPECT_EQ(LogLinesWith({"\"method\":\"PUT\"", "\"body\":\"block bytes win\""}).size(), 1u);

    // An upload file goes whole.
    const std::string filePath = mFake.Path("upload.txt");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the request reads it.
    std::ofstream(filePath) << "file content";
    auto fromFile = Options();
    fromFile->mUploadFilePath = filePath;
    EXPECT_EQ(Get(mFake.HttpsURL("/upload"), fromFile, IHTTP_Client::eHTTP_POST).status, 200);
    EXPECT_EQ(LogLinesWith({"\"method\":\"POST\"", "\"body\":\"file content\""}).size(), 1u);

    // A form: one part per file, with its type when given.
    std::ofstream(mFake.Path("a.txt")) << "alpha";
    std::ofstream(mFake.Path("b.json")) << "{\"b\":1}";
    auto form = Options();
    // Content types are matched to files by field name, not by position: the two lists are in
    // opposite order on purpose. An empty type counts as none given.
    form->mFormFiles = {{"first", mFake.Path("a.txt")}, {"second", mFake.Path("b.json")}};
    form->mFormContentTypes = {{"second", "application/json"}, {"first", ""}};
    EXPECT_EQ(Get(mFake.HttpsURL("/upload"), form, IHTTP_Client::eHTTP_POST).status, 200);
    // Finding both field names in one line shows that the files went as parts of a single request,
    // not as two uploads.
    const auto formLines = LogLinesWith({"name=\\\"first\\\"", "name=\\\"second\\\"", "alpha"});
    ASSERT_EQ(formLines.size(), 1u);
    EXPECT_NE(formLines[0].find("Content-Type: application/json"), std::string::npos);
    EXPECT_NE(formLines[0].find("multipart/form-data"), std::string::npos);

    // Cookies handed to the library, and header lines as given.
    auto cookies = Options();
    cookies->mUseCookies = true;
    // The host and path must cover the URL asked for, or curl keeps the cookies back and the echo
    // comes back without them.
    cookies->mCookies = {{fakeweb::kHost, "/", "session", "s-1", 0, false, false},
                         {fakeweb::kHost, "/", "theme", "dark", 0, false, false}};
    cookies->mHeaders = {"X-Zov-Test: yes", "Accept: application/json"};
    cookies->mUserAgent = "ZovTest/1.0";
    const Response echoed = Get(mFake.HttpsURL("/cookie/echo"), cookies);
    EXPECT_NE(echoed.Text().find("session=s-1"), std::string::npos) << echoed.Text();
    EXPECT_NE(echoed.Text().find("theme=dark"), std::string::npos) << echoed.Text();
    EXPECT_EQ(LogLinesWith({"/cookie/echo", "\"X-Zov-Test\":\"yes\"",
                            "\"User-Agent\":\"ZovTest/1.0\"", "\"Accept\":\"application/json\""})
                  .size(),
              1u);

    // A cookie the fake sets lands in the jar when the transfer is cleaned up.
    auto jar = Options();
    jar->mUseCookies = true;
    // curl writes the jar in the tab-separated Netscape format, so the name and value are searched
    // for with a tab between them.
    jar->mCookieJar = mFake.Path("jar.txt");
    EXPECT_EQ(Get(mFake.HttpsURL("/cookie/set?flavour=oat"), jar).status, 200);
    // The jar is written by the clean-up that follows the completion.
    EXPECT_TRUE(RunMainUntil(
        [&] { return ReadFile(mFake.Path("jar.txt")).find("flavour\toat") != std::string::npos; }));
}

TEST_F(CurlRequestsTest, RedirectsAreLeftFollowedAndResolved)
{
    Start();
    // Limit 0: the caller gets the 3xx itself.
    EXPECT_EQ(Get(mFake.HttpsURL("/redirect/2")).status, 302);
    auto follow = Options();
    // The limit is a maximum, not an exact count: two hops fit within 5, and the last reply is
    // what the caller gets.
    follow->mMaxRedirects = 5;
    const Response followed = Get(mFake.HttpsURL("/redirect/2"), follow);
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.Text(), "done");

    // The caller's limit does not bound this call. Seven hops are followed with a limit of 5, and
    // one hop with a limit of 0, which for an ordinary GET would return the 302. A URL that does
    // not redirect comes back as it was given.
    struct Case {
        std::string url;
        uint32_t callerLimit;
        std::string expected;
    } cases[] = {
        // Seven hops, past the caller's limit of 5; each Location is relative.
        {mFake.HttpsURL("/redirect/7"), 5, mFake.HttpsURL("/redirect/0")},
        {mFake.HttpsURL("/json"), 0, mFake.HttpsURL("/json")},
        {mFake.HttpsURL("/redirect/1"), 0, mFake.HttpsURL("/redirect/0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto options = Options();
        options->mMaxRedirects = c.callerLimit;
        auto handoff = std::make_shared<Handoff<std::pair<int32_t, std::string>>>();
        mCurl->HTTPGetRedirectURL(
            c.url,
            [handoff](int32_t status, const std::string&, const std::string& url) {
                handoff->Set({status, url});
            },
            options);
        auto result = handoff->Wait();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->first, 200);
        EXPECT_EQ(result->second, c.expected);
    }

    // The length belongs to the last reply of a chain: /redirect/3 gives 4 for "done", not 8 from
    // its first hop or 28 for all of them. A 404 gives 0 although that path has a body. A length
    // of -1 marks the case where only a positive value other than 999999 is asked for.
    struct LengthCase {
        std::string url;
        int32_t status;
        int64_t length;
    } lengths[] = {
        {mFake.HttpsURL("/bytes/12345"), 200, 12345},
        // A chain: 302s of 8 bytes, then "done".
        {mFake.HttpsURL("/redirect/3"), 200, 4},
        // Lower-case names match; X-Foo-Content-Length does not.
        {mFake.HttpsURL("/headers?lower=1"), 200, -1},
        {mFake.HttpsURL("/nowhere"), 404, 0},
    };
    for (const LengthCase& c : lengths) {
        SCOPED_TRACE(c.url);
        auto options = Options();
        // Unlike the redirect lookup above, every case here has a limit large enough for its
        // chain, so the limit plays no part in the result.
        options->mMaxRedirects = 10;
        auto handoff = std::make_shared<Handoff<std::pair<int32_t, int64_t>>>();
        mCurl->HTTPGetContentLength(
            c.url,
            [handoff](int32_t status, const std::string&, int64_t length) {
                handoff->Set({status, length});
            },
            options);
        auto result = handoff->Wait();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->first, c.status);
        if (c.length >= 0) {
            EXPECT_EQ(result->second, c.length);
        } else {
            EXPECT_GT(result->second, 0);
            EXPECT_NE(result->second, 999999);
        }
    }
}

TEST_F(CurlRequestsTest, DownloadsEndAtTheirSizeAndFailedWritesFail)
{
    Start();
    const std::string path = mFake.Path("download.bin");
    // The old file is longer than the new body. Without truncation its last 4000 bytes would stay
    // behind the new 1000, and the comparison of the whole file below would fail.
    std::ofstream(path) << std::string(5000, 'z'); // an older, longer file
    auto options = Options();
    options->mDownloadFilePath = path;
    const Response response = Get(mFake.HttpsURL("/bytes/1000"), options);
    EXPECT_EQ(response.status, 200);
    ASSERT_NE(response.body, nullptr);
    EXPECT_EQ(response.body->GetLength(), 0u) << "the body went to the file";
    EXPECT_EQ(ReadFile(path), Pattern(0, 1000));

    // A device that takes no bytes: the transfer stops with an error.
    auto full = Options();
    // This device opens normally and fails on write with "no space left", so the error arises
    // during the transfer, unlike the file that can't be created.
    full->mDownloadFilePath = "/dev/full";
    const Response failed = Get(mFake.HttpsURL("/bytes/100000"), full);
    // A transfer broken off by a failed write reports status 0, not the status the server sent, so
    // a caller can't take a partial file for a success.
    EXPECT_EQ(failed.status, 0);
    EXPECT_NE(failed.error.find("/dev/full"), std::string::npos) << failed.error;
}

TEST_F(CurlRequestsTest, StreamingHandsOverTheBytesAndKeepsNone)
{
    Start();
    // Chunks are appended without a lock. The string is read only after Wait has returned, and the
    // completion comes after the last chunk.
    auto received = std::make_shared<std::string>();
    auto progress = std::make_shared<std::atomic<uint64_t>>(0);
    auto options = Options();
    // The callback gets the running total, not the size of a chunk, so the value is stored and not
    // added up; the last call leaves 300000.
    options->mProgress = [progress](uint64_t done, uint64_t) { progress->store(done); };
    auto handoff = std::make_shared<Handoff<std::pair<int32_t, std::string>>>();
    mCurl->HTTPRequestStreaming(
        IHTTP_Client::eHTTP_GET, mFake.HttpsURL("/bytes/300000"),
        [received](const char* bytes, size_t length) { received->append(bytes, length); },
        [handoff](int32_t status, const std::string& error) {
            handoff->Set({status, error});
        },
        options);
    auto result = handoff->Wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->first, 200);
    EXPECT_EQ(*received, Pattern(0, 300000));
    EXPECT_EQ(progress->load(), 300000u);
}

TEST_F(CurlRequestsTest, TheObserverSeesEachURLAndStatus)
{
    Start();
    // The observer holds shared references to the list and its mutex, so a call that is still
    // running when the test ends does not touch dead objects.
    auto seen = std::make_shared<std::vector<std::pair<std::string, int32_t>>>();
    auto mutex = std::make_shared<std::mutex>();
    CurlPrivate::SetResponseObserver([seen, mutex](const std::string& url, int32_t status) {
        std::lock_guard lock(*mutex);
        seen->emplace_back(url, status);
    });
    Get(mFake.HttpsURL("/json"));
    Get(mFake.HttpsURL("/status/503"));
    Get(mFake.HttpsURL("/redirect/1"));
    // The observer is set for the whole process, so it must be taken off or it would see requests
    // of later tests. The /text request after it checks the removal: its URL must be missing from
    // the list.
    CurlPrivate::SetResponseObserver(nullptr);
    Get(mFake.HttpsURL("/text"));
    std::lock_guard lock(*mutex);
    // The redirect appears once, as 302, because no limit was given and so it was not followed.
    // The comparison also fixes the order of the calls.
    const std::vector<std::pair<std::string, int32_t>> expected = {
        {mFake.HttpsURL("/json"), 200},
        {mFake.HttpsURL("/status/503"), 503},
        {mFake.HttpsURL("/redirect/1"), 302},
    };
    EXPECT_EQ(*seen, expected);
}

} // namespace
