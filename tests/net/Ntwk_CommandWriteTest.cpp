/*
 * Checks the exact bytes that commands give through StreamOut as text, JSON frame and UBJSON
 * frame, and the document that StreamOutToVar builds. Text and FrameJson turn a written stream
 * into a string that is compared with golden text, so blanks and member order count. Requests and
 * updates take different paths: a request's text is its name, URL and data, while an update's text
 * is the same object that its JSON frame carries. Send times and assertions are switched on or
 * recorded by local objects, so where these are declared in a test matters.
 */
#include "net/Ntwk_Command.h"

#include "foundation/ZovVar.h"
#include "net/Ntwk_Timing.h"
#include "support/AssertRecorder.h"

#include "NetTestSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

using nettest::Bytes;
using nettest::Message;

using nettest::Json;
using nettest::U;

namespace {

// Keeps the closing NUL in the result, which is why expectations are wrapped in Message. Encoding
// 0 writes the data compactly, 2 indents it.
std::string Text(Ntwk_Command& command, int encoding = 0)
{
    return Bytes(*command.StreamOut(nullptr, Ntwk_Command::eFormat_Text, encoding));
}

// The JSON text of the object form, as a JSON frame carries it (without
// the header and the NUL).
std::string FrameJson(Ntwk_Command& command, const Ntwk_URL* urlOverride = nullptr)
{
    const std::string frame =
        Bytes(*command.StreamOut(urlOverride, Ntwk_Command::eFormat_JSONFrame, 0));
    // Eight header bytes and one NUL make 9 the smallest size the substr can work with; below
    // that, size() - 9 would wrap round. A 20-byte frame leaves 11 bytes of JSON, from offset 8.
    EXPECT_GE(frame.size(), 9u);
    EXPECT_EQ(frame.back(), '\0');
    return frame.substr(8, frame.size() - 9);
}

} // namespace

TEST(NtwkCommandWrite, TextFormOfRequests)
{
    // The blank after the URL is written even when no data follows it.
    Ntwk_GetCommand get(U("/auth/apps?func_id=7"));
    EXPECT_EQ(Text(get), Message("get /auth/apps?func_id=7 "));

    Ntwk_SetCommand set(U("/x"), ZovJsonValue(5));
    EXPECT_EQ(Text(set), Message("set /x 5"));

    Ntwk_SetCommand flag(U("/x/enabled"), true);
    EXPECT_EQ(Text(flag), Message("set /x/enabled true"));

    Ntwk_PostCommand post(U("/auth/login?func_id=2"), Json(R"({"user":"u"})"));
    EXPECT_EQ(Text(post), Message(R"(post /auth/login?func_id=2 {"user":"u"})"));

    // Pretty encoding indents the data.
    EXPECT_EQ(Text(post, 2), Message("post /auth/login?func_id=2 {\n    \"user\": \"u\"\n}"));

    // No data: nothing after the URL's blank.
    Ntwk_PostCommand bare(U("/status/system_info"), ZovVar::sNullValue);
    EXPECT_EQ(Text(bare), Message("post /status/system_info "));

    // A blank in the path is written as it is, while one in a query value becomes %20.
    Ntwk_SubscribeCommand subscribe(U("/a b?q=x y"));
    EXPECT_EQ(Text(subscribe), Message("subscribe /a b?q=x%20y "));

    Ntwk_UnsubscribeCommand unsubscribe(U("/a"));
    EXPECT_EQ(Text(unsubscribe), Message("unsubscribe /a "));

    // An empty URL: the name, one blank and the data directly after it.
    Ntwk_SetCommand noUrl(Ntwk_URL(), ZovJsonValue(1));
    EXPECT_EQ(Text(noUrl), Message("set 1"));
    // The braces matter: with parentheses this line would declare a function instead of a command.
    Ntwk_GetCommand nothing{Ntwk_URL()};
    EXPECT_EQ(Text(nothing), Message("get "));
}

TEST(NtwkCommandWrite, TextFormIgnoresTheURLOverride)
{
    Ntwk_GetCommand get(U("/a"));
    const Ntwk_URL other = U("/other?x=1");
    // The text keeps /a although an override is passed. The JSON frame takes the same override,
    // with its query left inside the url string.
    EXPECT_EQ(Bytes(*get.StreamOut(&other, Ntwk_Command::eFormat_Text, 0)), Message("get /a "));
    EXPECT_EQ(FrameJson(get, &other), R"({"cmd":"get","url":"/other?x=1"})");
}

TEST(NtwkCommandWrite, TextFormTimingAddsSendTime)
{
    const nettest::TimingOn timing;
    // The time differs on each run, so the text is matched against a pattern of 16 digits. send_ts
    // follows an & when the URL has a query and a ? when it has none.
    const std::pair<const char*, const char*> cases[] = {
        {"/a?x=1", R"(get /a\?x=1&send_ts=\d{16} )"},
        {"/a", R"(get /a\?send_ts=\d{16} )"},
    };
    for (const auto& [url, pattern] : cases) {
        Ntwk_GetCommand get(U(url));
        std::string text = Text(get);
        // The NUL must come off first, because regex_match has to cover the whole string and the
        // patterns end at the blank.
        ASSERT_EQ(text.back(), '\0');
        text.pop_back();
        EXPECT_TRUE(std::regex_match(text, std::regex(pattern))) << text;
        // Nothing is added to the command itself.
        EXPECT_EQ(get.GetURL(), U(url));
    }
}

TEST(NtwkCommandWrite, ObjectFormOfRequestsInMemberOrder)
{
    // Query parameters come out ordered by key, not as given: z=1&b=2 is written as b=2&z=1.
    Ntwk_GetCommand get(U("/a?z=1&b=2"));
    EXPECT_EQ(FrameJson(get), R"({"cmd":"get","url":"/a?b=2&z=1"})");

    Ntwk_SetCommand set(U("/x"), Json(R"({"k":[1]})"));
    // Parameters set on the command itself become a member of their own between url and data; they
    // are not merged into the URL's query.
    set.EnsureParameters().AddMember("func_id", 3, set.EnsureParameters().GetAllocator());
    EXPECT_EQ(FrameJson(set), R"({"cmd":"set","url":"/x","parameters":{"func_id":3},)"
                              R"("data":{"k":[1]}})");

    // A received (plain) command carries no data in its object form.
    auto document = std::make_shared<ZovJsonDocument>();
    document->Parse("[1]");
    Ntwk_Command plain(Ntwk_Command::eCmd_Post, U("/p"), document);
    EXPECT_EQ(FrameJson(plain), R"({"cmd":"post","url":"/p"})");

    // A set with a null root has no data either.
    Ntwk_SetCommand empty(U("/y"), Ntwk_Command::eCmd_Set);
    EXPECT_EQ(FrameJson(empty), R"({"cmd":"set","url":"/y"})");
}

TEST(NtwkCommandWrite, UpdateObjectFormGoldenText)
{
    struct Case {
        const char* name;
        Ntwk_CommandPtr command;
        const char* json;
    };
    // Returns the concrete update type, so that errors, logs and parameters can be set before the
    // pointer goes into the table as a Ntwk_CommandPtr.
    auto update = [](const char* url, const char* data) {
        auto command = std::make_shared<Ntwk_UpdateCommand>(U(url), Json(data));
        return command;
    };
    auto withError = update("/auth/apps?func_id=7", R"({"x":1})");
    // An error displaces the data: {"x":1} is missing from the expected text. A log line does the
    // same to its [].
    withError->SetError("zovsrv.invalid_object");
    auto withLog = update("/logs", "[]");
    withLog->SetLog("a log line");
    // The slash at the end of /a/b/ is dropped in the written path.
    auto added = std::make_shared<Ntwk_UpdateCommand>(U("/a/b/"), Ntwk_Command::eOperation_Added,
                                                      std::make_shared<ZovJsonDocument>());
    added->GetData()->SetObject();
    auto removed = std::make_shared<Ntwk_UpdateCommand>(U("/a/b"), Ntwk_Command::eOperation_Removed,
                                                        std::make_shared<ZovJsonDocument>());
    // The 3 is there to show that a removal leaves out its data even when the document holds some.
    removed->GetData()->SetInt(3);
    auto withParameters = update("/p", "1");
    withParameters->EnsureParameters().AddMember("func_id", 5,
                                                 withParameters->EnsureParameters().GetAllocator());
    auto noDocument = update("/n", "1");
    // With no document at all the data member is still written, as null.
    noDocument->SetData(nullptr);

    // In the query case the parameters are sorted and typed by their text: 7, -12 and 5000000000
    // become numbers, but 007 stays a string, as a number would lose its zeros. An update made
    // from a URL alone writes {} as its data.
    const Case cases[] = {
        {"query",
         update("/auth/apps/?func_id=7&name=x&send_ack_ts=-12&big=5000000000&n=007", "[1]"),
         R"({"path":"/auth/apps","parameters":{"big":5000000000,"func_id":7,"n":"007",)"
         R"("name":"x","send_ack_ts":-12},"data":[1]})"},
        {"error", withError,
         R"({"path":"/auth/apps","parameters":{"func_id":7},"error":"zovsrv.invalid_object"})"},
        {"log", withLog, R"({"path":"/logs","log":"a log line"})"},
        {"added", added, R"({"path":"/a/b","operation":"added","data":{}})"},
        {"removed", removed, R"({"path":"/a/b","operation":"removed"})"},
        {"parameters", withParameters, R"({"path":"/p","parameters":{"func_id":5},"data":1})"},
        {"root", update("/", "true"), R"({"path":"/","data":true})"},
        {"default", std::make_shared<Ntwk_UpdateCommand>(U("/d")), R"({"path":"/d","data":{}})"},
        {"string", std::make_shared<Ntwk_UpdateCommand>(U("/s"), "text"),
         R"({"path":"/s","data":"text"})"},
        {"bool", std::make_shared<Ntwk_UpdateCommand>(U("/b"), false),
         R"({"path":"/b","data":false})"},
        {"no document", noDocument, R"({"path":"/n","data":null})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FrameJson(*c.command), c.json) << c.name;
        // The text form of an update is the same object's text and a NUL.
        EXPECT_EQ(Text(*c.command), Message(c.json)) << c.name;
    }
}

TEST(NtwkCommandWrite, UpdateURLOverrideAndTiming)
{
    Ntwk_UpdateCommand update(U("/a?x=1"), ZovJsonValue(1));
    const Ntwk_URL other = U("/other/?y=2");
    // The override replaces path and parameters together: x=1 is gone, y=2 appears, and the data
    // is still the command's own.
    EXPECT_EQ(FrameJson(update, &other), R"({"path":"/other","parameters":{"y":2},"data":1})");
    // Unlike requests, an update's text form takes the override too.
    EXPECT_EQ(Bytes(*update.StreamOut(&other, Ntwk_Command::eFormat_Text, 0)),
              Message(R"({"path":"/other","parameters":{"y":2},"data":1})"));

    // Declared only here, because the expectations above must be written without a time.
    const nettest::TimingOn timing;
    EXPECT_TRUE(std::regex_match(
        FrameJson(update),
        std::regex(R"(\{"path":"/a","parameters":\{"x":1,"return_ts":\d{16}\},"data":1\})")))
        << FrameJson(update);
    // Without query parameters no time is added.
    Ntwk_UpdateCommand plain(U("/b"), ZovJsonValue(2));
    EXPECT_EQ(FrameJson(plain), R"({"path":"/b","data":2})");
}

TEST(NtwkCommandWrite, StreamOutToVarCopiesOrAliasesTheData)
{
    Ntwk_UpdateCommand update(U("/a"), Json(R"({"list":[1,2,3],"name":"a long enough name"})"));
    ZovJsonDocument copied;
    update.StreamOutToVar(nullptr, copied, copied.GetAllocator(), true);
    // The aliased document points into the update's data, so it must not outlive the update. Being
    // declared later, it is destroyed first.
    ZovJsonDocument aliased;
    update.StreamOutToVar(nullptr, aliased, aliased.GetAllocator(), false);
    EXPECT_TRUE(ZovVar::Equals(copied, aliased));
    // The alias reads the command's own values; the copy has its own.
    EXPECT_EQ(aliased["data"]["name"].GetString(), (*update.GetData())["name"].GetString());
    // These compare the addresses of the characters, not the text, which is equal in both
    // documents.
    EXPECT_NE(copied["data"]["name"].GetString(), (*update.GetData())["name"].GetString());
}

TEST(NtwkCommandWrite, WrongTypesAreReportedAndWritten)
{
    {
        // The recorder has to exist before the command is written, and a block for each case keeps
        // the recorded assertions apart.
        zovtest::AssertRecorder asserts;
        // A plain command of the update type is written the way requests are: name, URL, blank.
        // The name that comes out is "data".
        Ntwk_Command command(Ntwk_Command::eCmd_Update, U("/a"));
        EXPECT_EQ(Text(command), Message("data /a "));
        EXPECT_TRUE(asserts.SawOnly("GetCommand() != Ntwk_Command::eCmd_Update", "StreamOut"));
    }
    {
        zovtest::AssertRecorder asserts;
        Ntwk_UpdateCommand update(U("/a"), ZovJsonValue(1));
        // The object's class decides the form, not its command value: set to get, it still writes
        // the update object.
        update.SetCommand(Ntwk_Command::eCmd_Get);
        EXPECT_EQ(Text(update), Message(R"({"path":"/a","data":1})"));
        EXPECT_TRUE(asserts.SawOnly("GetCommand() == Ntwk_Command::eCmd_Update", "StreamOut"));
    }
    {
        zovtest::AssertRecorder asserts;
        // 7 stands where an operation is expected. The object gets no operation member and its
        // data is null.
        Ntwk_UpdateCommand update(U("/a"), 7, std::make_shared<ZovJsonDocument>());
        EXPECT_EQ(FrameJson(update), R"({"path":"/a","data":null})");
        EXPECT_TRUE(asserts.SawOnly("false", "StreamOutToVar"));
    }
}

TEST(NtwkCommandWrite, UbjsonFrameCarriesTheSameObject)
{
    Ntwk_UpdateCommand update(U("/a?func_id=1"), Json(R"({"v":[1.5,"x",null]})"));
    const std::string frame =
        Bytes(*update.StreamOut(nullptr, Ntwk_Command::eFormat_UBJSONFrame, 0));
    ASSERT_GT(frame.size(), 8u);
    EXPECT_EQ(frame.substr(0, 4), "UBJS");
    // The frame is read back and compared as JSON, so the test depends on the object carried and
    // not on its UBJSON encoding beyond the first four bytes.
    const ZovJsonDocumentPtr read = Ntwk::ReadUBJSONFrame(frame.data(), frame.size());
    ASSERT_TRUE(read);
    EXPECT_EQ(ZovVar::ToJSONString(*read),
              R"({"path":"/a","parameters":{"func_id":1},"data":{"v":[1.5,"x",null]}})");
}
