/*
 * Checks the layout of the two framed message kinds, JSON text and UBJSON, by comparing written
 * frames with bytes built by hand and by reading them back. A frame is a four-byte tag, a 32-bit
 * little-endian body length and the body, which therefore starts at offset 8. Header builds those
 * first eight bytes apart from the writers, so a mistake shared by writer and reader can't cancel
 * out in a round trip. The later tests take the receiving side: the readers, the cut of the first
 * frame from a buffer, and the tests on raw prefixes and words.
 */
#include "net/Ntwk_Frame.h"

#include "foundation/json/ZovUBJSON.h"
#include "foundation/ZovVar.h"
#include "support/AssertRecorder.h"

#include "NetTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using nettest::Bytes;

using nettest::Json;

namespace {

// Takes exactly four characters of the tag, then the length low byte first by shifting, so the
// result doesn't depend on the host's byte order: 303 = 0x012F gives 2F 01 00 00.
std::string Header(const char* tag, uint32_t length)
{
    std::string header(tag, 4);
    for (int i = 0; i < 4; ++i)
        header += static_cast<char>((length >> (8 * i)) & 0xFF);
    return header;
}

} // namespace

TEST(NtwkFrame, JsonFrameIsTagLittleEndianLengthTextAndNul)
{
    // The length 3 counts the NUL after the two braces. The explicit size in std::string keeps
    // that NUL, which a plain literal would lose.
    EXPECT_EQ(Bytes(*Ntwk::WriteJSONFrame(Json("{}"), 0)),
              Header("JSON", 3) + std::string("{}\0", 3));

    // A body over 255 bytes shows the byte order of the length: 0x012F.
    ZovJsonDocument text;
    // 300 letters, two quotes and the NUL make the 303 bytes expected below.
    text.SetString(std::string(300, 'a'), text.GetAllocator());
    const std::string frame = Bytes(*Ntwk::WriteJSONFrame(text, 0));
    ASSERT_EQ(frame.size(), 8u + 303u);
    EXPECT_EQ(frame.substr(0, 8), Header("JSON", 303));
    // The same header spelled out as a literal, so that the byte order doesn't rest on Header
    // alone.
    EXPECT_EQ(frame.substr(0, 8), std::string("JSON\x2F\x01\x00\x00", 8));
    EXPECT_EQ(frame.back(), '\0');
}

TEST(NtwkFrame, JsonFrameUsesTheGivenTextEncoding)
{
    const ZovJsonDocument value = Json(R"({"a":[1,2]})");
    EXPECT_EQ(Bytes(*Ntwk::WriteJSONFrame(value, 0)).substr(8), std::string("{\"a\":[1,2]}\0", 12));
    const std::string pretty = Bytes(*Ntwk::WriteJSONFrame(value, 2)).substr(8);
    // Text encoding 2 puts members on their own lines, indented by four spaces; the closing NUL
    // stays.
    EXPECT_NE(pretty.find("\n    \"a\""), std::string::npos) << pretty;
    EXPECT_EQ(pretty.back(), '\0');
}

TEST(NtwkFrame, UbjsonFrameBytesInBothByteOrders)
{
    // 4660 = 0x1234 is an int16 ('I'); only the body's byte order differs,
    // the frame length is little-endian in both.
    ZovJsonValue number(4660);
    // Without an order argument the body is little-endian: the marker, then 34 12. Marker and two
    // bytes give the length 3.
    EXPECT_EQ(Bytes(*Ntwk::WriteUBJSONFrame(number)),
              Header("UBJS", 3) + std::string("I\x34\x12", 3));
    EXPECT_EQ(Bytes(*Ntwk::WriteUBJSONFrame(number, ZovUBJSON::eByteOrder_BigEndian)),
              Header("UBJS", 3) + std::string("I\x12\x34", 3));

    // The frame carries exactly what WriteUBJ writes, with no NUL.
    const ZovJsonDocument message = Json(R"({"cmd":"get","url":"/a"})");
    ZovMemoryStream<char> body;
    ASSERT_TRUE(ZovUBJSON::WriteUBJ(message, body, ZovUBJSON::eByteOrder_LittleEndian));
    const std::string expected = Bytes(body);
    EXPECT_EQ(Bytes(*Ntwk::WriteUBJSONFrame(message)),
              Header("UBJS", static_cast<uint32_t>(expected.size())) + expected);
}

TEST(NtwkFrame, UbjsonFrameOfAValueWithoutUbjsonFormIsEmpty)
{
    zovtest::AssertRecorder asserts;
    // The largest uint64_t is above the int64 range, the widest integer type UBJSON has. The
    // writer still returns a stream, but an empty one without even a header, and raises an assert
    // that the recorder collects.
    ZovJsonValue huge(std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(Ntwk::WriteUBJSONFrame(huge)->GetLength(), 0u);
    EXPECT_FALSE(asserts.Empty());
}

TEST(NtwkFrame, FramesReadBackInBothByteOrders)
{
    // -70000 doesn't fit in 16 bits and 2.5 is a floating-point number, so the data holds
    // multi-byte values that a wrong byte order would change.
    const ZovJsonDocument message = Json(R"({"cmd":"set","url":"/x","data":[1,-70000,"t",2.5]})");
    for (const int order : {ZovUBJSON::eByteOrder_LittleEndian, ZovUBJSON::eByteOrder_BigEndian}) {
        const std::string frame = Bytes(*Ntwk::WriteUBJSONFrame(message, order));
        // The header is the same in both orders, so the reader can't tell them apart and must be
        // given the order used for writing.
        const ZovJsonDocumentPtr read = Ntwk::ReadUBJSONFrame(frame.data(), frame.size(), order);
        ASSERT_TRUE(read) << order;
        EXPECT_TRUE(ZovVar::Equals(*read, message)) << order;
    }
    const std::string frame = Bytes(*Ntwk::WriteJSONFrame(message, 0));
    const ZovJsonDocumentPtr read = Ntwk::ReadJSONFrame(frame.data(), frame.size());
    ASSERT_TRUE(read);
    EXPECT_TRUE(ZovVar::Equals(*read, message));
}

TEST(NtwkFrame, ReadersRefuseWhatIsNoFrameOfTheirKind)
{
    const std::string json = Bytes(*Ntwk::WriteJSONFrame(Json("[1]"), 0));
    const std::string ubjs = Bytes(*Ntwk::WriteUBJSONFrame(Json("[1]")));
    EXPECT_FALSE(Ntwk::ReadJSONFrame(nullptr, 20));
    EXPECT_FALSE(Ntwk::ReadJSONFrame(json.data(), 8)); // header only
    EXPECT_FALSE(Ntwk::ReadJSONFrame(ubjs.data(), ubjs.size()));
    EXPECT_FALSE(Ntwk::ReadUBJSONFrame(json.data(), json.size()));
    EXPECT_FALSE(Ntwk::ReadUBJSONFrame(nullptr, 20));
    // The length is right, four characters and the NUL, so the refusal has to come from parsing
    // the unfinished object.
    const std::string badJson = Header("JSON", 5) + std::string("{\"a\"\0", 5);
    EXPECT_FALSE(Ntwk::ReadJSONFrame(badJson.data(), badJson.size()));
    const std::string badUbjs = Header("UBJS", 2) + "{#";
    EXPECT_FALSE(Ntwk::ReadUBJSONFrame(badUbjs.data(), badUbjs.size()));
}

TEST(NtwkFrame, JsonTextEndsAtItsNulOrAtTheEndOfTheBytes)
{
    // Bytes after the NUL are not part of the message; a text without a NUL
    // is read within the bytes given, never past them.
    const std::string trailing = Header("JSON", 6) + std::string("[7]\0xx", 6);
    ZovJsonDocumentPtr read = Ntwk::ReadJSONFrame(trailing.data(), trailing.size());
    ASSERT_TRUE(read);
    EXPECT_EQ(ZovVar::ToJSONString(*read), "[7]");
    const std::string unterminated = Header("JSON", 3) + "[8]";
    read = Ntwk::ReadJSONFrame(unterminated.data(), unterminated.size());
    ASSERT_TRUE(read);
    EXPECT_EQ(ZovVar::ToJSONString(*read), "[8]");
}

TEST(NtwkFrame, IsFrameCompleteCutsTheFirstFrame)
{
    struct Case {
        uint32_t bodyLength;
        uint64_t available;
        bool complete;
        // The count goes in as the bytes at hand and comes out as the size of the first frame, but
        // it stays untouched when the frame is incomplete. With a body of 10 and 40 bytes at hand
        // it becomes 8 + 10 = 18.
        uint64_t frameSize; // available afterwards
    };
    // Two rows guard the arithmetic: 0xFFFFFFFF + 8 would wrap to 7 in 32 bits and look complete,
    // and 0x01000000 read in the wrong byte order would be 1, making 9 bytes enough.
    const Case cases[] = {
        {0, 7, false, 7},           {0, 8, true, 8},    {10, 17, false, 17},
        {10, 18, true, 18},         {10, 40, true, 18}, {0xFFFFFFFFu, 4096, false, 4096},
        {0x01000000u, 9, false, 9},
    };
    for (const Case& c : cases) {
        std::string bytes = Header("JSON", c.bodyLength);
        // The buffer keeps its whole header even in the row with 7 bytes at hand; there just the
        // count says that one is missing.
        bytes.resize(std::max<uint64_t>(c.available, 8), 'x');
        uint64_t available = c.available;
        EXPECT_EQ(Ntwk::IsFrameComplete(bytes.data(), available), c.complete)
            << c.bodyLength << " " << c.available;
        EXPECT_EQ(available, c.frameSize) << c.bodyLength << " " << c.available;
    }
    uint64_t available = 100;
    EXPECT_FALSE(Ntwk::IsFrameComplete(nullptr, available));
    EXPECT_EQ(available, 100u);
}

TEST(NtwkFrame, TagTestsDecideOnAPrefix)
{
    struct Case {
        std::string bytes;
        bool json;
        bool ubjson;
    };
    // A piece shorter than the tag matches as long as it agrees so far, since the rest may still
    // arrive. No bytes at all match neither tag, and bytes after the fourth don't count.
    const Case cases[] = {
        {"", false, false},     {"J", true, false},     {"JS", true, false},
        {"JX", false, false},   {"JSON", true, false},  {"JSONxyz", true, false},
        {"U", false, true},     {"UBJ", false, true},   {"UBJS\x01", false, true},
        {"UBJX", false, false}, {"json", false, false}, {"get /a", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Ntwk::StartsWithJSONTag(c.bytes.data(), c.bytes.size()), c.json) << c.bytes;
        EXPECT_EQ(Ntwk::StartsWithUBJSONTag(c.bytes.data(), c.bytes.size()), c.ubjson) << c.bytes;
    }
    EXPECT_FALSE(Ntwk::StartsWithJSONTag(nullptr, 4));
}

TEST(NtwkFrame, IsJsonRpcLooksForTheWordAnywhere)
{
    struct Case {
        std::string bytes;
        bool rpc;
    };
    // The search is case-sensitive and goes by length, so a leading NUL doesn't end it.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", true},
        {"xx jsonrpc", true},
        {"jsonrp", false},
        {"JSONRPC", false},
        {"", false},
        {std::string("\0jsonrpc", 8), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ntwk::IsJsonRpc(c.bytes.data(), c.bytes.size()), c.rpc) << c.bytes;
    const std::string text = "abc jsonrpc";
    EXPECT_FALSE(Ntwk::IsJsonRpc(text.data(), 6)); // only the n bytes count
}
