/*
 * Feeds raw message bytes to StreamIn and checks what the command holds afterwards: type, URL,
 * parameters, data and update fields. The input comes as command text such as "set /x 5", as text
 * that starts with a JSON object, and as JSON or UBJSON frames that small helpers build from JSON
 * source. Reading goes through one function that starts with a new command, so nothing carries
 * over from one input to the next. Timed cases pass a steady clock reading and expect it back as
 * system microseconds, in the URL for command text and in the parameters for the other forms. The
 * later tests turn to cut, unterminated and altered bytes.
 */
#include "net/Ntwk_Command.h"

#include "foundation/ZovVar.h"
#include "net/Ntwk_Frame.h"
#include "net/Ntwk_Timing.h"
#include "support/AssertRecorder.h"

#include "NetTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

using nettest::Bytes;
using nettest::Message;

namespace {

// Keeps the return value of StreamIn beside the command, because the tests check that both agree.
// Both start as unknown, which is also the result of a failed read.
struct Received {
    Ntwk_CommandPtr command = std::make_shared<Ntwk_Command>(Ntwk_Command::eCmd_Unknown);
    int32_t type = Ntwk_Command::eCmd_Unknown;
};

// The size is passed along with the pointer, so zero bytes inside a frame count as content. With
// the default time no time stamp is added to the command.
Received Read(const std::string& bytes, int64_t receivedAt = Ntwk::kNotTimed)
{
    Received r;
    r.type = r.command->StreamIn(bytes.data(), bytes.size(), receivedAt);
    return r;
}

// Runs the text through Message first. Tests that need control over the exact last bytes call Read
// with their own string instead.
Received ReadText(const std::string& text, int64_t receivedAt = Ntwk::kNotTimed)
{
    return Read(Message(text), receivedAt);
}

// The text has to be valid JSON. A parse error marks the test as failed and prints the text, but
// the helper still goes on to write a frame.
std::string JsonFrame(const char* text)
{
    ZovJsonDocument document;
    document.Parse(text);
    EXPECT_FALSE(document.HasParseError()) << text;
    return Bytes(*Ntwk::WriteJSONFrame(document, 0));
}

// Takes the same source text as JsonFrame, so one message can be tried in both framings against
// the same expectations.
std::string UbjsonFrame(const char* text)
{
    ZovJsonDocument document;
    document.Parse(text);
    EXPECT_FALSE(document.HasParseError()) << text;
    return Bytes(*Ntwk::WriteUBJSONFrame(document));
}

// Compact JSON text shows kind as well as value: an integer 7 prints as 7, a double as 7.0, a
// string with quotes.
std::string DataText(const Ntwk_Command& command)
{
    return ZovVar::ToJSONString(command.GetDataRoot());
}

std::string ParametersText(const Ntwk_Command& command)
{
    return command.GetParameters() ? ZovVar::ToJSONString(*command.GetParameters()) : "<none>";
}

// Nanoseconds on the steady clock, the unit and clock that SteadyToSystemMicros is given below to
// work out the expected stamp.
int64_t SteadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

TEST(NtwkCommandRead, TextFormRequests)
{
    Received r = ReadText("get /a");
    EXPECT_EQ(r.type, Ntwk_Command::eCmd_Get);
    EXPECT_EQ(r.command->GetCommand(), Ntwk_Command::eCmd_Get);
    EXPECT_EQ(r.command->GetPath(), "/a");
    EXPECT_TRUE(r.command->GetURL().mParams.empty());
    EXPECT_TRUE(r.command->GetDataRoot().IsNull());
    EXPECT_FALSE(r.command->HasData()); // a received message is a plain command

    // Blanks before the name, a tab as separator and blanks at the end are all skipped. The
    // expected parameters stand in key order, func_id before x, although the query names x first.
    r = ReadText("  get\t/a?x=1&func_id=7   ");
    EXPECT_EQ(r.type, Ntwk_Command::eCmd_Get);
    EXPECT_EQ(r.command->GetURL().mParams, (Ntwk_URL::Params{{"func_id", "7"}, {"x", "1"}}));
    EXPECT_TRUE(r.command->GetDataRoot().IsNull());

    r = ReadText("set /x 5");
    EXPECT_EQ(r.type, Ntwk_Command::eCmd_Set);
    EXPECT_EQ(DataText(*r.command), "5");

    // Blanks inside the JSON are gone when it is printed again, but the members keep their order:
    // "user" stays ahead of "n".
    r = ReadText("post /auth/login {\"user\": \"u\", \"n\": [1, 2]}");
    EXPECT_EQ(r.type, Ntwk_Command::eCmd_Post);
    EXPECT_EQ(DataText(*r.command), R"({"user":"u","n":[1,2]})");

    // With no path, the object straight after the name is taken as data and not as a URL, so the
    // URL equals a default one.
    r = ReadText("subscribe {\"paths\":[\"/a\"]}");
    EXPECT_EQ(r.type, Ntwk_Command::eCmd_Subscribe);
    EXPECT_EQ(r.command->GetURL(), Ntwk_URL());
    EXPECT_EQ(DataText(*r.command), R"({"paths":["/a"]})");

    r = ReadText("subscribe /a {\"x\":1}");
    EXPECT_EQ(r.command->GetPath(), "/a");
    EXPECT_EQ(DataText(*r.command), R"({"x":1})");

    r = ReadText("unsubscribe /a/b");
    EXPECT_EQ(r.type, Ntwk_Command::eCmd_Unsubscribe);
    EXPECT_EQ(r.command->GetPath(), "/a/b");

    // "data" as a name is an update in text form.
    EXPECT_EQ(ReadText("data /a 1").type, Ntwk_Command::eCmd_Update);
}

// Names must match whole and in lower case: "GET" and "getx" are no commands. A message that is
// empty or only blanks has no name at all.
TEST(NtwkCommandRead, UnreadableTextGivesMinusOne)
{
    for (const std::string& bytes : {Message("bogus /a"), Message(""), Message("   "),
                                     std::string(), Message("GET /a"), Message("getx /a")}) {
        const Received r = Read(bytes);
        EXPECT_EQ(r.type, Ntwk_Command::eCmd_Unknown) << bytes;
        EXPECT_EQ(r.command->GetCommand(), Ntwk_Command::eCmd_Unknown) << bytes;
    }
    // A null pointer has to be caught before any byte is read, since the length of 10 claims there
    // is something to read.
    Ntwk_Command command(Ntwk_Command::eCmd_Unknown);
    EXPECT_EQ(command.StreamIn(nullptr, 10, Ntwk::kNotTimed), Ntwk_Command::eCmd_Unknown);
}

// Each text follows "set /v ". A leading quote makes a string, true and false count in any letter
// case, and plain numbers become numbers. Other texts, such as 1e5, +5 or 3-4, stay strings.
TEST(NtwkCommandRead, ValueTexts)
{
    struct Case {
        std::string text;
        std::string json; // the data root as JSON text
        // Only rows that expect a double name this; the check runs for all rows, so an integer
        // that turned into a double is caught too.
        bool isDouble = false;
    };
    // 5000000000 is past the 32-bit limit of 2147483647 but stays an integer. Twenty nines are
    // past even the unsigned 64-bit limit, so they become a double, which rounds to
    // 100000000000000000000.0. For 'abc without its closing quote, the first and last characters
    // are dropped, which leaves ab.
    const Case cases[] = {
        {"'abc'", R"("abc")"},
        {"\"x", R"("")"},
        {"\"", R"("")"},
        {"'a b c'", R"("a b c")"},
        {"'abc", R"("ab")"}, // the last character goes whatever it is
        {"TRUE", "true"},
        {"False", "false"},
        {"truex", R"("truex")"},
        {"12", "12"},
        {"-12", "-12"},
        {"5000000000", "5000000000"},
        {"1.5", "1.5", true},
        {"1.2.3", R"("1.2.3")"},
        {"-3.5", "-3.5", true},
        {"007", "7.0", true},
        {"-", "0.0", true},
        {"1e5", R"("1e5")"},
        {"+5", R"("+5")"},
        {"3-4", R"("3-4")"},
        {"hello world", R"("hello world")"},
        {"[1,\"a\"]", R"([1,"a"])"},
        {"99999999999999999999", "100000000000000000000.0", true},
    };
    for (const Case& c : cases) {
        const Received r = ReadText("set /v " + c.text);
        EXPECT_EQ(r.type, Ntwk_Command::eCmd_Set) << c.text;
        EXPECT_EQ(DataText(*r.command), c.json) << c.text;
        EXPECT_EQ(r.command->GetDataRoot().IsDouble(), c.isDouble) << c.text;
    }
    // A value that does not parse is no set: nothing to store.
    for (const std::string& bad : {std::string("{\"a\":"), std::string("[1,"),
                                   std::string(257, '[') + std::string(257, ']')}) {
        // The 257 opening and 257 closing brackets balance, so that text is refused for its
        // nesting depth and not for its syntax.
        const Received r = ReadText("set /v " + bad);
        EXPECT_EQ(r.type, Ntwk_Command::eCmd_Unknown) << bad;
        EXPECT_FALSE(r.command->GetData()) << bad;
    }
    // 5000000000 does not fit 32 bits, so only IsInt64 holds, while 12 passes IsInt.
    const Received big = ReadText("set /v 5000000000");
    EXPECT_TRUE(big.command->GetDataRoot().IsInt64());
    EXPECT_FALSE(big.command->GetDataRoot().IsInt());
    EXPECT_TRUE(ReadText("set /v 12").command->GetDataRoot().IsInt());
    // Trailing blanks after the value are trimmed; a lone blank gives "".
    EXPECT_EQ(DataText(*ReadText("set /v  'q'  \t").command), R"("q")");
}

TEST(NtwkCommandRead, TextTimingAddsSendAckTime)
{
    // The same reading goes to the reader and into the expected value. The exact comparison works
    // because converting one reading twice gives the same microseconds.
    const int64_t now = SteadyNow();
    const int64_t micros = Ntwk::SteadyToSystemMicros(now);
    Received r = ReadText("get /a", now);
    EXPECT_EQ(r.command->GetURL().mParams,
              (Ntwk_URL::Params{{"send_ack_ts", std::to_string(micros)}}));
    // The stamp joins the parameters already in the query and does not replace them; it sorts
    // ahead of x.
    r = ReadText("get /a?x=1", now);
    EXPECT_EQ(r.command->GetURL().mParams,
              (Ntwk_URL::Params{{"send_ack_ts", std::to_string(micros)}, {"x", "1"}}));
    EXPECT_FALSE(r.command->GetParameters()); // the text form carries no return_ack_ts
}

// The query of the URL and the "parameters" member stay apart: x ends up in the URL, func_id in
// the parameters document. Both framings must give the same result.
TEST(NtwkCommandRead, ObjectFormFromBothFrames)
{
    const char* message = R"({"cmd":"set","url":"/a/b?x=1","parameters":{"func_id":9},)"
                          R"("data":{"v":[1,2,"three"]}})";
    for (const std::string& frame : {JsonFrame(message), UbjsonFrame(message)}) {
        const Received r = Read(frame);
        EXPECT_EQ(r.type, Ntwk_Command::eCmd_Set);
        EXPECT_EQ(r.command->GetPath(), "/a/b");
        EXPECT_EQ(r.command->GetURL().mParams, (Ntwk_URL::Params{{"x", "1"}}));
        EXPECT_EQ(ParametersText(*r.command), R"({"func_id":9})");
        EXPECT_EQ(DataText(*r.command), R"({"v":[1,2,"three"]})");
        EXPECT_TRUE(r.command->GetError().empty());
    }
}

TEST(NtwkCommandRead, ObjectFormTypeAndURL)
{
    struct Case {
        const char* message;
        int32_t type;
        const char* path;
    };
    // A "cmd" that is missing or not a string means an update, while an unknown name gives -1 but
    // still has its URL read. "url" wins over "path" unless it is not a string. With "url":7
    // followed by "url":"/second", the first one decides: it is no string, so "/p" from "path" is
    // used and the second "url" is not tried.
    const Case cases[] = {
        {R"({"path":"/a","data":1})", Ntwk_Command::eCmd_Update, "/a"},
        {R"({"cmd":5,"path":"/a"})", Ntwk_Command::eCmd_Update, "/a"},
        {R"({"cmd":"frobnicate","url":"/a"})", Ntwk_Command::eCmd_Unknown, "/a"},
        {R"({"cmd":"get","url":"/u","path":"/p"})", Ntwk_Command::eCmd_Get, "/u"},
        {R"({"cmd":"get","url":7,"path":"/p"})", Ntwk_Command::eCmd_Get, "/p"},
        {R"({"cmd":"get","url":7})", Ntwk_Command::eCmd_Get, ""},
        {R"({"cmd":"unsubscribe"})", Ntwk_Command::eCmd_Unsubscribe, ""},
        {R"([1,2])", Ntwk_Command::eCmd_Unknown, ""},
        {R"("get /a")", Ntwk_Command::eCmd_Unknown, ""},
        // A name given twice counts with its first member only.
        {R"({"cmd":"get","url":"/first","cmd":"set","url":"/second"})", Ntwk_Command::eCmd_Get,
         "/first"},
        {R"({"cmd":"get","url":7,"url":"/second","path":"/p"})", Ntwk_Command::eCmd_Get, "/p"},
        {R"({"path":"/p","cmd":"get","path":"/q"})", Ntwk_Command::eCmd_Get, "/p"},
    };
    for (const Case& c : cases) {
        const Received r = Read(JsonFrame(c.message));
        EXPECT_EQ(r.type, c.type) << c.message;
        EXPECT_EQ(r.command->GetPath(), c.path) << c.message;
    }
}

// Only the first member of each name counts, and operation names are compared with their case, so
// "Added" gives no operation.
TEST(NtwkCommandRead, UpdateFieldsFromAFrame)
{
    Received r = Read(JsonFrame(R"({"path":"/a","operation":"added","data":{"n":1}})"));
    EXPECT_EQ(r.command->GetOperation(), Ntwk_Command::eOperation_Added);
    EXPECT_EQ(DataText(*r.command), R"({"n":1})");

    // A removal needs no data; the root then reads as null.
    r = Read(JsonFrame(R"({"path":"/a","operation":"removed"})"));
    EXPECT_EQ(r.command->GetOperation(), Ntwk_Command::eOperation_Removed);
    EXPECT_TRUE(r.command->GetDataRoot().IsNull());

    r = Read(JsonFrame(R"({"path":"/a","operation":"Added","error":"zovsrv.read_only",)"
                       R"("log":"line"})"));
    EXPECT_EQ(r.command->GetOperation(), Ntwk_Command::eOperation_None);
    EXPECT_EQ(r.command->GetError(), "zovsrv.read_only");
    EXPECT_EQ(r.command->GetLog(), "line");

    // Each field is given twice with different values, so a reader that let the last one win would
    // return "second", 2 and added.
    r = Read(JsonFrame(R"({"path":"/a","error":"first","data":{"n":1},"error":"second",)"
                       R"("data":{"n":2},"operation":"removed","operation":"added"})"));
    EXPECT_EQ(r.command->GetError(), "first");
    EXPECT_EQ(DataText(*r.command), R"({"n":1})");
    EXPECT_EQ(r.command->GetOperation(), Ntwk_Command::eOperation_Removed);

    // An error or log that is not a string reads as empty, and an explicit null for data looks the
    // same as no data.
    r = Read(JsonFrame(R"({"path":"/a","error":404,"log":null,"data":null})"));
    EXPECT_EQ(r.command->GetError(), "");
    EXPECT_EQ(r.command->GetLog(), "");
    EXPECT_TRUE(r.command->GetDataRoot().IsNull());
}

// An update gets its receive time in the parameters document, which is created when the message
// has none.
TEST(NtwkCommandRead, FrameTimingAddsReturnAckTime)
{
    const int64_t now = SteadyNow();
    const std::string micros = std::to_string(Ntwk::SteadyToSystemMicros(now));
    Received r = Read(JsonFrame(R"({"path":"/a","data":1})"), now);
    EXPECT_EQ(ParametersText(*r.command), R"({"return_ack_ts":)" + micros + "}");
    // A return_ack_ts sent by the other side, here 1, is overwritten in place, and func_id beside
    // it is kept.
    r = Read(UbjsonFrame(R"({"path":"/a","parameters":{"func_id":3,"return_ack_ts":1}})"), now);
    EXPECT_EQ(ParametersText(*r.command), R"({"func_id":3,"return_ack_ts":)" + micros + "}");
    // Parameters that are not an object cannot take a member, so the array gives way to a new
    // object that holds only the stamp.
    r = Read(JsonFrame(R"({"path":"/a","parameters":[1]})"), now);
    EXPECT_EQ(ParametersText(*r.command), R"({"return_ack_ts":)" + micros + "}");
    r = Read(JsonFrame(R"({"path":"/a","data":1})"));
    EXPECT_FALSE(r.command->GetParameters());
}

TEST(NtwkCommandRead, FrameThatDoesNotParseIsReadAsText)
{
    // The explicit length of 13 is needed because the literal contains zero bytes, and a plain C
    // string would end at the first. The JSON text inside is cut off after its first name, so it
    // does not parse, and read as text it does not start with a command name.
    const std::string broken = std::string("JSON\x05\x00\x00\x00{\"a\"\0", 13);
    EXPECT_EQ(Read(broken).type, Ntwk_Command::eCmd_Unknown);
    const std::string shortFrame = std::string("JSON\x00\x00\x00\x00", 8);
    EXPECT_EQ(Read(shortFrame).type, Ntwk_Command::eCmd_Unknown);
}

// Text whose first character after blanks is an opening brace is an update without a command name.
// It fills the same fields as an update from a frame.
TEST(NtwkCommandRead, UpdateText)
{
    Received r = ReadText(R"(  {"path":"/a/b?x=1","parameters":{"func_id":4},"operation":"added",)"
                          R"("data":[true]})");
    EXPECT_EQ(r.type, Ntwk_Command::eCmd_Update);
    EXPECT_EQ(r.command->GetPath(), "/a/b");
    EXPECT_EQ(r.command->GetURL().mParams, (Ntwk_URL::Params{{"x", "1"}}));
    EXPECT_EQ(ParametersText(*r.command), R"({"func_id":4})");
    EXPECT_EQ(r.command->GetOperation(), Ntwk_Command::eOperation_Added);
    EXPECT_EQ(DataText(*r.command), "[true]");

    // "url" is not read from update text, only "path".
    r = ReadText(R"({"url":"/u","error":"e"})");
    EXPECT_EQ(r.command->GetPath(), "");
    EXPECT_EQ(r.command->GetError(), "e");

    const int64_t now = SteadyNow();
    r = ReadText(R"({"path":"/a"})", now);
    EXPECT_EQ(ParametersText(*r.command),
              R"({"return_ack_ts":)" + std::to_string(Ntwk::SteadyToSystemMicros(now)) + "}");
}

// The opening brace alone settles the type, so the result is an update even when the JSON after it
// fails to parse. The failure shows up as an assertion and not as type -1.
TEST(NtwkCommandRead, UpdateTextThatIsNoObjectIsReported)
{
    for (const char* text : {"{\"path\":", "{]"}) {
        // A new recorder for each text, made before the read, so SawOnly sees just the assertion
        // of this one message.
        zovtest::AssertRecorder asserts;
        const Received r = ReadText(text);
        EXPECT_EQ(r.type, Ntwk_Command::eCmd_Update) << text;
        EXPECT_EQ(r.command->GetPath(), "") << text;
        EXPECT_TRUE(r.command->GetDataRoot().IsNull()) << text;
        EXPECT_TRUE(asserts.SawOnly("false", "StreamInUpdate")) << text;
    }
}

TEST(NtwkCommandRead, TruncatedEscapeIsAnUnreadableMessage)
{
    // Every form: the message reads as type -1 (answered as a parse error),
    // nothing is thrown and the URL is left empty.
    const std::string messages[] = {
        Message("get /a?k=%4"),
        Message("set /a?k=% 5"),
        Message(R"({"path":"/a?k=%4","data":1})"),
        JsonFrame(R"({"cmd":"get","url":"/a?k=%"})"),
        UbjsonFrame(R"({"cmd":"set","url":"/a?x=1&k=%2","data":1})"),
        JsonFrame(R"({"path":"/b?k=%4"})"),
    };
    for (const std::string& bytes : messages) {
        Received r;
        EXPECT_NO_THROW(r = Read(bytes)) << bytes;
        EXPECT_EQ(r.type, Ntwk_Command::eCmd_Unknown) << bytes;
        EXPECT_EQ(r.command->GetCommand(), Ntwk_Command::eCmd_Unknown) << bytes;
        // In the row with x=1 before the broken escape, a good parameter has already been passed,
        // yet it must not remain in the URL.
        EXPECT_EQ(r.command->GetURL(), Ntwk_URL()) << bytes;
    }
    // An invalid (not truncated) escape decodes to a zero byte.
    const Received r = ReadText("get /a?k=%zz");
    // The command itself stays valid. The expected value is a string of length one, which differs
    // from an empty string.
    EXPECT_EQ(r.type, Ntwk_Command::eCmd_Get);
    EXPECT_EQ(r.command->GetURL().mParams.at("k"), std::string(1, '\0'));
}

TEST(NtwkCommandRead, MessageEndsAtItsNul)
{
    // Bytes after the NUL are not read; a message without its NUL is read
    // within the bytes given.
    Received r = Read(std::string("set /x 5\0 garbage", 17));
    EXPECT_EQ(r.command->GetPath(), "/x");
    EXPECT_EQ(DataText(*r.command), "5");
    r = Read(std::string("set /x 5"));
    EXPECT_EQ(DataText(*r.command), "5");
    r = Read(std::string("get /y"));
    EXPECT_EQ(r.command->GetPath(), "/y");
}

TEST(NtwkCommandRead, DamagedMessagesNeverCrashTheReader)
{
    // Every prefix and a few thousand byte-flipped copies of messages in each
    // form read as something or as -1; the sanitizers watch for the rest.
    std::vector<std::string> messages = {
        Message("set /a/b?x=1&y=%41 {\"k\":[1,2,{\"z\":null}]}"),
        Message(R"({"path":"multi","data":{"string":["a"],"name":[0],"parent":[0],"path":[0]}})"),
        JsonFrame(R"({"cmd":"post","url":"/p?func_id=3","parameters":{"a":1},"data":[1,"x"]})"),
        UbjsonFrame(R"({"cmd":"set","url":"/q","data":{"v":[1.5,-2,"s",true,null]}})"),
        UbjsonFrame(R"({"path":"multi","data":{"string":["a","b"],"name":[0,1],"parent":[0,0],)"
                    R"("path":[1],"added":[0]}})"),
    };
    // A fixed seed makes each run produce the same damaged messages, so a failure can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed] {
        // The multiplication wraps at 32 bits, which is well defined for unsigned values. The
        // lowest 8 bits are dropped because in a generator of this kind they repeat after very
        // short cycles.
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    zovtest::AssertRecorder asserts; // damaged update texts report assertions
    for (const std::string& message : messages) {
        // Starts with the empty message and ends with the whole one. Odd lengths are read with a
        // time and even ones without, so both paths meet cut messages.
        for (std::size_t n = 0; n <= message.size(); ++n)
            Read(message.substr(0, n), n % 2 ? SteadyNow() : Ntwk::kNotTimed);
        for (int round = 0; round < 600; ++round) {
            std::string damaged = message;
            // One to three bytes are overwritten. The same place can be drawn twice, or a byte can
            // get its old value, so some copies differ less or not at all.
            for (int flips = 1 + next() % 3; flips > 0; --flips)
                damaged[next() % damaged.size()] = static_cast<char>(next());
            const Received r = Read(damaged);
            EXPECT_GE(r.type, Ntwk_Command::eCmd_Unknown);
            EXPECT_LE(r.type, Ntwk_Command::eCmd_Unsubscribe);
            std::string path;
            int32_t operation = 0;
            // Each entry that the count promises must also be readable, even when the arrays of
            // names and parents in a multi update were damaged.
            for (std::size_t i = 0; i < r.command->GetNumMultiEntries(); ++i)
                EXPECT_NE(r.command->GetMultiEntry(i, path, operation), nullptr);
        }
    }
}
