/*
 * Drives the JSON reader and writer of ZovJson from both ends and compares the results with
 * literals or with what rapidjson does with the same input. Texts go into a Document, and the
 * tests look at the error code, the byte offset or the values that come back. Values go out
 * through WriteString, WriteValue or the event-driven Writer, and the tests compare the bytes. The
 * tests build their own documents and do not depend on each other's order. Texts recorded with
 * CompactText are kept apart from the document they describe, so the test that records them also
 * forgets them.
 */
#include "foundation/json/ZovJsonCompactText.h"
#include "foundation/json/ZovJsonDocument.h"
#include "foundation/json/ZovJsonWriter.h"
#include "support/AssertRecorder.h"
#include "support/TempHome.h"

#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace ZovJson;

namespace {

// One row of a parse table: a text, the error it must give and the byte offset reported with it.
// The text is a std::string rather than a character pointer so that a row can hold NUL bytes.
struct ParseErrorCase {
    std::string text;
    ParseErrorCode code;
    size_t offset;
};

std::string Compact(const Value& v)
{
    return WriteString(v, false);
}
std::string Pretty(const Value& v)
{
    return WriteString(v, true);
}

// The compact text as a message stream receives it.
std::string Streamed(const Value& v)
{
    // The text is collected from the stream's chunks and joined, so a caller can compare it with
    // Compact() without knowing where the chunks end.
    ZovMemoryStream<char> stream;
    {
        // The inner scope destroys the output stream before the chunks are read, so anything it
        // settles in its destructor has reached the memory stream by then.
        MemoryOutputStream<char, 4096> out(stream);
        WriteValue(v, out, false, false);
    }
    std::string streamed;
    stream.ForEachChunk(0, stream.GetLength(),
                        [&](const char* p, std::size_t n) { streamed.append(p, n); });
    return streamed;
}

} // namespace

// The offset depends on the kind of error. A wrong token is reported where it stands: in "[1,]"
// the value is due at the bracket, offset 3. A text that stops early is reported at its end, as
// "tru" at 3. A bad escape is reported at its backslash, offset 1 after the opening quote, a raw
// control character at its own place, and a number that is too big at its first digit.
TEST(ZovJsonReader, StrictParseErrorsWithTheirOffsets)
{
    const ParseErrorCase cases[] = {
        {"", kParseErrorDocumentEmpty, 0},
        {" \t\r\n", kParseErrorDocumentEmpty, 4},
        {"1 x", kParseErrorDocumentRootNotSingular, 2},
        {"[1,]", kParseErrorValueInvalid, 3},
        {"+1", kParseErrorValueInvalid, 0},
        {"-", kParseErrorValueInvalid, 1},
        {"tru", kParseErrorValueInvalid, 3},
        {"NaN", kParseErrorValueInvalid, 0},
        {"[Infinity]", kParseErrorValueInvalid, 1},
        {"{\"a\":1,}", kParseErrorObjectMissName, 7},
        {"{\"a\" 1}", kParseErrorObjectMissColon, 5},
        {"{\"a\":1 \"b\":2}", kParseErrorObjectMissCommaOrCurlyBracket, 7},
        {"[1 2]", kParseErrorArrayMissCommaOrSquareBracket, 3},
        {"\"\\u00G0\"", kParseErrorStringUnicodeEscapeInvalidHex, 1},
        {"\"\\uD834x\"", kParseErrorStringUnicodeSurrogateInvalid, 1},
        {"\"\\q\"", kParseErrorStringEscapeInvalid, 1},
        {"\"a\x01\"", kParseErrorStringEscapeInvalid, 2},
        {"\"abc", kParseErrorStringMissQuotationMark, 4},
        {"1e400", kParseErrorNumberTooBig, 0},
        {"1.", kParseErrorNumberMissFraction, 2},
        {"1e+", kParseErrorNumberMissExponent, 3},
        {"/* comment */ 1", kParseErrorValueInvalid, 0},
    };
    for (const ParseErrorCase& c : cases) {
        Document doc;
        doc.Parse(c.text.c_str());
        EXPECT_EQ(doc.GetParseError(), c.code) << "[" << c.text << "]";
        EXPECT_EQ(doc.GetErrorOffset(), c.offset) << "[" << c.text << "]";
    }
}

// Texts of every length are read the same from a NUL-terminated text and
// from a length, however long the text is and with or without a mark.
TEST(ZovJsonReader, ParseErrorsKeepTheirOffsetsAtEveryTextLength)
{
    // An offset of 0 here means that the offset is not compared, which covers the rows that parse
    // and the rows with a lone low surrogate. In the row with doubled backslashes, uDC00 is plain
    // text after an escaped backslash, so no surrogate is involved and the text parses.
    const ParseErrorCase cases[] = {
        {R"({"a":"b)", kParseErrorStringMissQuotationMark, 7},
        {R"(["\q"])", kParseErrorStringEscapeInvalid, 2},
        {R"({"a":1 x})", kParseErrorObjectMissCommaOrCurlyBracket, 7},
        {"[1] 2", kParseErrorDocumentRootNotSingular, 4},
        {R"(["\uDC00"])", kParseErrorStringUnicodeSurrogateInvalid, 0},
        {R"(["\\","\uDC00"])", kParseErrorStringUnicodeSurrogateInvalid, 0},
        {R"({"\uDC00":1})", kParseErrorStringUnicodeSurrogateInvalid, 0},
        {R"(["\\uDC00\\"])", kParseErrorNone, 0},
        {R"({"k":"v"})", kParseErrorNone, 0},
    };
    // The blanks push the interesting bytes to just before, onto and just past 1024, and then far
    // beyond it, so a reader that changes its method or refills a buffer around such a size is
    // caught.
    for (const size_t blanks : {0u, 1000u, 1023u, 1024u, 1030u, 70000u}) {
        for (const char* mark : {"", "\xEF\xBB\xBF"}) {
            for (const ParseErrorCase& c : cases) {
                const std::string text = mark + std::string(blanks, ' ') + c.text;
                // The mark counts towards the offset like any other bytes. For the unclosed string
                // of the first row behind 1000 blanks and a mark, 7 + 1000 + 3 gives 1010.
                const size_t offset = c.offset + blanks + std::strlen(mark);
                Document terminated;
                terminated.Parse(text.c_str());
                Document counted;
                counted.Parse(text.data(), text.size());
                for (const Document* doc : {&terminated, &counted}) {
                    EXPECT_EQ(doc->GetParseError(), c.code) << blanks << " [" << c.text << "]";
                    // Only rows with a non-zero offset state where the error lies; for the others
                    // the error code alone is checked.
                    if (c.offset != 0) {
                        EXPECT_EQ(doc->GetErrorOffset(), offset) << blanks << " [" << c.text << "]";
                    }
                }
                if (c.text == R"({"k":"v"})") {
                    EXPECT_EQ(Compact(terminated), R"({"k":"v"})");
                    EXPECT_EQ(Compact(counted), R"({"k":"v"})");
                }
            }
        }
    }
}

// A NUL inside a counted text ends it as the end of the bytes would.
TEST(ZovJsonReader, NulInsideACountedTextEndsIt)
{
    // The lengths are spelled out because a std::string made from the bare literal would stop at
    // the NUL. In the first row the five bytes before the NUL are a whole document, so what
    // follows is not an error; in the second the string is still open at the NUL, offset 3.
    const ParseErrorCase cases[] = {
        {std::string("[1,2]\0garbage", 13), kParseErrorNone, 0},
        {std::string("[\"a\0b\"]", 7), kParseErrorStringMissQuotationMark, 3},
        {std::string("[1,\0 2]", 6), kParseErrorValueInvalid, 3},
        {std::string("\0{}", 3), kParseErrorDocumentEmpty, 0},
    };
    for (const ParseErrorCase& c : cases) {
        Document doc;
        doc.Parse(c.text.data(), c.text.size());
        EXPECT_EQ(doc.GetParseError(), c.code) << c.text.size();
        EXPECT_EQ(doc.GetErrorOffset(), c.offset) << c.text.size();
    }
}

// Every string is the document's own: it outlives the text, and copies of
// it outlive the document.
TEST(ZovJsonReader, StringsOutliveTheTextAndTheirDocument)
{
    // One value is a little over fifteen bytes and the other is 3000 bytes, so both moderate and
    // large strings have to be owned by the document.
    for (const std::string& value :
         {std::string("a text longer than fifteen"), std::string(3000, 'x')}) {
        auto text = std::make_unique<std::string>(R"({"name":")" + value + R"(","list":[")" +
                                                  value + R"("]})");
        auto doc = std::make_unique<Document>();
        doc->Parse(text->c_str());
        ASSERT_FALSE(doc->HasParseError());
        // The text is overwritten before it is freed, so a string that still pointed into it would
        // read as '#' characters instead of happening to look right.
        std::fill(text->begin(), text->end(), '#');
        text.reset();
        Document copy;
        // The copy uses its own allocator and the source is destroyed before the checks, so a
        // copied string may not lean on memory that belongs to the source document.
        copy.CopyFrom(*doc, copy.GetAllocator());
        doc.reset();
        EXPECT_EQ(std::string(copy["name"].GetString()), value);
        EXPECT_EQ(std::string(copy["list"][0].GetString()), value);
    }
}

TEST(ZovJsonReader, ErrorMessages)
{
    // The position in the table is the numeric error code, so the order must follow the values of
    // ParseErrorCode; a code inserted in the middle shifts every message after it.
    const char* messages[] = {
        "No error.",
        "The document is empty.",
        "The document root must not follow by other values.",
        "Invalid value.",
        "Missing a name for object member.",
        "Missing a colon after a name of object member.",
        "Missing a comma or '}' after an object member.",
        "Missing a comma or ']' after an array element.",
        "Incorrect hex digit after \\u escape in string.",
        "The surrogate pair in string is invalid.",
        "Invalid escape character in string.",
        "Missing a closing quotation mark in string.",
        "Invalid encoding in string.",
        "Number too big to be stored in double.",
        "Miss fraction part in number.",
        "Miss exponent in number.",
        "Terminate parsing due to Handler error.",
        "Unspecific syntax error.",
    };
    for (int code = 0; code < 18; ++code)
        EXPECT_STREQ(GetParseErrorMessage(code), messages[code]) << code;
    // 18 is the first code past the table and -1 lies below it; both must give the fallback text
    // instead of reading outside the known messages.
    EXPECT_STREQ(GetParseErrorMessage(18), "Unknown error.");
    EXPECT_STREQ(GetParseErrorMessage(-1), "Unknown error.");
}

// A failed parse sets the error but leaves the old root in place, so HasParseError() must be asked
// before the root is taken for the new text. The next good parse replaces the root and clears the
// error.
TEST(ZovJsonReader, FailedParseKeepsThePreviousRoot)
{
    Document doc;
    doc.Parse("{\"kept\":true}");
    doc.Parse("{\"kept\":");
    EXPECT_TRUE(doc.HasParseError());
    ASSERT_TRUE(doc.IsObject());
    EXPECT_TRUE(doc["kept"].IsTrue());
    doc.Parse("[]");
    EXPECT_FALSE(doc.HasParseError());
    EXPECT_TRUE(doc.IsArray());
}

TEST(ZovJsonReader, NumbersTakeTheNarrowestMatchingForm)
{
    Document doc;
    // The values sit on the edges between forms: the largest int64, one above it, which needs
    // uint64, and 2^64, which fits no integer and becomes a double. 1e-400 is too small for a
    // double and reads as 0.0 without an error, unlike 1e400, which is refused.
    doc.Parse("[9223372036854775807,9223372036854775808,18446744073709551616,-2147483649,"
              "4294967295,1.5,1e-400]");
    ASSERT_FALSE(doc.HasParseError());
    EXPECT_TRUE(doc[0].IsInt64() && !doc[0].IsDouble());
    EXPECT_EQ(doc[0].GetInt64(), std::numeric_limits<int64_t>::max());
    EXPECT_TRUE(doc[1].IsUint64() && !doc[1].IsInt64());
    EXPECT_TRUE(doc[2].IsDouble());
    EXPECT_EQ(doc[2].GetDouble(), 18446744073709551616.0);
    // The whole flag word is compared, not single bits, so a change in how a number is classified
    // or in the layout of the flags shows up here.
    EXPECT_EQ(doc[3].GetFlags(), 0x1206u);
    EXPECT_EQ(doc[4].GetFlags(), 0x3A06u);
    EXPECT_EQ(doc[5].GetFlags(), 0x4206u);
    EXPECT_EQ(doc[6].GetDouble(), 0.0);
}

TEST(ZovJsonReader, StringsAreCopiedAndEscapesDecoded)
{
    Document doc;
    doc.Parse(R"(["\ud834\uDD1E","\"\\\/\b\f\n\r\t","é","short","a text longer than fifteen"])");
    ASSERT_FALSE(doc.HasParseError());
    EXPECT_EQ(std::string(doc[0].GetString()), "\xF0\x9D\x84\x9E");
    EXPECT_EQ(std::string(doc[1].GetString()), "\"\\/\b\f\n\r\t");
    EXPECT_EQ(std::string(doc[2].GetString()), "\xC3\xA9");
    // The five bytes of "short" must lie within the value itself, without separate storage. The
    // 26-byte string after it is checked through its flags.
    EXPECT_TRUE(doc[3].IsInlineString());
    EXPECT_EQ(doc[4].GetFlags(), 0x300005u);
    // Bytes from 0x80 up must be UTF-8; others are refused (the table of
    // such texts is in ZovJsonUtf8Test.cpp).
    doc.Parse("\"\xFF\xFE\"");
    EXPECT_EQ(doc.GetParseError(), ZovJson::kParseErrorStringInvalidEncoding);
}

// Strings read as rapidjson reads them wherever their escapes, and the bytes
// that end or break a string, fall: before, inside and after runs of plain
// characters of every length up to a few 16-byte blocks, at the end of the
// text, and in texts short and long enough to be read from the heap.
TEST(ZovJsonReader, StringsReadAsRapidjsonReadsThemWhereverTheirEscapesFall)
{
    // Some entries change the structure around them. A quote ends the string early and leaves the
    // tail as stray text. The single backslash at the end escapes whatever follows: with a tail it
    // makes \b, a valid escape, and with no tail it escapes the closing quote, so the string runs
    // on into the next element.
    const std::string specials[] = {"",           "\\n",
                                    "\\\"",       "\\\\",
                                    "\\/",        "\\u00e9\\u0041",
                                    "\xC3\xA9",   "\\ud834\\udd1e",
                                    "\\n\\t\\\\", "\x01",
                                    "\x1F",       std::string(1, '\0'),
                                    "\\q",        "\\u00G0",
                                    "\x7F\x20",   "\"",
                                    "\"]",        "\\"};
    for (const size_t blanks : {0u, 1100u}) {
        // Leads from 0 to 40 move the special bytes through every position of two 16-byte blocks
        // and into a third. The tails of 15, 16 and 17 put the closing quote on each side of a
        // block's edge.
        for (size_t lead = 0; lead <= 40; ++lead) {
            for (const size_t tail : {0u, 1u, 15u, 16u, 17u, 33u}) {
                for (const std::string& special : specials) {
                    const std::string text =
                        std::string(blanks, ' ') + "[\"" + std::string(lead, 'a') + special +
                        std::string(tail, 'b') + "\",\"" + std::string(tail, 'c') + "\"]";
                    for (const bool counted : {false, true}) {
                        // rapidjson parses the same bytes in the same way, terminated or counted,
                        // and its result is the expected one; no outcome is written down by hand.
                        rapidjson::Document peer;
                        Document doc;
                        if (counted) {
                            peer.Parse(text.data(), text.size());
                            doc.Parse(text.data(), text.size());
                        } else {
                            peer.Parse(text.c_str());
                            doc.Parse(text.c_str());
                        }
                        const auto where = [&] {
                            return ::testing::Message() << blanks << "/" << lead << "/" << tail
                                                        << "/" << counted << " [" << special << "]";
                        };
                        // The cast compares bare numbers, so this holds only while ZovJson numbers
                        // its error codes as rapidjson does.
                        ASSERT_EQ(doc.GetParseError(), static_cast<int>(peer.GetParseError()))
                            << where();
                        // After an error there is no parsed array to compare, so the check ends
                        // with the offset.
                        if (doc.HasParseError()) {
                            EXPECT_EQ(doc.GetErrorOffset(), peer.GetErrorOffset()) << where();
                            continue;
                        }
                        ASSERT_EQ(doc.Size(), peer.Size()) << where();
                        for (SizeType i = 0; i < doc.Size(); ++i) {
                            ASSERT_TRUE(peer[i].IsString()) << where();
                            EXPECT_EQ(std::string(doc[i].GetString(), doc[i].GetStringLength()),
                                      std::string(peer[i].GetString(), peer[i].GetStringLength()))
                                << where() << " element " << i;
                        }
                    }
                }
            }
        }
    }
}

// 256 open arrays are accepted and the 257th ends the parse with kParseErrorTermination, although
// the text itself is well formed. Raising or lowering the limit means changing both counts here.
TEST(ZovJsonReader, NestingIsBoundedAt256Levels)
{
    const std::string ok = std::string(256, '[') + std::string(256, ']');
    Document doc;
    doc.Parse(ok.c_str());
    EXPECT_FALSE(doc.HasParseError());

    const std::string deep = std::string(257, '[') + std::string(257, ']');
    doc.Parse(deep.c_str());
    EXPECT_EQ(doc.GetParseError(), kParseErrorTermination);

    // A hostile text far deeper than any stack could take.
    std::string bomb(1000000, '[');
    // The brackets are never closed, so a reader that got to the end would find an incomplete
    // text. The termination code shows that the depth check stopped it first.
    doc.Parse(bomb.c_str());
    EXPECT_EQ(doc.GetParseError(), kParseErrorTermination);
    bomb.assign(200000, ' ');
    // Objects must count as levels just as arrays do, also when they start far into a long text:
    // here 200000 blanks come first.
    for (int i = 0; i < 50000; ++i)
        bomb += "{\"a\":";
    doc.Parse(bomb.c_str());
    EXPECT_EQ(doc.GetParseError(), kParseErrorTermination);
}

// The same text is refused by Parse at its first slash and accepted by ParseWithComments, both
// before the root and between a colon and its value.
TEST(ZovJsonReader, CommentsOnlyInTheCommentParse)
{
    const char* text = "// settings\n{\"a\": /* the value */ 1}";
    Document strict;
    strict.Parse(text);
    EXPECT_EQ(strict.GetParseError(), kParseErrorValueInvalid);

    Document lenient;
    lenient.ParseWithComments(text);
    ASSERT_FALSE(lenient.HasParseError());
    EXPECT_EQ(lenient["a"].GetInt(), 1);

    // A slash that starts neither kind of comment is an error, and so is a block comment left
    // open, even when a complete root stands before it.
    lenient.ParseWithComments("/x 1");
    EXPECT_EQ(lenient.GetParseError(), kParseErrorUnspecificSyntaxError);
    lenient.ParseWithComments("1 /* open");
    EXPECT_EQ(lenient.GetParseError(), kParseErrorUnspecificSyntaxError);
}

TEST(ZovJsonReader, FileParseReadsBlocksAndAcceptsComments)
{
    zovtest::TempDir dir;
    const auto path = dir.Path() / "settings.json";
    std::string text = "// first line comment\n{\"list\": [";
    // The 2000 numbers and their commas come to 8889 bytes, which makes the list too long for a
    // small read buffer to hold at once.
    for (int i = 0; i < 2000; ++i)
        text += (i ? "," : "") + std::to_string(i);
    text += "], \"v\": /* inline */ \"x\"}";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened again for reading.
    std::ofstream(path) << text;

    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    Document doc;
    doc.ParseStream(file);
    // The test opened the file and closes it itself, before the checks, so the document has to
    // stand without the file.
    std::fclose(file);
    ASSERT_FALSE(doc.HasParseError()) << doc.GetParseError();
    EXPECT_EQ(doc["list"].Size(), 2000u);
    EXPECT_EQ(doc["list"][1999].GetInt(), 1999);
    EXPECT_EQ(std::string(doc["v"].GetString()), "x");
}

TEST(ZovJsonReader, LengthParseStopsAtTheLength)
{
    Document doc;
    const char text[] = "[1,2]trailing";
    // Five is the length of "[1,2]". Reading one byte more would meet the trailing letters and
    // fail with a root that is not singular.
    doc.Parse(text, 5);
    ASSERT_FALSE(doc.HasParseError());
    EXPECT_EQ(doc.Size(), 2u);
}

TEST(ZovJsonWriter, DoublesUseTheShortestRoundTripForm)
{
    // Whole doubles keep ".0", so they read back as doubles and not as integers, and negative zero
    // keeps its sign. The rows also pin where the exponent form starts: 0.000001 is still written
    // out, while 0.0000001 becomes 1e-7. The sum 0.1 + 0.2 needs all 17 digits to read back as the
    // same number.
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},           {100.0, "100.0"},
        {1e21, "1e21"},         {1e30, "1e30"},
        {0.000001, "0.000001"}, {0.0000001, "1e-7"},
        {1.5e-7, "1.5e-7"},     {0.0, "0.0"},
        {-0.0, "-0.0"},         {0.1 + 0.2, "0.30000000000000007"},
        {-2.5, "-2.5"},
    };
    for (const auto& [d, text] : cases)
        EXPECT_EQ(Compact(Value(d)), text) << d;
}

TEST(ZovJsonWriter, NonFiniteDoublesBecomeNull)
{
    Document doc(kArrayType);
    auto& a = doc.GetAllocator();
    doc.PushBack(std::numeric_limits<double>::quiet_NaN(), a);
    doc.PushBack(std::numeric_limits<double>::infinity(), a);
    doc.PushBack(1, a);
    const float floats[2] = {std::numeric_limits<float>::infinity(), 1.0f};
    Value bin;
    bin.SetBinaryRef(floats, 2, kBinaryFloat);
    doc.PushBack(bin, a);
    // The recorder has to exist before the first write, since the reports are made while the text
    // is written.
    zovtest::AssertRecorder recorder;
    EXPECT_EQ(Compact(doc), "[null,null,1,[null,1.0]]");
    // The three are the NaN, the infinity and the infinity inside the binary floats. The count is
    // taken before the pretty write below, which meets the same numbers again.
    EXPECT_EQ(recorder.Reports().size(), 3u) << "each non-finite number is reported";
    EXPECT_EQ(Pretty(doc), "[\n    null,\n    null,\n    1,[null,1.0]\n]");
}

TEST(ZovJsonWriter, StringsAreEscapedWithTheirStoredLength)
{
    MemoryPoolAllocator a;
    const char raw[] = "q\" b\\ \b\t\n\f\r \x01\x1F / \xC3\xA9 \0end";
    Value v(raw, static_cast<SizeType>(sizeof raw - 1), a);
    EXPECT_EQ(Compact(v), "\"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001F / \xC3\xA9 \\u0000end\"");
}

// The writers copy unescaped runs whole: every byte that is escaped, at every
// place in a word and around the streams' buffer sizes, comes out as rapidjson
// itself writes it, in member names and values, compact and pretty, into a
// string and into a memory stream.
TEST(ZovJsonWriter, StringsAreEscapedAsRapidjsonEscapesThem)
{
    std::string bytes;
    for (int c = 0; c < 0x80; ++c)
        bytes += static_cast<char>(c);
    bytes += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5";
    std::vector<std::string> texts;
    // The lead of 0 to 8 letters shifts the 137 special bytes through every offset of an 8-byte
    // word, and the filler at the end keeps each text at 146 bytes.
    for (std::size_t at = 0; at < 9; ++at)
        texts.push_back(std::string(at, 'a') + bytes + std::string(9 - at, 'z'));
    for (std::size_t length : {7u, 8u, 1023u, 1024u, 1025u, 5000u}) {
        std::string text(length, 'x');
        // A single quote in the middle splits the text into two long plain runs; at length 1024 it
        // stands at index 512, so the second run starts after an escape has already lengthened the
        // output.
        text[length / 2] = '"';
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.size());
        rapidjson::Document expected(rapidjson::kObjectType);
        expected.AddMember(rapidjson::Value(text.data(), static_cast<SizeType>(text.size()),
                                            expected.GetAllocator()),
                           rapidjson::Value(text.data(), static_cast<SizeType>(text.size()),
                                            expected.GetAllocator()),
                           expected.GetAllocator());
        rapidjson::StringBuffer compact;
        rapidjson::Writer<rapidjson::StringBuffer> compactWriter(compact);
        expected.Accept(compactWriter);
        rapidjson::StringBuffer pretty;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> prettyWriter(pretty);
        expected.Accept(prettyWriter);

        Document doc;
        doc.SetObject();
        doc.AddMember(Value(text.data(), static_cast<SizeType>(text.size()), doc.GetAllocator()),
                      Value(text.data(), static_cast<SizeType>(text.size()), doc.GetAllocator()),
                      doc.GetAllocator());
        EXPECT_EQ(WriteString(doc, false), compact.GetString());
        EXPECT_EQ(WriteString(doc, true), pretty.GetString());
        EXPECT_EQ(Streamed(doc), compact.GetString());
    }
}

// Texts of every length up to a few 16-byte blocks with a byte that is
// escaped or not ASCII at every place, written among others so that they
// start at every offset of the stream's buffer: as rapidjson writes them.
TEST(ZovJsonWriter, StringsOfEveryLengthWithAnEscapeAtEveryPlace)
{
    const std::string specials[] = {"",
                                    "\"",
                                    "\\",
                                    "\n",
                                    "\x01",
                                    "\x1F",
                                    std::string(1, '\0'),
                                    "\x7F",
                                    "\xC3\xA9",
                                    "\xF0\x9F\x8E\xB5"};
    rapidjson::Document expected(rapidjson::kArrayType);
    Document doc(kArrayType);
    for (std::size_t length = 0; length <= 40; ++length) {
        for (std::size_t at = 0; at <= length; ++at) {
            for (const std::string& special : specials) {
                std::string text(length, 'a');
                // The letters cycle, so a run copied from or to the wrong place differs from the
                // right one; a single repeated letter would hide such a shift.
                for (std::size_t i = 0; i < length; ++i)
                    text[i] = static_cast<char>('a' + i % 26);
                // The special bytes are inserted, not written over a letter, so the text grows by
                // their size; `at` runs up to and including `length`, which places them before,
                // between and after the letters.
                text.insert(at, special);
                const auto size = static_cast<SizeType>(text.size());
                expected.PushBack(rapidjson::Value(text.data(), size, expected.GetAllocator()),
                                  expected.GetAllocator());
                doc.PushBack(Value(text.data(), size, doc.GetAllocator()), doc.GetAllocator());
            }
        }
    }
    rapidjson::StringBuffer compact;
    rapidjson::Writer<rapidjson::StringBuffer> compactWriter(compact);
    expected.Accept(compactWriter);
    const std::string want(compact.GetString(), compact.GetSize());

    EXPECT_EQ(WriteString(doc, false), want);
    const std::string streamed = Streamed(doc);
    // The sizes must be equal before the texts are compared: std::mismatch below walks `streamed`
    // for the full length of `want` and would run past the end of a shorter one.
    ASSERT_EQ(streamed.size(), want.size());
    EXPECT_TRUE(streamed == want)
        << "first difference at "
        << std::mismatch(want.begin(), want.end(), streamed.begin()).first - want.begin();
}

// The compact text is written straight from the tree: the same bytes as
// the writer's events give, for every kind of value, abridged or not.
TEST(ZovJsonWriter, TreeWriterWritesWhatTheEventWriterWrites)
{
    Document doc;
    doc.Parse(R"({"n":null,"t":true,"f":false,"i":[0,-1,2147483647,-2147483648,4294967295,)"
              R"(4294967296,-9223372036854775808,18446744073709551615],)"
              R"("d":[0.5,-0.0,1e21,1e-7,3.0,0.30000000000000004],"e":{},"a":[],)"
              R"("s":"q\"b\\c\u0001\u00e9","nest":{"x":[[{}],{"y":[null]}]}})");
    ASSERT_FALSE(doc.HasParseError());
    auto& a = doc.GetAllocator();
    const int16_t shorts[12] = {-3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    const double doubles[2] = {0.1, -2.5};
    Value binaries(kArrayType);
    // Ten is the longest binary array that the abridged form writes whole, so 10 and 12 lie on
    // either side of the cut, and 0 gives an empty array.
    for (const SizeType count : {0u, 3u, 10u, 12u}) {
        Value v;
        v.SetBinary(shorts, count, kBinaryInt16, a);
        binaries.PushBack(v, a);
    }
    Value v;
    v.SetBinary(doubles, 2, kBinaryDouble, a);
    binaries.PushBack(v, a);
    // 0x33 is no known element type. Both writers have to give the same text for it, which
    // ElementsAsNumbersOfTheirKind pins as an empty array.
    v.SetBinary(doubles, 2, static_cast<BinaryType>(0x33), a);
    binaries.PushBack(v, a);
    doc.AddMember("b", binaries, a);
    // These bytes are not valid UTF-8 and the parser would refuse them, so they are put into the
    // tree directly, as a name and as a value.
    const std::string broken = "ok\xFF\xC3";
    doc.AddMember(Value(broken.data(), static_cast<SizeType>(broken.size()), a),
                  Value(broken.data(), static_cast<SizeType>(broken.size()), a), a);

    // The pointers are taken after the last AddMember, because adding a member may move the
    // existing ones to new storage.
    const Value* values[] = {&doc, &doc["i"], &doc["d"][0], &doc["s"], &doc["n"], &doc["b"]};
    for (const Value* value : values) {
        for (const bool abridged : {false, true}) {
            rapidjson::StringBuffer events;
            ZovJson::Writer<rapidjson::StringBuffer> writer(events);
            writer.SetAbridged(abridged);
            // Accept sends the value to the writer as a series of events, while WriteString below
            // goes over the tree; the two paths share the same expected text.
            value->Accept(writer);
            EXPECT_EQ(WriteString(*value, false, abridged), events.GetString()) << abridged;
        }
    }
}

// Written into a message stream, each name, text, word and number goes into
// the stream's chunk in place: whatever byte of it falls last in a chunk,
// after bytes the stream already held, the text is the one written into a
// string.
TEST(ZovJsonWriter, StreamedTextIsWholeWhereverAChunkEnds)
{
    Document doc;
    doc.Parse(R"({"a-name":null,"t":true,"f":false,"i":-2147483648,"u":4294967295,)"
              R"("l":-9223372036854775808,"g":18446744073709551615,"d":0.30000000000000004,)"
              R"("text of 20 letters.":"plain text of thirty-one bytes","":"",)"
              R"("q\"":"e\n\u00e9","arr":[1,"x",[],{}],"nest":{"k":[true,{"z":null}]}})");
    ASSERT_FALSE(doc.HasParseError());
    const std::string want = Compact(doc);
    // At the first value the text ends two bytes short of byte 4096, and at the last it starts one
    // byte after it. In between, each pass moves that edge one byte nearer to the start of the
    // text. The sample must stay at 4094 bytes or fewer, or the unsigned subtraction wraps around.
    for (std::size_t held = 4096 - want.size() - 2; held <= 4096 + 1; ++held) {
        SCOPED_TRACE(held);
        ZovMemoryStream<char> stream;
        const std::string before(held, '-');
        stream.Write(before.data(), before.size());
        {
            MemoryOutputStream<char, 4096> out(stream);
            WriteValue(doc, out, false, false);
        }
        // Writing to the stream itself right after the output stream is gone shows that its end
        // lies directly behind the text, with no gap and no bytes lost.
        stream.Put('\0');
        std::string streamed;
        stream.ForEachChunk(0, stream.GetLength(),
                            [&](const char* p, std::size_t n) { streamed.append(p, n); });
        ASSERT_EQ(streamed, before + want + '\0');
    }
}

// An alias of an object whose text is recorded is written as that text (a
// stand-in here, to show which is written), in a message stream and in a
// plain buffer, at any depth; the object itself, pretty and abridged text,
// an alias grown into storage of its own and an alias after the text was
// forgotten are written from their members.
TEST(ZovJsonWriter, AnAliasOfARecordedObjectIsWrittenAsItsText)
{
    Document shared;
    shared.Parse(R"({"k":1,"t":"x"})");
    ASSERT_FALSE(shared.HasParseError());
    // The text is recorded for `shared` and found through its aliases, so the aliases made later
    // need no step of their own.
    CompactText::Record(shared, std::make_shared<const std::string>(R"({"recorded":0})"));

    Document reply(kObjectType);
    Value alias;
    alias.SetAlias(shared);
    reply.AddMember("a", 1, reply.GetAllocator());
    reply.AddMember("shared", alias, reply.GetAllocator());
    const char* const kSpliced = R"({"a":1,"shared":{"recorded":0}})";
    EXPECT_EQ(Compact(reply), kSpliced);
    EXPECT_EQ(Streamed(reply), kSpliced);
    Value top;
    top.SetAlias(shared);
    EXPECT_EQ(Compact(top), R"({"recorded":0})");

    EXPECT_EQ(Compact(shared), R"({"k":1,"t":"x"})");
    EXPECT_EQ(Pretty(top), "{\n    \"k\": 1,\n    \"t\": \"x\"\n}");
    {
        rapidjson::StringBuffer buffer;
        // The last argument asks for abridged text, for which the recorded text may not stand in,
        // since it was made for the full form.
        WriteValue(top, buffer, false, true);
        EXPECT_STREQ(buffer.GetString(), R"({"k":1,"t":"x"})");
    }
    Value grown;
    grown.SetAlias(shared);
    // Adding a member gives the alias members of its own, so the recorded text no longer describes
    // it. The object it came from stays as it was: the reply written further down still shows
    // `shared` without "more".
    grown.AddMember("more", 2, reply.GetAllocator());
    EXPECT_EQ(Compact(grown), R"({"k":1,"t":"x","more":2})");

    // Only the record goes; `shared` itself lives on, so the alias inside the reply can still be
    // written from its members.
    CompactText::Forget(shared);
    EXPECT_EQ(Compact(reply), R"({"a":1,"shared":{"k":1,"t":"x"}})");
    EXPECT_EQ(CompactText::Find(top), nullptr);

    // Objects come and go far more often than a few are recorded at once:
    // what is forgotten makes room for the next.
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        Document next(kObjectType);
        next.AddMember("i", i, next.GetAllocator());
        CompactText::Record(next, std::make_shared<const std::string>("{}"));
        Value nextAlias;
        nextAlias.SetAlias(next);
        ASSERT_EQ(Compact(nextAlias), "{}");
        // Each object is forgotten while it still exists, so no record outlasts its object and its
        // place is free for the next pass.
        CompactText::Forget(next);
    }
}

// Empty arrays and objects stay on one line in the pretty form, and ordinary members get a space
// after the colon. The source text is already in compact form, so the compact write must return it
// unchanged.
TEST(ZovJsonWriter, CompactAndPrettyLayout)
{
    Document doc;
    doc.Parse(R"({"a":1,"b":[],"c":{},"d":[true,null],"e":{"f":"g"}})");
    ASSERT_FALSE(doc.HasParseError());
    EXPECT_EQ(Compact(doc), R"({"a":1,"b":[],"c":{},"d":[true,null],"e":{"f":"g"}})");
    EXPECT_EQ(Pretty(doc), "{\n"
                           "    \"a\": 1,\n"
                           "    \"b\": [],\n"
                           "    \"c\": {},\n"
                           "    \"d\": [\n"
                           "        true,\n"
                           "        null\n"
                           "    ],\n"
                           "    \"e\": {\n"
                           "        \"f\": \"g\"\n"
                           "    }\n"
                           "}");
}

// Gives each test a fresh object and twelve bytes to hang binary members on. The third byte is
// 255, which would come out as -1 if the elements were taken as signed.
class ZovJsonBinaryText : public ::testing::Test {
protected:
    Document mDoc{kObjectType};
    uint8_t mBytes[12] = {1, 2, 255, 4, 5, 6, 7, 8, 9, 10, 11, 12};

    // `count` may be at most 12, the size of mBytes, since the value refers to that array. The
    // callers pass string literals as names.
    void AddBinary(const char* name, SizeType count)
    {
        Value v;
        v.SetBinaryRef(mBytes, count, kBinaryUint8);
        mDoc.AddMember(StringRef(name), v, mDoc.GetAllocator());
    }
};

TEST_F(ZovJsonBinaryText, ArraysWithoutSpacesInEveryForm)
{
    AddBinary("b", 3);
    mDoc.AddMember("n", 1, mDoc.GetAllocator());
    EXPECT_EQ(WriteString(mDoc, false, false), R"({"b":[1,2,255],"n":1})");
    EXPECT_EQ(WriteString(mDoc, false, true), R"({"b":[1,2,255],"n":1})");
    // Pretty: no space after the colon of a binary member, the array compact.
    EXPECT_EQ(WriteString(mDoc, true, false), "{\n    \"b\":[1,2,255],\n    \"n\": 1\n}");
    // Pretty abridged: laid out like any value, elements after the bracket.
    EXPECT_EQ(WriteString(mDoc, true, true), "{\n    \"b\": [1,2,255\n    ],\n    \"n\": 1\n}");
}

// Up to ten elements are written whole. Of twelve, the first ten are written and then a string
// with the full count, so the shortened text is still valid JSON but has eleven elements of mixed
// kinds. In the pretty form that string gets a line of its own.
TEST_F(ZovJsonBinaryText, AbridgedFormsShortenLongValues)
{
    AddBinary("ten", 10);
    AddBinary("twelve", 12);
    EXPECT_EQ(
        WriteString(mDoc, false, true),
        R"({"ten":[1,2,255,4,5,6,7,8,9,10],"twelve":[1,2,255,4,5,6,7,8,9,10,"--> 12 total"]})");
    EXPECT_EQ(WriteString(mDoc, false, false),
              R"({"ten":[1,2,255,4,5,6,7,8,9,10],"twelve":[1,2,255,4,5,6,7,8,9,10,11,12]})");
    EXPECT_EQ(WriteString(mDoc, true, true), "{\n"
                                             "    \"ten\": [1,2,255,4,5,6,7,8,9,10\n"
                                             "    ],\n"
                                             "    \"twelve\": [1,2,255,4,5,6,7,8,9,10,\n"
                                             "        \"--> 12 total\"\n"
                                             "    ]\n"
                                             "}");
}

TEST(ZovJsonBinaryTextKinds, ElementsAsNumbersOfTheirKind)
{
    MemoryPoolAllocator a;
    const int8_t i8[2] = {-128, 127};
    const int64_t i64[2] = {std::numeric_limits<int64_t>::min(), 5};
    const uint64_t u64[1] = {std::numeric_limits<uint64_t>::max()};
    const float f[1] = {0.1f};
    const double d[2] = {100.0, 1e-7};
    const int16_t i16[1] = {-3};
    // The count is in elements, not bytes: the two int64 values are passed as 2 and give two
    // numbers.
    struct Case {
        const void* data;
        SizeType count;
        BinaryType type;
        const char* text;
    } cases[] = {
        {i8, 2, kBinaryInt8, "[-128,127]"},
        {i64, 2, kBinaryInt64, "[-9223372036854775808,5]"},
        {u64, 1, kBinaryUint64, "[18446744073709551615]"},
        {f, 1, kBinaryFloat, "[0.10000000149011612]"},
        {d, 2, kBinaryDouble, "[100.0,1e-7]"},
        {i16, 1, kBinaryInt16, "[-3]"},
        {i16, 0, kBinaryInt16, "[]"},
        {i64, 2, static_cast<BinaryType>(0x33), "[]"}, // unknown element type
    };
    for (const Case& c : cases) {
        Value v;
        v.SetBinary(c.data, c.count, c.type, a);
        EXPECT_EQ(Compact(v), c.text) << c.text;
        EXPECT_EQ(Pretty(v), c.text) << c.text;
    }
}

// An ordinary element of a pretty array starts on a new indented line, but a binary array is
// written directly after the comma and in compact form.
TEST(ZovJsonBinaryTextKinds, InsidePrettyArraysTheyFollowTheComma)
{
    Document doc(kArrayType);
    auto& a = doc.GetAllocator();
    const uint16_t data[2] = {7, 8};
    doc.PushBack(1, a);
    Value v;
    v.SetBinaryRef(data, 2, kBinaryUint16);
    doc.PushBack(v, a);
    EXPECT_EQ(Pretty(doc), "[\n    1,[7,8]\n]");
}

TEST(ZovJsonWriter, TextRoundTrips)
{
    // The text has no blanks and its numbers are already in the writer's own form, so the compact
    // write must give it back byte for byte, with the members in their order. The pretty text
    // differs in layout, so it is parsed again and compared as a tree.
    const char* text =
        R"({"id":12345678901,"name":"Zov","ok":true,"none":null,"list":[1,-2,3.25,"x",{}],)"
        R"("nested":{"deeper":{"deepest":[[],[0.5]]}}})";
    Document doc;
    doc.Parse(text);
    ASSERT_FALSE(doc.HasParseError());
    EXPECT_EQ(Compact(doc), text);
    Document again;
    again.Parse(Pretty(doc).c_str());
    EXPECT_TRUE(again == doc);
}
