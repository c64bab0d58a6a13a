// JSON text in and out as UTF-8: texts that are not UTF-8 are refused, a
// \u escape never stores a surrogate's bytes, numbers beyond the double range
// are refused however they are spelled, a byte order mark is skipped only
// whole, and the writers never let broken bytes out.

#include "foundation/ZovMemoryStream.h"
#include "foundation/ZovStringUtils.h"
#include "foundation/json/ZovJsonDocument.h"
#include "foundation/json/ZovJsonWriter.h"

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>
#include <string>

using namespace ZovJson;

namespace {

struct ReadCase {
    std::string text;
    ParseErrorCode code; // kParseErrorNone: the text parses
};

// Both strict entry points (NUL-terminated, and text with a length) and the
// comment-reading one agree.
void ExpectParse(const ReadCase& c)
{
    SCOPED_TRACE(testing::PrintToString(c.text));
    Document terminated;
    terminated.Parse(c.text.c_str());
    EXPECT_EQ(terminated.GetParseError(), c.code);
    Document counted;
    counted.Parse(c.text.data(), c.text.size());
    EXPECT_EQ(counted.GetParseError(), c.code);
    Document comments;
    comments.ParseWithComments(c.text.c_str());
    EXPECT_EQ(comments.GetParseError(), c.code);
    if (c.code == kParseErrorNone) {
        // Whatever parses is UTF-8 again in the document's strings.
        const std::string text = WriteString(counted, false);
        EXPECT_TRUE(ZovStringUtils::IsValidUtf8(text)) << text;
    }
}

} // namespace

TEST(ZovJsonUtf8, TextsThatAreNotUtf8AreRefused)
{
    const ReadCase cases[] = {
        {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5\"", kParseErrorNone},
        {"{\"\xC3\xA9\":\"\xF4\x8F\xBF\xBF\"}", kParseErrorNone},
        {"\"\xFF\"", kParseErrorStringInvalidEncoding},
        {"\"\x80\"", kParseErrorStringInvalidEncoding},             // stray continuation
        {"\"\xC0\x80\"", kParseErrorStringInvalidEncoding},         // overlong NUL
        {"\"\xE0\x9F\x80\"", kParseErrorStringInvalidEncoding},     // overlong
        {"\"\xED\xA0\x80\"", kParseErrorStringInvalidEncoding},     // a surrogate's bytes
        {"\"\xF4\x90\x80\x80\"", kParseErrorStringInvalidEncoding}, // above U+10FFFF
        {"\"\xE2\x82\"", kParseErrorStringInvalidEncoding},         // cut by the quote
        {"\"a\xC3\"", kParseErrorStringInvalidEncoding},
        {"{\"k\xFF\":1}", kParseErrorStringInvalidEncoding}, // in a member name
        {"[\"ok\",{\"a\":[\"\xFE\"]}]", kParseErrorStringInvalidEncoding},
    };
    for (const ReadCase& c : cases)
        ExpectParse(c);
}

TEST(ZovJsonUtf8, EscapesNeverStoreASurrogate)
{
    const ReadCase cases[] = {
        {"\"\\uD834\\uDD1E\"", kParseErrorNone},
        {"\"\\uD7FF\\uE000\\uFFFD\"", kParseErrorNone},
        {"\"\\uDC00\"", kParseErrorStringUnicodeSurrogateInvalid},
        {"\"\\uDFFF\"", kParseErrorStringUnicodeSurrogateInvalid},
        {"\"a\\uDD1Eb\"", kParseErrorStringUnicodeSurrogateInvalid},
        {"\"\\uDD1E\\uD834\"", kParseErrorStringUnicodeSurrogateInvalid}, // pair reversed
        {"{\"\\uDC00\":1}", kParseErrorStringUnicodeSurrogateInvalid},
        {"\"\\uD834\"", kParseErrorStringUnicodeSurrogateInvalid},
        {"\"\\uD834\\uD834\"", kParseErrorStringUnicodeSurrogateInvalid},
    };
    for (const ReadCase& c : cases)
        ExpectParse(c);
}

TEST(ZovJsonUtf8, NumbersBeyondTheDoubleRangeAreRefused)
{
    const ReadCase cases[] = {
        {"1.7976931348623157e308", kParseErrorNone},
        {"-1.7976931348623157e308", kParseErrorNone},
        {"[4.9e-324,1e-400]", kParseErrorNone},
        {"1.8e308", kParseErrorNumberTooBig},
        {"-1.8e308", kParseErrorNumberTooBig},
        {"2e308", kParseErrorNumberTooBig},
        {"[1,2e308]", kParseErrorNumberTooBig},
        {"{\"a\":-1.8e308}", kParseErrorNumberTooBig},
        {"1e309", kParseErrorNumberTooBig},
        {"17976931348623159e292", kParseErrorNumberTooBig},
    };
    for (const ReadCase& c : cases)
        ExpectParse(c);

    Document doc;
    doc.Parse("[1,2e308]");
    EXPECT_EQ(doc.GetErrorOffset(), 3u); // where the number starts
}

TEST(ZovJsonUtf8, AByteOrderMarkIsSkippedOnlyWhole)
{
    struct Case {
        std::string text;
        ParseErrorCode code;
        size_t offset;
    } cases[] = {
        {"\xEF\xBB\xBF[1]", kParseErrorNone, 0},
        {"\xEF\xBB\xBF[1,]", kParseErrorValueInvalid, 6}, // offsets count the mark
        {"\xEF[1]", kParseErrorValueInvalid, 0},
        {"\xEF\xBB[1]", kParseErrorValueInvalid, 0},
        {"\xBB\xBF[1]", kParseErrorValueInvalid, 0},
        {"\xBF[1]", kParseErrorValueInvalid, 0},
        {"\xEF\xBF\xBB[1]", kParseErrorValueInvalid, 0},
        {"\xEF\xBB\xBF\xEF\xBB\xBF[1]", kParseErrorValueInvalid, 3}, // only one is skipped
        {"\xEF\xBB", kParseErrorValueInvalid, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        Document terminated;
        terminated.Parse(c.text.c_str());
        EXPECT_EQ(terminated.GetParseError(), c.code);
        EXPECT_EQ(terminated.GetErrorOffset(), c.offset);
        Document counted;
        counted.Parse(c.text.data(), c.text.size());
        EXPECT_EQ(counted.GetParseError(), c.code);
        EXPECT_EQ(counted.GetErrorOffset(), c.offset);
        if (c.code == kParseErrorNone) {
            EXPECT_EQ(WriteString(counted, false), "[1]");
        }
    }
}

TEST(ZovJsonUtf8, WritersRepairBrokenBytesAndKeepValidTextAsItIs)
{
    struct Case {
        std::string stored; // as a peer's bytes may be kept
        std::string written;
    } cases[] = {
        {"plain", "\"plain\""},
        {"\xC3\xA9\xF0\x9F\x8E\xB5", "\"\xC3\xA9\xF0\x9F\x8E\xB5\""},
        {std::string("a\0b", 3), "\"a\\u0000b\""},
        {"\xFF", "\"\xEF\xBF\xBD\""},
        {"a\xE2\x82z", "\"a\xEF\xBF\xBDz\""}, // one replacement per broken sequence
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xC3\"", "\"\xEF\xBF\xBD\\\"\""}, // the quote after a cut sequence is escaped
        {"x\xC3", "\"x\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.stored));
        Document doc(kObjectType);
        Value key(c.stored.data(), static_cast<SizeType>(c.stored.size()), doc.GetAllocator());
        Value text(c.stored.data(), static_cast<SizeType>(c.stored.size()), doc.GetAllocator());
        doc.AddMember(key, text, doc.GetAllocator());
        const std::string expected = "{" + c.written + ":" + c.written + "}";
        EXPECT_EQ(WriteString(doc, false), expected);
        EXPECT_EQ(WriteString(doc, true), "{\n    " + c.written + ": " + c.written + "\n}");
        EXPECT_TRUE(ZovStringUtils::IsValidUtf8(WriteString(doc, false)));
        // What is written reads back.
        Document back;
        back.Parse(expected.c_str());
        EXPECT_FALSE(back.HasParseError());
    }
}

// Broken bytes anywhere in a longer text, before or after valid characters
// that are not ASCII and bytes that are escaped: what is written is the
// repaired text as rapidjson writes it, through a string and through a
// memory stream alike.
TEST(ZovJsonUtf8, BrokenBytesAtAnyOffsetOfALongTextAreRepaired)
{
    const std::string broken[] = {"\xFF", "\xE2\x82", "\xC3\"", "\xED\xA0\x80", "\x80\x80"};
    const std::string around[] = {"", "\xC3\xA9", "\\", "\x01", "\xF0\x9F\x8E\xB5"};
    for (const std::string& bad : broken) {
        for (const std::string& other : around) {
            for (std::size_t at = 0; at <= 40; ++at) {
                std::string text(48, 'a');
                text.insert(at, bad);
                // The other bytes both before the broken ones and after.
                text.insert(at / 2, other);
                text += other;
                SCOPED_TRACE(testing::PrintToString(text));

                const std::string repaired = ZovStringUtils::RepairUtf8(text);
                rapidjson::StringBuffer expected;
                rapidjson::Writer<rapidjson::StringBuffer> peer(expected);
                peer.String(repaired.data(), static_cast<SizeType>(repaired.size()));

                Value value(text.data(), static_cast<SizeType>(text.size()));
                EXPECT_EQ(WriteString(value, false), expected.GetString());
                ZovMemoryStream<char> stream;
                {
                    MemoryOutputStream<char, 4096> out(stream);
                    WriteValue(value, out, false, false);
                }
                std::string streamed;
                stream.ForEachChunk(0, stream.GetLength(),
                                    [&](const char* p, std::size_t n) { streamed.append(p, n); });
                EXPECT_EQ(streamed, expected.GetString());
            }
        }
    }
}
