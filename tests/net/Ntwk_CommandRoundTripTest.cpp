/*
 * Writes commands with StreamOut, reads the bytes back with StreamIn and compares the two
 * commands. A table of builders goes through three formats: 0 is text, 1 a JSON frame and 2 a
 * UBJSON frame. What arrives is not always what was put in, since a removal, an error or a log
 * comes back with null data, so the table states the expected data itself. A second test follows
 * one request to a server and its reply back to the client, with the URL carrying the parameters
 * between them.
 */
#include "net/Ntwk_Command.h"

#include "foundation/ZovVar.h"
#include "net/Ntwk_Path.h"
#include "net/Ntwk_Timing.h"
#include "support/AssertRecorder.h"

#include "NetTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using nettest::Json;
using nettest::SharedJson;
using nettest::U;

namespace {

// Builds a command on demand, so each format starts from a new one and nothing left by an earlier
// StreamOut can affect the next.
struct Form {
    const char* name;
    std::function<Ntwk_CommandPtr()> make;
    const char* data; // the data that comes back, as JSON text
};

// The position in this array is the format number given to StreamOut, so the order matters; the
// names only label failures.
const char* kFormatNames[] = {"text", "JSON frame", "UBJSON frame"};

} // namespace

TEST(NtwkCommandRoundTrip, EveryFormInEveryFramingReadsBackEqual)
{
    // The big value, 1 shifted left by 40, is 1099511627776 and needs 64 bits; the cast comes
    // first because a plain int cannot be shifted that far.
    const Form forms[] = {
        {"get", [] { return std::make_shared<Ntwk_GetCommand>(U("/auth/apps?func_id=7&q=a b")); },
         "null"},
        {"set object",
         [] {
             return std::make_shared<Ntwk_SetCommand>(
                 U("/x/y?func_id=8"), Json(R"({"k":[1,"two",true,null,2.5],"o":{"n":-3}})"));
         },
         R"({"k":[1,"two",true,null,2.5],"o":{"n":-3}})"},
        {"set number", [] { return std::make_shared<Ntwk_SetCommand>(U("/n"), ZovJsonValue(42)); },
         "42"},
        {"set big",
         [] { return std::make_shared<Ntwk_SetCommand>(U("/n"), ZovJsonValue(int64_t(1) << 40)); },
         "1099511627776"},
        {"set double",
         [] { return std::make_shared<Ntwk_SetCommand>(U("/n"), ZovJsonValue(-0.25)); }, "-0.25"},
        {"set bool", [] { return std::make_shared<Ntwk_SetCommand>(U("/b"), false); }, "false"},
        {"set string",
         [] {
             // The blank inside the string matters for the text form, where a blank also separates
             // the URL from the value.
             ZovJsonDocument text;
             text.SetString("plain words", text.GetAllocator());
             return std::make_shared<Ntwk_SetCommand>(U("/s"), text);
         },
         R"("plain words")"},
        {"set shared",
         [] {
             return std::make_shared<Ntwk_SetCommand>(U("/s"), SharedJson("[[1],[2]]"),
                                                      Ntwk_Command::eCmd_Set);
         },
         "[[1],[2]]"},
        {"post",
         [] {
             return std::make_shared<Ntwk_PostCommand>(U("/auth/login?func_id=1"),
                                                       Json(R"({"user":"u","remember":true})"));
         },
         R"({"user":"u","remember":true})"},
        {"post empty",
         [] { return std::make_shared<Ntwk_PostCommand>(U("/ping"), ZovVar::sNullValue); }, "null"},
        {"subscribe",
         [] { return std::make_shared<Ntwk_SubscribeCommand>(U("/auth/apps?func_id=3&depth=2")); },
         "null"},
        {"unsubscribe", [] { return std::make_shared<Ntwk_UnsubscribeCommand>(U("/auth/apps")); },
         "null"},
        {"update",
         [] {
             // The path ends in a slash, which an update loses on the way, and the blank in q=a b
             // has to survive in each format.
             return std::make_shared<Ntwk_UpdateCommand>(U("/auth/apps/?func_id=7&q=a b"),
                                                         Json(R"({"apps":[{"id":"x"}]})"));
         },
         R"({"apps":[{"id":"x"}]})"},
        {"update added",
         [] {
             return std::make_shared<Ntwk_UpdateCommand>(U("/a/b"), Ntwk_Command::eOperation_Added,
                                                         SharedJson(R"({"name":"b"})"));
         },
         R"({"name":"b"})"},
        {"update removed",
         [] {
             // The empty object given here does not come back: a removal is read with null data.
             return std::make_shared<Ntwk_UpdateCommand>(
                 U("/a/b"), Ntwk_Command::eOperation_Removed, SharedJson("{}"));
         },
         "null"},
        {"update error",
         [] {
             // SetError takes the place of the value 1, so the receiver finds the text in GetError
             // and no data.
             auto update = std::make_shared<Ntwk_UpdateCommand>(U("/a?func_id=2"), ZovJsonValue(1));
             update->SetError("zovsrv.missing_field");
             return update;
         },
         "null"},
        {"update log",
         [] {
             // With a log set, the value 1 does not reach the receiver either; only the log text
             // does, line break included.
             auto update = std::make_shared<Ntwk_UpdateCommand>(U("/logs"), ZovJsonValue(1));
             update->SetLog("several\nlines");
             return update;
         },
         "null"},
    };

    for (const Form& form : forms) {
        for (int format = 0; format < 3; ++format) {
            SCOPED_TRACE(std::string(form.name) + " as " + kFormatNames[format]);
            zovtest::AssertRecorder asserts;
            const Ntwk_CommandPtr sent = form.make();
            const std::string bytes = nettest::Bytes(*sent->StreamOut(nullptr, format, 0));

            Ntwk_Command received(Ntwk_Command::eCmd_Unknown);
            // Stops the test at a wrong type, as the comparisons below would say nothing useful
            // about a message that was not understood.
            ASSERT_EQ(received.StreamIn(bytes.data(), bytes.size(), Ntwk::kNotTimed),
                      sent->GetCommand());
            // Works on a copy, because RemoveTrailingSlash changes its argument. Only an update is
            // compared with the shortened path: "/auth/apps/" must come back as "/auth/apps",
            // while other commands keep their path as it is.
            std::string path = sent->GetPath();
            Ntwk::RemoveTrailingSlash(path);
            EXPECT_EQ(received.GetPath(),
                      sent->GetCommand() == Ntwk_Command::eCmd_Update ? path : sent->GetPath());
            // Looks parameters up by name because they may arrive in the URL or in the parameters
            // document. Both lookups turn number text into numbers, so func_id=7 compares as 7 on
            // either side.
            for (const auto& [key, text] : sent->GetURL().mParams) {
                const ZovJsonDocumentPtr want = sent->GetParameterDocument(key);
                const ZovJsonDocumentPtr got = received.GetParameterDocument(key);
                EXPECT_TRUE(ZovVar::Equals(*want, *got))
                    << key << ": " << ZovVar::ToJSONString(*got);
            }
            EXPECT_EQ(ZovVar::ToJSONString(received.GetDataRoot()), form.data);
            EXPECT_EQ(received.GetOperation(), sent->GetOperation());
            EXPECT_EQ(received.GetError(), sent->GetError());
            EXPECT_EQ(received.GetLog(), sent->GetLog());
            // Neither writing nor reading a valid command may report an assertion.
            EXPECT_TRUE(asserts.Empty());
        }
    }
}

TEST(NtwkCommandRoundTrip, ReplyCarriesTheRequestParametersBack)
{
    // A reply is an update built on the request's URL: the client finds its
    // func_id (and the receiver's send_ack_ts) in the reply's parameters.
    const nettest::TimingOn timing;
    Ntwk_GetCommand request(U("/auth/apps?func_id=41"));
    // The request travels as text, so the server's receive time is added to the query of its URL.
    const std::string sent = nettest::Bytes(*request.StreamOut(nullptr, 0, 0));

    Ntwk_Command atServer(Ntwk_Command::eCmd_Unknown);
    ASSERT_EQ(atServer.StreamIn(sent.data(), sent.size(), Ntwk::TimingNow()),
              Ntwk_Command::eCmd_Get);
    // Building the reply on the URL as the server holds it passes on func_id and the stamps
    // collected so far; the request's own URL would lack the server's stamp.
    Ntwk_UpdateCommand reply(atServer.GetURL(), ZovJsonValue(true));
    for (int format = 0; format < 3; ++format) {
        const std::string bytes = nettest::Bytes(*reply.StreamOut(nullptr, format, 0));
        Ntwk_Command atClient(Ntwk_Command::eCmd_Unknown);
        ASSERT_EQ(atClient.StreamIn(bytes.data(), bytes.size(), Ntwk::TimingNow()),
                  Ntwk_Command::eCmd_Update);
        EXPECT_EQ(atClient.GetPath(), "/auth/apps");
        EXPECT_EQ(atClient.GetParameterInt("func_id"), 41) << format;
        // All four stamps must have gathered by now, two from the request's trip and two from the
        // reply's. As microseconds since 1970, 2 to the power of 50 falls in 2005, so a current
        // time is larger, while a missing stamp reads as 0 and fails.
        for (const char* stamp : {"send_ts", "send_ack_ts", "return_ts", "return_ack_ts"})
            EXPECT_GT(atClient.GetParameterInt(stamp), int64_t(1) << 50) << stamp << " " << format;
    }
}
