// What the client writes to the log of a request, and how it reads response
// header blocks.

#include "cloud/CurlPrivate.h"
#include "cloud/Cloud_Curl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each text in present must occur in the logged form and none in absent may, so a case checks both
// that secrets are gone and that useful parts remain.
struct RedactCase {
    const char* name;
    std::string body;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

} // namespace

TEST(CurlPrivateRedaction, RequestBodiesShowNoSecrets)
{
    // JSON is parsed and printed anew, which is why "id": 5 is expected with a space that the body
    // lacks. Secret names match in any case and at any depth. A username is masked when it is an
    // email address, while "ann" in the form stays. A body that is neither JSON nor a form is
    // reduced to its byte count.
    const RedactCase cases[] = {
        {"JSON top level",
         R"({"email":"me@example.com","password":"hunter2","name":"Ann"})",
         {"\"<email>\"", "\"<password>\"", "\"Ann\""},
         {"me@example.com", "hunter2"}},
        {"JSON capitalised",
         R"({"Email":"me@example.com","Password":"hunter2"})",
         {"\"<email>\"", "\"<password>\""},
         {"me@example.com", "hunter2"}},
        {"JSON nested secrets",
         R"({"user":{"refresh_token":"tok-123","profile":{"api_key":"k-9"}},"list":[{"secret":"s-1"}],"id":5})",
         {"\"id\": 5", "\"user\""},
         {"tok-123", "k-9", "s-1"}},
        {"JSON array root", R"([{"password":"hunter2"},1])", {"1"}, {"hunter2"}},
        {"JSON sign-in body",
         R"({"username":"Me.Too@example.com","password":"hunter2","client":"zovch"})",
         {"\"M***@example.com\"", "\"<password>\"", "\"zovch\""},
         {"Me.Too@example.com", "hunter2"}},
        {"form",
         "username=ann&password=hunter2&email=me%40example.com&access_token=t0k&keep=yes",
         {"username=ann", "password=<password>", "email=<email>", "access_token=***", "keep=yes"},
         {"hunter2", "me%40example.com", "t0k"}},
        {"plain text", "this is a secret note: hunter2", {"<30 bytes>"}, {"hunter2"}},
        {"binary-looking", std::string("\x01\x02password=x y", 14), {"<14 bytes>"}, {"x y"}},
    };
    for (const RedactCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string logged = CurlPrivate::RedactPostData(c.body);
        for (const std::string& part : c.present)
            EXPECT_NE(logged.find(part), std::string::npos) << part << " in " << logged;
        for (const std::string& part : c.absent)
            EXPECT_EQ(logged.find(part), std::string::npos) << part << " in " << logged;
    }
}

TEST(CurlPrivateRedaction, CredentialHeaderLinesAreLoggedByNameOnly)
{
    // The whole header name has to match, in any case, so "X-Authorization-Hint" keeps its value.
    // The name is logged as it was spelled, and a request line passes through unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"Authorization: Bearer abc", "Authorization:"},
        {"authorization: Bearer abc", "authorization:"},
        {"Proxy-Authorization: Basic eDp5", "Proxy-Authorization:"},
        {"X-Api-Key: k-123", "X-Api-Key:"},
        {"X-Sentry-Auth: Sentry sentry_key=0123abcd", "X-Sentry-Auth:"},
        {"Cookie: session=abc", "Cookie:"},
        {"Content-Type: application/json", "Content-Type: application/json"},
        {"X-Authorization-Hint: none", "X-Authorization-Hint: none"},
        {"GET /path HTTP/1.1", "GET /path HTTP/1.1"},
    };
    for (const auto& [line, logged] : cases)
        EXPECT_EQ(CurlPrivate::RedactHeaderLine(line), logged) << line;
}

TEST(CurlPrivateHeaders, ContentLengthMatchesTheWholeNameInAnyCase)
{
    // A missing, empty or non-numeric length gives 0, so callers cannot tell these from a real
    // length of 0. "X-Foo-Content-Length" guards against a match on the end of a longer name.
    const std::pair<std::string, int64_t> cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 42\r\n\r\n", 42},
        {"HTTP/2 200\r\ncontent-length: 17\r\n\r\n", 17},
        {"HTTP/1.1 200 OK\r\nX-Foo-Content-Length: 999\r\n\r\n", 0},
        {"HTTP/1.1 200 OK\r\nX-Foo-Content-Length: 999\r\nContent-Length: 3\r\n\r\n", 3},
        // A redirect chain: the last response counts.
        {"HTTP/1.1 302 Found\r\nContent-Length: 8\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: "
         "4\r\n\r\n",
         4},
        {"HTTP/1.1 200 OK\r\nContent-Length: many\r\n\r\n", 0},
        {"HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", 0},
        {"", 0},
    };
    for (const auto& [block, length] : cases)
        EXPECT_EQ(CurlPrivate::LastContentLength(block.data(), block.size()), length) << block;
}

TEST(CurlPrivateHeaders, LocationsAreFollowedAndResolvedAgainstTheirRequest)
{
    // Each Location is resolved against the URL before it. In the two-step case "d" turns /a/b
    // into /a/d, and "e?y=2" then gives /a/e?y=2; the starting query is not carried over. With no
    // Location header the starting URL comes back.
    const std::string start = "http://api.zov.localhost:8080/a/b?x=1";
    const std::pair<std::string, std::string> cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", start},
        {"HTTP/1.1 302 Found\r\nLocation: https://cdn.zov.localhost/f\r\n\r\n",
         "https://cdn.zov.localhost/f"},
        {"HTTP/1.1 302 Found\r\nlocation: /c\r\n\r\n", "http://api.zov.localhost:8080/c"},
        {"HTTP/1.1 302 Found\r\nLocation: d\r\n\r\nHTTP/1.1 302 Found\r\nLocation: e?y=2\r\n\r\n",
         "http://api.zov.localhost:8080/a/e?y=2"},
        {"HTTP/1.1 302 Found\r\nX-Location: /nope\r\n\r\n", start},
    };
    for (const auto& [block, url] : cases)
        EXPECT_EQ(CurlPrivate::FinalLocation(start, block.data(), block.size()), url) << block;
}

TEST(CurlDrivers, CountIsClampedSoEveryIdNamesItsDriver)
{
    // Both ends of the range are tested with the values next to them: 0 and negative counts become
    // 1, and 256 falls back to 255.
    const std::pair<int64_t, int32_t> cases[] = {{0, 1},     {-5, 1},    {1, 1},    {3, 3},
                                                 {255, 255}, {256, 255}, {300, 255}};
    for (const auto& [asked, used] : cases) {
        EXPECT_EQ(Cloud_Curl::ClampDriverCount(asked), used) << asked;
        // The raw number goes to the constructor, which must clamp it by itself and agree with
        // ClampDriverCount().
        EXPECT_EQ(Cloud_Curl(static_cast<int32_t>(asked), {}).GetDriverCount(), used) << asked;
    }
}

TEST(CurlDrivers, RequestNumbersWrapAfterTwentyFourBits)
{
    EXPECT_EQ(Ntwk_CurlMulti::NextRequestNumber(0), 1u);
    EXPECT_EQ(Ntwk_CurlMulti::NextRequestNumber(16777214), 16777215u);
    // 16777215 is 2^24 - 1, the largest 24-bit number. The next one is 0 and not 1, so 0 is a
    // number that can be handed out.
    EXPECT_EQ(Ntwk_CurlMulti::NextRequestNumber(16777215), 0u);
}

TEST(CurlTimeouts, OnlyTheTimeOutCodeCounts)
{
    // 28 is libcurl's CURLE_OPERATION_TIMEDOUT. Other network failures, such as 7 for a failed
    // connection, must not be taken for a time-out, nor must success or a negative code.
    EXPECT_TRUE(CurlPrivate::IsTimeoutCode(28));
    for (int32_t code : {0, -1, 6, 7, 35, 60})
        EXPECT_FALSE(CurlPrivate::IsTimeoutCode(code)) << code;
}
