/*
 * Feeds single messages to Ntwk_SocketHandshake::Answer and checks the Outcome that comes back. A
 * text is first parsed into a command, then Answer decides whether the socket's owner should hear
 * of it, which reply to send, and which settings or peer details to keep. No socket or main loop
 * takes part: Answer returns its decisions, and applying them, such as writing the reply in the
 * format just chosen, is left to the caller.
 */
#include "net/Ntwk_SocketHandshake.h"

#include "foundation/ZovFnv1a.h"
#include "foundation/ZovVar.h"
#include "net/Ntwk_NetworkID.h"
#include "net/Ntwk_Timing.h"
#include "support/TempHome.h"

#include "NetTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using nettest::Bytes;
using nettest::Message;

namespace {

// Parses the text through StreamIn, so Answer sees a command as a read from the wire leaves it,
// not one built by hand. The type starts as eCmd_Unknown because the text decides it.
Ntwk_CommandPtr Received(const std::string& text)
{
    auto command = std::make_shared<Ntwk_Command>(Ntwk_Command::eCmd_Unknown);
    command->StreamIn(text.data(), text.size(), Ntwk::kNotTimed);
    return command;
}

// The reply as the text form puts it on the wire (without its NUL).
std::string ReplyText(const Ntwk_SocketHandshake::Outcome& outcome)
{
    // No reply gives an empty text, which lets a table row state "no reply" as an empty string and
    // share one comparison with the rows that expect one.
    if (!outcome.mReply)
        return "";
    std::string text = Bytes(*outcome.mReply->StreamOut(nullptr, Ntwk_Command::eFormat_Text, 0));
    // At most one NUL is dropped, so a second one would still make the comparison fail.
    if (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

class SocketHandshakeTest : public ::testing::Test {
protected:
    zovtest::TempHome mHome;
};

// One message and the whole outcome expected for it. In these rows a command either goes to the
// owner or gets a reply, not both.
struct Row {
    const char* name;
    std::string received;
    bool toOwner;
    // The reply's text form; empty for no reply.
    std::string reply;
    // An empty optional means the message leaves the setting alone, which differs from 0: "post
    // command_format 0" must yield 0, while "post command_format 3" must yield nothing.
    std::optional<int32_t> format;
    std::optional<int32_t> encoding;
};

TEST_F(SocketHandshakeTest, SocketOptionsAndWhatReachesTheOwner)
{
    const Row rows[] = {
        {"format 2", Message("post command_format?func_id=7 2"), false,
         R"({"path":"command_format","parameters":{"func_id":7},"data":{}})", 2, std::nullopt},
        {"format 0", Message("post command_format 0"), false,
         R"({"path":"command_format","data":{}})", 0, std::nullopt},
        {"format 3 is the owner's", Message("post command_format 3"), true, "", std::nullopt,
         std::nullopt},
        {"format -1 is the owner's", Message("post command_format -1"), true, "", std::nullopt,
         std::nullopt},
        // Values that are not 32-bit integers count as 0: the text form.
        {"format as text", Message(R"(post command_format "2")"), false,
         R"({"path":"command_format","data":{}})", 0, std::nullopt},
        {"format as boolean", Message("post command_format true"), false,
         R"({"path":"command_format","data":{}})", 0, std::nullopt},
        {"format with a fraction", Message("post command_format 1.5"), false,
         R"({"path":"command_format","data":{}})", 0, std::nullopt},
        {"format without data", Message("post command_format"), false,
         R"({"path":"command_format","data":{}})", 0, std::nullopt},
        {"get of the format is the owner's", Message("get command_format"), true, "", std::nullopt,
         std::nullopt},
        {"other post", Message("post sync 1"), true, "", std::nullopt, std::nullopt},
        {"subscribe", Message("subscribe a/b"), true, "", std::nullopt, std::nullopt},
        {"unsubscribe", Message("unsubscribe a/b"), true, "", std::nullopt, std::nullopt},
        {"legacy networkID", Message("get networkID"), true, "", std::nullopt, std::nullopt},
        {"legacy processID", Message("get processID"), true, "", std::nullopt, std::nullopt},
        {"set of another path", Message("set a/b 1"), true, "", std::nullopt, std::nullopt},
        {"unreadable", Message("frobnicate a/b"), false,
         R"({"path":"unknown","error":"ntwk.parse_error"})", std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        // The checks below do not stop at a failure, so the trace is what tells which row a
        // failure belongs to.
        SCOPED_TRACE(row.name);
        const auto outcome = Ntwk_SocketHandshake::Answer(*Received(row.received));
        EXPECT_EQ(outcome.mToOwner, row.toOwner);
        EXPECT_EQ(ReplyText(outcome), row.reply);
        EXPECT_EQ(outcome.mCommandFormat, row.format);
        EXPECT_EQ(outcome.mEncoding, row.encoding);
        // No row sets the linked network ID, and the "set a/b 1" row shows that a set of another
        // path does not fill it either.
        EXPECT_FALSE(outcome.mLinkedNetworkID);
    }
}

TEST_F(SocketHandshakeTest, EncodingOptionIsKnownByItsHashOnly)
{
    // No peer here spells the option's name; any path with its 32-bit hash
    // selects it. "aaf_vebie" is such a text.
    ASSERT_EQ(Zov::Fnv1a32("aaf_vebie"), Ntwk_SocketHandshake::kEncodingOptionHash);
    struct EncodingRow {
        int32_t value;
        std::optional<int32_t> encoding;
    };
    // The accepted values are not a range: 0 and 2 are taken, while 1, which lies between them,
    // goes to the owner just as 3 does.
    for (const EncodingRow& row : {EncodingRow{0, 0}, EncodingRow{2, 2},
                                   EncodingRow{1, std::nullopt}, EncodingRow{3, std::nullopt}}) {
        SCOPED_TRACE(row.value);
        const auto outcome = Ntwk_SocketHandshake::Answer(
            *Received(Message("post aaf_vebie " + std::to_string(row.value))));
        EXPECT_EQ(outcome.mEncoding, row.encoding);
        // This asks whether the optional is empty, not whether its value is 0. For the row {0, 0}
        // it holds a value, so the owner must not be told and a reply is due.
        EXPECT_EQ(outcome.mToOwner, !row.encoding);
        EXPECT_EQ(ReplyText(outcome), row.encoding ? R"({"path":"aaf_vebie","data":{}})" : "");
        EXPECT_FALSE(outcome.mCommandFormat);
    }
}

// These messages carry no verb, only a path and data. Answer copies the data into the matching
// peer field and still passes the command on, so an owner can react to the same update.
TEST_F(SocketHandshakeTest, ConnectionInformationOfThePeerIsKeptAndPassedOn)
{
    struct InfoRow {
        const char* name;
        std::string received;
        // Unset and empty are different results here: {} means the message did not touch the
        // field, "" means it set the field to an empty text, as the numeric client_id 5 does.
        std::optional<std::string> networkID, processID, clientName;
    };
    const InfoRow rows[] = {
        {"network id", Message(R"({"path":"network_id","data":"abc"})"), "abc", {}, {}},
        {"process id", Message(R"({"path":"process_id","data":"p-1"})"), {}, "p-1", {}},
        {"client name", Message(R"({"path":"client_id","data":"Vadazid"})"), {}, {}, "Vadazid"},
        // Data that is not a text gives an empty field.
        {"client name as number", Message(R"({"path":"client_id","data":5})"), {}, {}, ""},
        {"other update", Message(R"({"path":"a/b","data":1})"), {}, {}, {}},
        {"legacy name", Message(R"({"path":"networkID","data":"abc"})"), {}, {}, {}},
    };
    for (const InfoRow& row : rows) {
        SCOPED_TRACE(row.name);
        const auto outcome = Ntwk_SocketHandshake::Answer(*Received(row.received));
        EXPECT_TRUE(outcome.mToOwner);
        EXPECT_FALSE(outcome.mReply);
        EXPECT_EQ(outcome.mPeerNetworkID, row.networkID);
        EXPECT_EQ(outcome.mPeerProcessID, row.processID);
        EXPECT_EQ(outcome.mPeerClientName, row.clientName);
    }
}

TEST_F(SocketHandshakeTest, GetsOfTheIdsAreAnsweredWithoutTheOwner)
{
    const auto network = Ntwk_SocketHandshake::Answer(*Received(Message("get network_id ")));
    EXPECT_FALSE(network.mToOwner);
    // Without a second argument the answer carries this process's own network ID in its dashed
    // form.
    EXPECT_EQ(ReplyText(network), R"({"path":"network_id","data":")" +
                                      Ntwk_NetworkID::GetNetworkID().ToDashedString() + "\"}");

    // The id handed in by the socket's owner, when it has one.
    const std::string given = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    // A given ID replaces the process-wide one in the reply and is written out unchanged.
    EXPECT_EQ(ReplyText(Ntwk_SocketHandshake::Answer(*Received(Message("get network_id ")), given)),
              R"({"path":"network_id","data":")" + given + "\"}");

    const auto process = Ntwk_SocketHandshake::Answer(*Received(Message("get process_id ")));
    EXPECT_FALSE(process.mToOwner);
    EXPECT_EQ(ReplyText(process),
              R"({"path":"process_id","data":")" + Ntwk::GetProcessID() + "\"}");
}

// A set of linked_network_id ends in the handshake whatever its data is. Only the kept value
// depends on the type, so a sender gets no sign that a number was ignored.
TEST_F(SocketHandshakeTest, LinkedNetworkIDIsTakenOnlyAsText)
{
    const auto text =
        Ntwk_SocketHandshake::Answer(*Received(Message(R"(set linked_network_id "abc")")));
    EXPECT_EQ(text.mLinkedNetworkID, std::optional<std::string>("abc"));
    EXPECT_FALSE(text.mToOwner);
    EXPECT_FALSE(text.mReply);

    // The number 5 is not turned into the text "5". The field stays empty, which lets the caller
    // keep the ID it already has.
    const auto number = Ntwk_SocketHandshake::Answer(*Received(Message("set linked_network_id 5")));
    EXPECT_FALSE(number.mLinkedNetworkID);
    EXPECT_FALSE(number.mToOwner);
    EXPECT_FALSE(number.mReply);
}

// The order matters to callers: take mCommandFormat from the outcome first, then stream the reply
// with it. Writing the reply in the earlier format would give the peer text where it expects a
// frame.
TEST_F(SocketHandshakeTest, FormatReplyIsAUBJSONFrameOnceTheFormatIsTwo)
{
    // The example exchange's last step: the reply to the format post already
    // travels in the format it chose.
    const auto outcome =
        Ntwk_SocketHandshake::Answer(*Received(Message("post command_format?func_id=3 2")));
    // Both optional parts are dereferenced below, so the test has to stop here if either is
    // missing.
    ASSERT_TRUE(outcome.mReply);
    ASSERT_EQ(outcome.mCommandFormat, std::optional<int32_t>(2));
    const std::string frame =
        Bytes(*outcome.mReply->StreamOut(nullptr, *outcome.mCommandFormat, 0));
    ASSERT_GE(frame.size(), 8u);
    EXPECT_EQ(frame.substr(0, 4), "UBJS");
    // The whole frame, marker included, goes to the reader. Comparing the decoded body as JSON
    // shows that func_id and the empty data survive the binary form.
    const ZovJsonDocumentPtr body = Ntwk::ReadUBJSONFrame(frame.data(), frame.size());
    ASSERT_TRUE(body);
    EXPECT_EQ(ZovVar::ToJSONString(*body),
              R"({"path":"command_format","parameters":{"func_id":3},"data":{}})");
}

} // namespace
