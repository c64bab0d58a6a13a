// The request layer and paging against a scripted account link, in virtual
// time.

#include "webapi/Auth_Network.h"

#include "FakeCloudLink.h"
#include "foundation/ZovProcessMode.h"
#include "foundation/ZovVar.h"
#include "support/AssertRecorder.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

using namespace std::chrono_literals;
using webapitest::Answer;
using webapitest::FakeCloudLink;

// Passed to each FakeCloudLink built here and used again in the expected URLs, so a sent URL can
// be compared as a whole string.
const std::string kBase = "https://api2.example.test";

// What one request delivered. The calls counter tells a completion that never came (0) from one
// that came twice (2), which the stored reply and error alone could not show.
struct NetworkOutcome {
    int calls = 0;
    ZovJsonDocumentPtr reply;
    Auth_Error error;
    bool onMain = false;
};

// Records of ids from..to-1 as a JSON array.
std::string Records(int from, int to)
{
    // The range is half-open: Records(0, 3) gives [{"id":0},{"id":1},{"id":2}], and equal bounds
    // give an empty array. The comma goes in front of each element but the first, so there is no
    // trailing one to spoil the JSON.
    std::string text = "[";
    for (int i = from; i < to; ++i)
        text += (i > from ? "," : "") + std::string("{\"id\":") + std::to_string(i) + "}";
    return text + "]";
}

// Builds a full response head: status line, headers, closing blank line. The header name is a
// parameter so that a test can send it in another case.
std::string LinkHeaders(const std::string& links, const char* name = "Link")
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + std::string(name) + ": " +
           links + "\r\n\r\n";
}

// One element of a Link header. NextLink(2, 100) gives the /apps URL with page=2&per_page=100 in
// angle brackets, followed by rel="next".
std::string NextLink(int page, int perPage)
{
    return "<" + kBase + "/apps?page=" + std::to_string(page) +
           "&per_page=" + std::to_string(perPage) + ">; rel=\"next\"";
}

// A page of records with a Link to the next page (none when next is 0).
Answer Page(int from, int to, int next, int perPage = 100)
{
    // The fields are status, body, raw response headers and HTTP message. With next at 0 the
    // header text is empty, which ends the paging.
    return {200, Records(from, to), next ? LinkHeaders(NextLink(next, perPage)) : "", ""};
}

// A null or non-array document yields an empty list, so a test that got no reply fails in its
// comparison instead of crashing here.
std::vector<int64_t> IdsNetwork(const ZovJsonDocumentPtr& document)
{
    std::vector<int64_t> ids;
    if (document && document->IsArray())
        for (uint32_t i = 0; i < document->Size(); ++i)
            ids.push_back((*document)[i]["id"].GetInt64());
    return ids;
}

// The expected counterpart of Records: the same half-open bounds give the same ids, so Records(0,
// 3) is checked against Range(0, 3).
std::vector<int64_t> Range(int from, int to)
{
    std::vector<int64_t> ids;
    for (int i = from; i < to; ++i)
        ids.push_back(i);
    return ids;
}

class WebApiNetworkTest : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first because the next line already uses mDispatch.
        VirtualTimeFixture::SetUp();
        mDispatch->CreateContext(1, 2);
        Zov::SetRunningUnderUnitTest(true);
        // From here on requests go to mLink. A test that wants another link must call SetCurrent
        // itself.
        Auth_CloudLink::SetCurrent(mLink);
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp. The link and the unit-test flag are set through
        // static calls, so they would otherwise carry over into the next test.
        Auth_CloudLink::SetCurrent(nullptr);
        Zov::SetRunningUnderUnitTest(false);
        VirtualTimeFixture::TearDown();
    }

    // The completion holds a reference to the outcome, so the outcome must stay alive and in place
    // until the request has finished. A second call overwrites reply and error but still raises
    // the counter.
    Auth_Network::Completion Record(NetworkOutcome& outcome)
    {
        return [&outcome](ZovJsonDocumentPtr reply, Auth_Error error) {
            ++outcome.calls;
            outcome.reply = std::move(reply);
            outcome.error = std::move(error);
            // Taken inside the callback, because only there is the completing thread the current
            // one.
            outcome.onMain = ZovDispatch::IsMainThread();
        };
    }

    // Runs virtual time until the outcome arrived, then a while longer so
    // that a second completion would show.
    void Finish(const NetworkOutcome& outcome)
    {
        EXPECT_TRUE(AdvanceUntil([&] { return outcome.calls > 0; }));
        // The longest retry wait these tests expect is 4 s, so 10 s is enough for a wrongly
        // planned further attempt to run and complete again.
        AdvanceBy(10s);
        EXPECT_EQ(outcome.calls, 1);
    }

    // Counts log records that contain the text, not occurrences: a record holding it twice counts
    // once.
    size_t Count(const std::string& part)
    {
        const std::vector<std::string> texts = mLog.Texts();
        return static_cast<size_t>(std::count_if(texts.begin(), texts.end(), [&](const auto& t) {
            return t.find(part) != std::string::npos;
        }));
    }

    // The waits between neighbouring requests: three requests give two gaps, one or none gives an
    // empty list. It reads mLink, so a test that installs another link must assign it to mLink as
    // well.
    std::vector<ZovClock::Duration> Gaps()
    {
        const auto sent = mLink->Sent();
        std::vector<ZovClock::Duration> gaps;
        // Starting at 1 avoids computing size() - 1, which would wrap around for an empty list.
        for (size_t i = 1; i < sent.size(); ++i)
            gaps.push_back(sent[i].at - sent[i - 1].at);
        return gaps;
    }

    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    // googletest builds a new fixture object for each test, so scripts and sent requests do not
    // carry over from one test to another.
    std::shared_ptr<FakeCloudLink> mLink = std::make_shared<FakeCloudLink>(kBase);
};

TEST_F(WebApiNetworkTest, TransientFailuresAreRetriedAfterGrowingWaits)
{
    // The answers are used up in order, one per request to this path: two failures, then the
    // success that must reach the caller.
    mLink->Script("/apps/1", {{503, "", "", ""}, {503, "", "", ""}, {200, "{\"ok\":1}", "", ""}});
    NetworkOutcome outcome;
    Auth_Network::Current().GetAPI2Data(std::make_shared<Auth_URL>(kBase + "/apps/1"),
                                        Record(outcome), Auth_Network::GetObjectData());
    Finish(outcome);
    EXPECT_FALSE(outcome.error.IsError()) << outcome.error.mMessage;
    ASSERT_TRUE(outcome.reply);
    EXPECT_EQ((*outcome.reply)["ok"].GetInt(), 1);
    EXPECT_TRUE(outcome.onMain);
    // The wait is 1 s after the first failure and 2 s after the second. The times are virtual, so
    // the comparison can be exact.
    EXPECT_EQ(Gaps(), (std::vector<ZovClock::Duration>{1s, 2s}));
    // The number is that of the retry about to go out. A GET writes this warning into two log
    // records, which is why the count is 2 and not 1.
    EXPECT_EQ(Count("Retrying GetAPI2Data because of HTTPCode: 503, numRetries: 1"), 2u);
    EXPECT_EQ(Count("Retrying GetAPI2Data because of HTTPCode: 503, numRetries: 2"), 2u);
    // A failure that a later attempt makes good leaves only the retry warnings, no failure report.
    EXPECT_EQ(Count("request failed"), 0u);
    const auto sent = mLink->Sent();
    ASSERT_EQ(sent.size(), 3u);
    // One options object for every attempt; the retries go out from the
    // low-priority context.
    EXPECT_EQ(sent[0].options, sent[2].options);
    EXPECT_FALSE(sent[1].onMain);
}

TEST_F(WebApiNetworkTest, LastTransientFailureIsReported)
{
    const Answer busy{503, "{\"message\":\"busy\",\"password\":\"hunter2\"}", "", "Unavailable"};
    // The fourth answer must stay unused. With the default limit of three attempts the third 503
    // is final; one attempt too many would turn the outcome into a success.
    mLink->Script("/apps/1", {busy, busy, busy, {200, "{}", "", ""}});
    NetworkOutcome outcome;
    Auth_Network::Current().GetAPI2Data(std::make_shared<Auth_URL>(kBase + "/apps/1"),
                                        Record(outcome), Auth_Network::GetObjectData());
    Finish(outcome);
    EXPECT_EQ(mLink->Sent().size(), 3u);
    EXPECT_EQ(outcome.error.mCode, "auth.remote_server_error");
    EXPECT_EQ(outcome.error.mMessage, "Error 503: Unavailable");
    // The reply body appears in the report re-indented, with the value of its password member
    // replaced by a placeholder. The other member is printed as it came.
    const std::string report = "GetAPI2Data(2) - request failed:\n"
                               "\tURL: " +
                               kBase +
                               "/apps/1\n"
                               "\tHTTP code: 503\n"
                               "\tHTTP message:Unavailable\n"
                               "\tAuth code: auth.remote_server_error\n"
                               "\tAuth message: Error 503: Unavailable\n"
                               "\tResponse: {\n"
                               "    \"message\": \"busy\",\n"
                               "    \"password\": \"<password>\"\n"
                               "}\n";
    const auto texts = mLog.Texts();
    // Once in Authlib and once in TraceSync, whole (the log ends the record).
    // The record: its header line, then the report as it was written.
    const std::string whole = "\n" + report + "\n";
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [&](const std::string& t) {
                                // The size check must come first: the sizes are unsigned, so for a
                                // shorter record the subtraction would wrap and compare would
                                // throw std::out_of_range.
                                return t.size() >= whole.size() &&
                                       t.compare(t.size() - whole.size(), whole.size(), whole) == 0;
                            }),
              2);
    // Looks through all captured records, so the password must not show up in the retry warnings
    // either.
    EXPECT_EQ(Count("hunter2"), 0u);
}

TEST_F(WebApiNetworkTest, AttemptLimitSetsTheNumberOfAttempts)
{
    struct Case {
        int64_t limit;
        std::vector<ZovClock::Duration> gaps;
    };
    // A limit of 6 gives six attempts and so five waits: 1, 2, 4, 1 and 1 s. A limit of 1 means a
    // single attempt with no wait. A limit of 0 does not mean no attempt: it behaves like the
    // default of three, with waits of 1 and 2 s.
    for (const Case& c : {Case{6, {1s, 2s, 4s, 1s, 1s}}, Case{1, {}}, Case{0, {1s, 2s}}}) {
        SCOPED_TRACE(c.limit);
        // A new link per case keeps the requests of the previous case out of Gaps. It has to be
        // set in both places: SetCurrent steers the requests, mLink is what Gaps reads.
        auto link = std::make_shared<FakeCloudLink>(kBase);
        link->SetAttemptLimit(c.limit);
        link->SetDefault({503, "", "", ""});
        mLink = link;
        Auth_CloudLink::SetCurrent(link);
        NetworkOutcome outcome;
        Auth_Network::Current().PutAPI2Data(std::make_shared<Auth_URL>(kBase + "/x"),
                                            Record(outcome));
        Finish(outcome);
        EXPECT_EQ(Gaps(), c.gaps);
        EXPECT_EQ(outcome.error.mCode, "auth.remote_server_error");
    }
}

TEST(WebApiDelayTest, DelayTableByFailedAttempt)
{
    // Indexed by the number of failed attempts, in microseconds. Entries 1 to 5 are the waits seen
    // with a limit of 6. The wait doubles up to 4 s at index 3 and then drops back to 1 s instead
    // of growing on.
    const std::vector<int64_t> expected = {1000000, 1000000, 2000000, 4000000, 1000000, 1000000};
    for (int32_t attempt = 0; attempt < 6; ++attempt)
        EXPECT_EQ(Auth_Network::RetryDelayMicroseconds(attempt), expected[attempt]) << attempt;
    // This test installs no link, so 3 is the limit that holds without one.
    EXPECT_EQ(Auth_Network::GetAttemptLimit(), 3);
    // Code 0 is retried along with the timeout and gateway codes. The choice is a list and not a
    // range: 500 and 501 are server errors too, yet they are not retried, and neither is 429.
    for (int32_t code : {0, 408, 502, 503, 504})
        EXPECT_TRUE(Auth_Network::IsRetryableCode(code)) << code;
    for (int32_t code : {200, 401, 404, 429, 500, 501})
        EXPECT_FALSE(Auth_Network::IsRetryableCode(code)) << code;
}

TEST_F(WebApiNetworkTest, NotFoundIsNotRetried)
{
    // No answer is scripted for this path, so the link's default reply is used; the expected
    // message shows that it is a 404 with the text "not found".
    NetworkOutcome outcome;
    Auth_Network::Current().DeleteAPI2Data(std::make_shared<Auth_URL>(kBase + "/user/devices/4"),
                                           Record(outcome));
    Finish(outcome);
    EXPECT_EQ(mLink->Sent().size(), 1u);
    EXPECT_EQ(outcome.error.mMessage, "Error 404: not found");
    // DELETE writes its failure report into one log record, where the GET tests find two.
    EXPECT_EQ(Count("DeleteAPI2Data - request failed:"), 1u);
    EXPECT_EQ(Count("Retrying"), 0u);
}

TEST_F(WebApiNetworkTest, EmptySuccessPassesOnlyVerbsThatNeedNoReply)
{
    // Status 200 with an empty body. POST and DELETE accept this as success, while PATCH, PUT and
    // GET report auth.remote_data_error.
    mLink->SetDefault({200, "", "", ""});
    const auto url = std::make_shared<Auth_URL>(kBase + "/user/apps/5");
    struct Case {
        const char* name;
        std::function<void(Auth_Network::Completion)> send;
        IHTTP_Client::EHTTPType verb;
        bool contentType;
        std::string body;
        // The expected error code; empty means the request must succeed.
        std::string code;
    };
    const std::string data = "{\"name\":\"x\"}";
    // The lambdas capture url and data by reference, which holds because they are called only
    // within this test body.
    const Case cases[] = {
        {"POST", [&](auto done) { Auth_Network::Current().PostAPI2Data(url, data, done); },
         IHTTP_Client::eHTTP_POST, true, data, ""},
        {"DELETE", [&](auto done) { Auth_Network::Current().DeleteAPI2Data(url, done); },
         IHTTP_Client::eHTTP_DELETE, true, "", ""},
        {"PATCH", [&](auto done) { Auth_Network::Current().PatchAPI2Data(url, data, done); },
         IHTTP_Client::eHTTP_PATCH, true, data, "auth.remote_data_error"},
        {"PUT", [&](auto done) { Auth_Network::Current().PutAPI2Data(url, done); },
         IHTTP_Client::eHTTP_PUT, false, "", "auth.remote_data_error"},
        {"GET",
         [&](auto done) {
             Auth_Network::Current().GetAPI2Data(url, done, Auth_Network::GetObjectData());
         },
         IHTTP_Client::eHTTP_GET, false, "", "auth.remote_data_error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one link, so its list of requests keeps growing. Comparing with the size
        // before the call shows that each verb sent exactly one request, which also means an empty
        // reply is not retried.
        const size_t before = mLink->Sent().size();
        NetworkOutcome outcome;
        c.send(Record(outcome));
        Finish(outcome);
        EXPECT_EQ(outcome.error.mCode, c.code);
        const auto sent = mLink->Sent();
        ASSERT_EQ(sent.size(), before + 1);
        const webapitest::SentRequest& request = sent.back();
        EXPECT_EQ(request.verb, c.verb);
        EXPECT_EQ(request.url, kBase + "/user/apps/5");
        const auto& headers = request.options->mHeaders;
        // Counting instead of searching also catches a header that was added twice, or one sent
        // with a verb that should not carry it.
        EXPECT_EQ(std::count(headers.begin(), headers.end(), "Content-Type: application/json"),
                  c.contentType ? 1 : 0);
        EXPECT_EQ(request.options->mPostData, c.body);
    }
}

TEST_F(WebApiNetworkTest, PostRetryWarningMasksTheBody)
{
    // The 502 forces one retry, because the body is logged with the retry warning. The 201 that
    // follows shows that success is not limited to status 200.
    mLink->Script("/customer", {{502, "", "", ""}, {201, "{}", "", ""}});
    NetworkOutcome outcome;
    Auth_Network::Current().PostAPI2Data(
        std::make_shared<Auth_URL>(kBase + "/customer"),
        "{\"email\":\"a@b.c\",\"password\":\"hunter2\",\"name\":\"Al\"}", Record(outcome));
    Finish(outcome);
    EXPECT_FALSE(outcome.error.IsError());
    EXPECT_EQ(Count("Retrying PostAPI2Data because of HTTPCode: 502, numRetries: 1"), 1u);
    EXPECT_EQ(Count("URL: " + kBase + "/customer\nDATA: "), 1u);
    // The body is still logged, with placeholders for the sensitive values. Checking for the
    // placeholder as well as for the missing values rules out that the body was simply left out.
    EXPECT_EQ(Count("<email>"), 1u);
    EXPECT_EQ(Count("hunter2"), 0u);
    EXPECT_EQ(Count("a@b.c"), 0u);
}

TEST(WebApiReportTest, AbsentPartsGiveNoLine)
{
    const Auth_Error error("auth.remote_server_error", "Error 0: ");
    // The null URL, the empty HTTP message and the null reply each drop their line. The HTTP code
    // is printed even when it is 0.
    EXPECT_EQ(Auth_Network::BuildFailureReport("PutAPI2Data", nullptr, 0, "", error, nullptr),
              "PutAPI2Data - request failed:\n"
              "\tHTTP code: 0\n"
              "\tAuth code: auth.remote_server_error\n"
              "\tAuth message: Error 0: \n");
}

TEST_F(WebApiNetworkTest, WithoutAccountServiceEveryVerbCompletesAtOnce)
{
    // Takes back what SetUp installed. The relative URL below is enough, since no request is ever
    // sent.
    Auth_CloudLink::SetCurrent(nullptr);
    const auto url = std::make_shared<Auth_URL>("/user/apps");
    zovtest::AssertRecorder asserts;
    // Sized up front because each completion keeps a reference to its element; growing the vector
    // later would move the elements and leave those references dangling.
    std::vector<NetworkOutcome> outcomes(6);
    Auth_Network::Current().GetAPI2Data(url, Record(outcomes[0]), Auth_Network::GetObjectData());
    Auth_Network::Current().GetAPI2Data(url, Record(outcomes[1]), Auth_Network::GetArrayData());
    Auth_Network::Current().PostAPI2Data(url, "{}", Record(outcomes[2]));
    Auth_Network::Current().PatchAPI2Data(url, "{}", Record(outcomes[3]));
    Auth_Network::Current().PutAPI2Data(url, Record(outcomes[4]));
    Auth_Network::Current().DeleteAPI2Data(url, Record(outcomes[5]));
    // There is no Finish here: the clock and the main loop are not run, so each completion must
    // have been called before its request method returned.
    for (const NetworkOutcome& outcome : outcomes) {
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.error.mCode, "auth.internal_error");
        EXPECT_EQ(outcome.error.mMessage, "No Cloud Service Instance");
        EXPECT_FALSE(outcome.reply);
    }
    const auto reports = asserts.Reports();
    // The other four verbs report the same error to the caller but raise no assertion.
    ASSERT_EQ(reports.size(), 2u); // the two GETs
    EXPECT_EQ(reports[0].condition, "cloudService!=nullptr");
    EXPECT_EQ(reports[0].function, "DoGetAPI2Data");
}

TEST_F(WebApiNetworkTest, SignedOutAnswerInsideARetryCompletesOnMain)
{
    mLink->Script("/apps/1", {{503, "", "", ""}});
    NetworkOutcome outcome;
    Auth_Network::Current().GetAPI2Data(std::make_shared<Auth_URL>(kBase + "/apps/1"),
                                        Record(outcome), Auth_Network::GetObjectData());
    // The order matters: the first 503 has to be handled while still signed in, so that signing
    // out hits the waiting retry and not the first attempt.
    DrainMainLoop(); // the first reply: a retry is planned
    mLink->SetSignedIn(false);
    Finish(outcome);
    EXPECT_TRUE(outcome.onMain);
    EXPECT_EQ(outcome.error.mCode, "auth.remote_server_error");
    EXPECT_EQ(outcome.error.mMessage, "Error 401: not signed in");
    // The attempt made while signed out is counted as sent, and its 401 is not retried.
    EXPECT_EQ(mLink->Sent().size(), 2u);
}

TEST_F(WebApiNetworkTest, MainThreadFormCompletesFromALaterTask)
{
    mLink->SetSignedIn(false);
    NetworkOutcome outcome;
    Auth_Network::Current().GetAPI2DataMainThread(std::make_shared<Auth_URL>(kBase + "/user"),
                                                  Record(outcome), Auth_Network::GetObjectData());
    // The check for 0 is the point of the test: even if the answer is known at once, the
    // completion must not run inside the call but from a later main-loop task.
    EXPECT_EQ(outcome.calls, 0);
    DrainMainLoop();
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.onMain);
    EXPECT_EQ(outcome.error.mMessage, "Error 401: not signed in");
}

TEST_F(WebApiNetworkTest, RequestsStartedOffMainCompleteOnceOnMain)
{
    mLink->Script("/apps/1", {{503, "", "", ""}, {200, "{}", "", ""}});
    NetworkOutcome signedIn;
    NetworkOutcome signedOut;
    auto signedOutLink = std::make_shared<FakeCloudLink>(kBase);
    signedOutLink->SetSignedIn(false);
    // Joining at once ensures that the call has returned before the current link is switched
    // below, and that the references captured by the lambda stay valid.
    std::thread([&] {
        Auth_Network::Current().GetAPI2Data(std::make_shared<Auth_URL>(kBase + "/apps/1"),
                                            Record(signedIn), Auth_Network::GetObjectData());
    }).join();
    Auth_CloudLink::SetCurrent(signedOutLink);
    std::thread([&] {
        Auth_Network::Current().PutAPI2Data(std::make_shared<Auth_URL>(kBase + "/apps/2"),
                                            Record(signedOut));
    }).join();
    // The first request still has a retry to come after its 503. Its script sits on mLink, so that
    // link is made current again before time moves on.
    Auth_CloudLink::SetCurrent(mLink);
    Finish(signedIn);
    Finish(signedOut);
    EXPECT_TRUE(signedIn.onMain);
    EXPECT_TRUE(signedOut.onMain);
    EXPECT_FALSE(signedIn.error.IsError());
    EXPECT_EQ(signedOut.error.mMessage, "Error 401: not signed in");
}

struct ServerErrorCase {
    const char* name;
    // A plain pointer, because null stands for no reply at all, which is a different case from an
    // empty JSON object.
    const char* reply;
    std::string code;
    std::string message;
};

// googletest finds this overload through the argument's type and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const ServerErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class WebApiParseServerErrorTest : public ::testing::TestWithParam<ServerErrorCase> {};

TEST_P(WebApiParseServerErrorTest, ReadsCodeAndMessage)
{
    const ServerErrorCase& c = GetParam();
    ZovJsonDocumentPtr reply;
    if (c.reply)
        reply = ZovVar::ParseJSONShared(c.reply);
    // Created after the parsing, so that it records only assertions raised by ParseServerError.
    // The front() call in the last check is evaluated only when that check fails, and then the
    // list is not empty.
    zovtest::AssertRecorder asserts;
    const Auth_Network::ErrorInfo info = Auth_Network::ParseServerError(reply);
    EXPECT_EQ(info.mCode, c.code);
    EXPECT_EQ(info.mMessage, c.message);
    // The server's reply is outside data: a member it lacks is no fault here.
    EXPECT_TRUE(asserts.Reports().empty()) << asserts.Reports().front().condition;
}

// Code and message are looked up separately: with a code in errors[0] and a message only at the
// top level, the result is "c1" and "top". Only the first element of errors counts, and a plain
// string there becomes the message with an empty code. The case names become part of the test
// names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebApiParseServerErrorTest,
    ::testing::Values(
        ServerErrorCase{"TopLevel", "{\"code\":\"taken\",\"message\":\"Name taken\"}", "taken",
                        "Name taken"},
        ServerErrorCase{"FirstOfErrors", "{\"errors\":[{\"code\":\"c1\",\"message\":\"m1\"},{}]}",
                        "c1", "m1"},
        ServerErrorCase{"CodeFromErrorsMessageFromTop",
                        "{\"message\":\"top\",\"errors\":[{\"code\":\"c1\"}]}", "c1", "top"},
        ServerErrorCase{"StringError", "{\"errors\":[\"plain text\",\"more\"]}", "", "plain text"},
        ServerErrorCase{"EmptyErrors", "{\"errors\":[]}", "", ""},
        ServerErrorCase{"ErrorsNotArray", "{\"errors\":{\"code\":\"x\"}}", "", ""},
        ServerErrorCase{"NoReply", nullptr, "", ""},
        ServerErrorCase{"NoKnownMember", "{\"error\":\"not_found\"}", "", ""},
        ServerErrorCase{"ErrorsOfEmptyObjects", "{\"errors\":[{}]}", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Paging.

TEST_F(WebApiNetworkTest, SinglePageWithoutNextLink)
{
    // The Link header is present but offers only rel="last". Its page=3 must not be taken for a
    // next page, so one request is all that goes out.
    mLink->Script("/apps", {{200, Records(0, 3),
                             LinkHeaders("<" + kBase + "/apps?page=3>; rel=\"last\""), ""}});
    NetworkOutcome outcome;
    const auto url = std::make_shared<Auth_URL>(kBase + "/apps");
    Auth_Network::Current().GetAPI2Data(url, Record(outcome), Auth_Network::GetArrayData());
    Finish(outcome);
    EXPECT_EQ(IdsNetwork(outcome.reply), Range(0, 3));
    EXPECT_EQ(mLink->Sent().size(), 1u);
}

TEST_F(WebApiNetworkTest, MaximumOneAsksForOneElement)
{
    // The server sends five records and a next link although one was asked for. The reply must be
    // cut to one element and the link left alone.
    mLink->Script("/apps", {Page(0, 5, 2, 5)});
    NetworkOutcome outcome;
    const auto url = Auth_Network::Current().GetAppsURLForPhases({"final"});
    Auth_Network::Current().GetAPI2Data(url, Record(outcome), Auth_Network::GetArrayDataMax(1));
    Finish(outcome);
    EXPECT_EQ(IdsNetwork(outcome.reply), Range(0, 1));
    const auto sent = mLink->Sent();
    ASSERT_EQ(sent.size(), 1u);
    // The parameters appear in alphabetical order, not in the order they were added. The platform
    // value ties this expectation to a Mac build.
    EXPECT_EQ(sent[0].url, kBase + "/apps?per_page=1&version_phase=final&version_platform=mac");
}

TEST_F(WebApiNetworkTest, MaximumStopsInsideAPage)
{
    // Two full pages give 200 elements, so 50 of the third are taken to reach 250. The third
    // page's link to page 4 is not followed, because the maximum is reached.
    mLink->Script("/apps", {Page(0, 100, 2), Page(100, 200, 3), Page(200, 300, 4)});
    NetworkOutcome outcome;
    const auto url = std::make_shared<Auth_URL>(kBase + "/apps");
    url->AddParameter("per_page", "100");
    Auth_Network::Current().GetAPI2Data(url, Record(outcome), Auth_Network::GetArrayDataMax(250));
    Finish(outcome);
    EXPECT_EQ(IdsNetwork(outcome.reply), Range(0, 250));
    const auto sent = mLink->Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].url, kBase + "/apps?page=2&per_page=100");
    EXPECT_EQ(sent[2].url, kBase + "/apps?page=3&per_page=100");
    // Paging writes the page number into the caller's own URL object. After the request it still
    // names the last page fetched, so using it again would not start at the first page.
    EXPECT_EQ(url->GetParameter("page"), "3");
}

// The collected list takes the pages' elements over; long texts and nested
// members stay readable after every page is gone.
TEST_F(WebApiNetworkTest, CollectedRecordsOutliveTheirPages)
{
    // Like Records, but with texts and nested members, whose storage may belong to the page
    // document they were parsed into.
    auto records = [](int from, int to) {
        std::string text = "[";
        for (int i = from; i < to; ++i)
            text += (i > from ? "," : "") + std::string(R"({"id":)") + std::to_string(i) +
                    R"(,"name":"a record name longer than the inline text )" + std::to_string(i) +
                    R"(","meta":{"list":[1,"another text beyond the inline length"]}})";
        return text + "]";
    };
    mLink->Script("/apps", {{200, records(0, 3), LinkHeaders(NextLink(2, 3)), ""},
                            {200, records(3, 6), LinkHeaders(NextLink(3, 3)), ""},
                            {200, records(6, 8), "", ""}});
    NetworkOutcome outcome;
    Auth_Network::Current().GetAPI2Data(std::make_shared<Auth_URL>(kBase + "/apps"),
                                        Record(outcome), Auth_Network::GetArrayData());
    Finish(outcome);
    ASSERT_TRUE(outcome.reply);
    // The reference is one parse of all eight records, so the list joined from pages of 3, 3 and 2
    // must equal a document that was never split.
    const ZovJsonDocumentPtr expected = ZovVar::ParseJSONShared(records(0, 8));
    ASSERT_TRUE(expected);
    EXPECT_TRUE(*outcome.reply == *expected) << ZovVar::ToJSONString(*outcome.reply);
}

TEST_F(WebApiNetworkTest, AllPagesInOrder)
{
    // The next link stands behind a "last" link on page 1 and behind a "prev" link on page 3, so
    // it has to be picked by its rel value and not by its position. The pages hold 10, 10, 10 and
    // 5 records.
    mLink->Script(
        "/apps",
        {{200, Records(0, 10),
          LinkHeaders("<" + kBase + "/apps?page=4&per_page=10>; rel=\"last\", " + NextLink(2, 10)),
          ""},
         Page(10, 20, 3, 10),
         {200, Records(20, 30),
          LinkHeaders("<" + kBase + "/apps?page=2&per_page=10>; rel=\"prev\", " + NextLink(4, 10)),
          ""},
         Page(30, 35, 0)});
    NetworkOutcome outcome;
    Auth_Network::Current().GetAPI2Data(std::make_shared<Auth_URL>(kBase + "/apps"),
                                        Record(outcome), Auth_Network::GetArrayData());
    Finish(outcome);
    EXPECT_EQ(IdsNetwork(outcome.reply), Range(0, 35));
    EXPECT_EQ(mLink->Sent().size(), 4u);
    // Without a maximum the limit is the largest unsigned 32-bit value, 4294967295. The line is
    // logged once for each page.
    EXPECT_EQ(Count("GetAPI2Data - request successful: max res - 4294967295"), 4u);
}

// Links that keep moving forward stop at 10,000 pages with a data error.
TEST_F(WebApiNetworkTest, PagingStopsAtTenThousandPages)
{
    // A next page may jump ahead, so the limit is reached without thousands of requests: 9999 and
    // 10000 are fetched, and the link to 10001 ends the paging after the third request.
    mLink->Script("/apps", {Page(0, 2, 9999, 2), Page(2, 4, 10000, 2), Page(4, 6, 10001, 2)});
    NetworkOutcome outcome;
    Auth_Network::Current().GetAPI2Data(std::make_shared<Auth_URL>(kBase + "/apps"),
                                        Record(outcome), Auth_Network::GetArrayData());
    Finish(outcome);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error.mCode, "auth.remote_data_error");
    // The six records already collected are dropped, unlike after a failed later page, where the
    // caller keeps them.
    EXPECT_FALSE(outcome.reply);
    EXPECT_EQ(mLink->Sent().size(), 3u);
    EXPECT_EQ(Count("GetAPI2Data - next page 10001 is past the 10000-page limit"), 1u);
}

TEST_F(WebApiNetworkTest, LowerCaseLinkHeaderIsFollowed)
{
    // HTTP header names are case-insensitive, and HTTP/2 sends them in lower case.
    mLink->Script("/apps",
                  {{200, Records(0, 2), LinkHeaders(NextLink(2, 2), "link"), ""}, Page(2, 4, 0)});
    NetworkOutcome outcome;
    Auth_Network::Current().GetAPI2Data(std::make_shared<Auth_URL>(kBase + "/apps"),
                                        Record(outcome), Auth_Network::GetArrayData());
    Finish(outcome);
    EXPECT_EQ(IdsNetwork(outcome.reply), Range(0, 4));
}

TEST_F(WebApiNetworkTest, FailedSecondPageKeepsTheFirst)
{
    mLink->Script("/apps", {Page(0, 3, 2, 3), {404, "{\"message\":\"gone\"}", "", ""}});
    NetworkOutcome outcome;
    Auth_Network::Current().GetAPI2Data(std::make_shared<Auth_URL>(kBase + "/apps"),
                                        Record(outcome), Auth_Network::GetArrayData());
    Finish(outcome);
    // Reply and error are both set here. A caller must check the error even when it holds a
    // document, or it will take a partial list for the whole one.
    EXPECT_EQ(IdsNetwork(outcome.reply), Range(0, 3));
    EXPECT_EQ(outcome.error.mMessage, "Error 404: gone");
    EXPECT_EQ(Count("GetAPI2Data(1) - request failed:"), 2u);
}

TEST_F(WebApiNetworkTest, FirstPageFailingGivesNoDocument)
{
    // The status is 200, but an object came where a list was asked for. No page had been collected
    // before, so there is no partial list to hand over.
    mLink->Script("/apps", {{200, "{\"not\":\"an array\"}", "", ""}});
    NetworkOutcome outcome;
    Auth_Network::Current().GetAPI2Data(std::make_shared<Auth_URL>(kBase + "/apps"),
                                        Record(outcome), Auth_Network::GetArrayData());
    Finish(outcome);
    EXPECT_FALSE(outcome.reply);
    EXPECT_EQ(outcome.error.mMessage, "data not iterable");
}

TEST_F(WebApiNetworkTest, OneAttemptCountAcrossPages)
{
    const Answer busy{503, "", "HTTP/1.1 503 Busy\r\n\r\n", ""};
    // The first 503 uses up one failure, then page 1 arrives. Page 2 fails twice, which makes
    // three failures in all and reaches the default limit. Page(2, 4, 0) is never sent; if the
    // count restarted with each page, there would be a fifth request and four records.
    mLink->Script("/apps", {busy, Page(0, 2, 2, 2), busy, busy, Page(2, 4, 0)});
    NetworkOutcome outcome;
    Auth_Network::Current().GetAPI2Data(std::make_shared<Auth_URL>(kBase + "/apps"),
                                        Record(outcome), Auth_Network::GetArrayData());
    Finish(outcome);
    EXPECT_EQ(mLink->Sent().size(), 4u);
    EXPECT_EQ(IdsNetwork(outcome.reply), Range(0, 2));
    EXPECT_EQ(outcome.error.mMessage, "Error 503: ");
    EXPECT_EQ(Count("numRetries: 2"), 2u);
}

TEST_F(WebApiNetworkTest, OnlyTheLastResponseSteersPaging)
{
    // The failed attempt announced a next page; the answer that counts did not.
    const Answer busy{503, "", LinkHeaders(NextLink(2, 2)), ""};
    // The final answer carries headers without a Link. If the headers of the 503 were still in
    // use, a third request for page 2 would follow.
    mLink->Script("/apps", {busy, {200, Records(0, 2), "HTTP/1.1 200 OK\r\n\r\n", ""}});
    NetworkOutcome outcome;
    Auth_Network::Current().GetAPI2Data(std::make_shared<Auth_URL>(kBase + "/apps"),
                                        Record(outcome), Auth_Network::GetArrayData());
    Finish(outcome);
    EXPECT_EQ(mLink->Sent().size(), 2u);
    EXPECT_EQ(IdsNetwork(outcome.reply), Range(0, 2));
}

TEST_F(WebApiNetworkTest, PagingEndsWhenTheLinksDoNotMoveOn)
{
    struct Case {
        const char* name;
        std::vector<Answer> answers;
        size_t requests;
        size_t elements;
    };
    // A request without a page parameter counts as page 1, so a next link to page 1 is no
    // progress, and neither is a link to 2 on page 2. An empty page ends the paging even though
    // its link moves on to 3. A next link without a page number cannot be followed.
    const Case cases[] = {
        {"FirstPageNamesItself", {Page(0, 2, 1, 2)}, 1, 2},
        {"SecondPageNamesItself", {Page(0, 2, 2, 2), Page(2, 4, 2, 2)}, 2, 4},
        {"EmptyPageWithNext",
         {Page(0, 2, 2, 2), {200, "[]", LinkHeaders(NextLink(3, 2)), ""}},
         2,
         2},
        {"NextWithoutPage",
         {{200, Records(0, 2), LinkHeaders("<" + kBase + "/apps?per_page=2>; rel=\"next\""), ""}},
         1,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto link = std::make_shared<FakeCloudLink>(kBase);
        link->Script("/apps", c.answers);
        link->SetDefault(Page(90, 92, 99, 2)); // what an endless chain would get
        // Both assignments are needed: SetCurrent directs the requests to the new link, and mLink
        // keeps the fixture's helpers on the same one.
        Auth_CloudLink::SetCurrent(link);
        mLink = link;
        NetworkOutcome outcome;
        Auth_Network::Current().GetAPI2Data(std::make_shared<Auth_URL>(kBase + "/apps"),
                                            Record(outcome), Auth_Network::GetArrayData());
        Finish(outcome);
        EXPECT_EQ(link->Sent().size(), c.requests);
        EXPECT_EQ(IdsNetwork(outcome.reply).size(), c.elements);
    }
}

TEST(WebApiNextPageTest, ReadsTheNextLinkOfTheLastResponse)
{
    struct Case {
        const char* name;
        std::string headers;
        // 0 means that no usable value was found, for the page as well as for the page size.
        int32_t page;
        int32_t perPage;
    };
    // Page and page size are read independently: "page=x" gives 0 while per_page=4 is kept. Only
    // the last response in the text counts, so the link in the 302 is ignored. When two links are
    // marked next, the later one overrides just what it names: page 2 becomes 4, and the page size
    // stays 1. A link without its closing bracket is skipped whole.
    const Case cases[] = {
        {"NextAmongOthers",
         "HTTP/2 200\r\nlink: </a?page=9&per_page=5>; rel=\"last\", </a?page=2&per_page=5>; "
         "rel=\"next\"\r\n\r\n",
         2, 5},
        {"NoLink", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", 0, 0},
        {"NoPerPage", "HTTP/1.1 200 OK\r\nLink: </a?page=3>; rel=\"next\"\r\n\r\n", 3, 0},
        {"NotANumber", "HTTP/1.1 200 OK\r\nLink: </a?page=x&per_page=4>; rel=\"next\"\r\n", 0, 4},
        {"RedirectLinkIgnored",
         "HTTP/1.1 302 Found\r\nLink: </a?page=7&per_page=1>; rel=\"next\"\r\nLocation: /b\r\n\r\n"
         "HTTP/1.1 200 OK\r\n\r\n",
         0, 0},
        {"LaterPieceOverrides",
         "HTTP/1.1 200 OK\r\nLINK: </a?page=2&per_page=1>; rel=\"next\", </a?page=4>; "
         "rel=\"next\"\r\n",
         4, 1},
        {"NoClosingBracket", "HTTP/1.1 200 OK\r\nLink: </a?page=2; rel=\"next\"\r\n", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Auth_Network::NextPage next =
            Auth_Network::ReadNextPage(c.headers.data(), c.headers.size());
        EXPECT_EQ(next.mPage, c.page);
        EXPECT_EQ(next.mPerPage, c.perPage);
    }
    // A null pointer with length 0 is valid input and gives the same result as headers without a
    // link.
    EXPECT_EQ(Auth_Network::ReadNextPage(nullptr, 0).mPage, 0);
}

} // namespace
