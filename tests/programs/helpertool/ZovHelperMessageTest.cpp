/*
 * Checks the binary framing of helper messages in both directions. Values are encoded to a frame
 * and decoded again, while hand-built bodies, wrapped by Framed, reach the decoder with contents
 * meant to be refused. DecodeFrame answers complete, need more or malformed, and on success
 * reports how many bytes it used, which is how a reader finds the next frame in the same buffer.
 */
#include "ZovHelperMessage.h"

#include <gtest/gtest.h>

#include <limits>

using ZovHelper::DecodeFrame;
using ZovHelper::EncodeFrame;
using ZovHelper::FrameStatus;
using ZovHelper::Kind;
using ZovHelper::Value;

namespace {

// Uses the extreme values of both integer kinds and nests a dictionary and an empty array inside
// an array, so a lost sign, a narrowed number or a dropped empty container would break the
// comparison.
Value Sample()
{
    Value entry = Value::MakeDictionary();
    entry.Set("source", Value::String("/a"));
    entry.Set("dest", Value::String("/b"));
    Value v = Value::MakeDictionary();
    v.Set("command", Value::String("copy_batch"));
    v.Set("refnum", Value::Int64(std::numeric_limits<std::int64_t>::min()));
    v.Set("mode", Value::UInt64(std::numeric_limits<std::uint64_t>::max()));
    v.Set("recursive", Value::Bool(true));
    // 40.96f widened to double is not the same number as 40.96, so the check after decoding must
    // widen the same float to get an exact match.
    v.Set("percent", Value::Double(40.96f));
    v.Set("entries", Value::MakeArray({entry, Value::MakeArray()}));
    return v;
}

TEST(ZovHelperMessage, EveryKindSurvivesAFrame)
{
    const Value v = Sample();
    const std::string frame = EncodeFrame(v);
    Value out;
    std::size_t used = 0;
    ASSERT_EQ(DecodeFrame(frame, out, used), FrameStatus::eComplete);
    EXPECT_EQ(used, frame.size());
    EXPECT_EQ(out, v);
    EXPECT_EQ(out.GetDouble("percent"), static_cast<double>(40.96f));
    EXPECT_STREQ(out.GetArray("entries")->at(0).GetString("dest"), "/b");
}

// A getter of the wrong kind gives null, 0 or false and does not convert. As refnum and mode hold
// the extreme values, a conversion would hardly go unnoticed as zero.
TEST(ZovHelperMessage, AbsentOrOtherKindReadsAsNothing)
{
    const Value v = Sample();
    EXPECT_EQ(v.GetString("missing"), nullptr);
    EXPECT_EQ(v.GetString("refnum"), nullptr);
    EXPECT_EQ(v.GetInt64("mode"), 0); // a uint64 is not an int64
    EXPECT_EQ(v.GetUInt64("refnum"), 0u);
    EXPECT_FALSE(v.GetBool("command"));
    EXPECT_EQ(v.GetArray("command"), nullptr);
}

TEST(ZovHelperMessage, PartialFramesAskForMore)
{
    const std::string frame = EncodeFrame(Sample());
    // 0 and 3 bytes stop before the four-byte length is whole; size() - 1 has the length but lacks
    // the last byte of the body.
    for (std::size_t n : {std::size_t{0}, std::size_t{3}, frame.size() - 1}) {
        Value out;
        std::size_t used = 0;
        EXPECT_EQ(DecodeFrame(std::string_view(frame).substr(0, n), out, used),
                  FrameStatus::eNeedMore)
            << n;
    }
}

// Puts the body's length in front as four bytes, highest first: 300 bytes give 00 00 01 2c. The
// body itself is not checked, so it can hold what EncodeFrame would not produce.
std::string Framed(const std::string& body)
{
    std::string out;
    const auto n = static_cast<std::uint32_t>(body.size());
    out.push_back(static_cast<char>(n >> 24));
    out.push_back(static_cast<char>(n >> 16));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n));
    return out + body;
}

TEST(ZovHelperMessage, MalformedBodiesAreRefused)
{
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::string frame;
    };
    std::string deep;
    for (int i = 0; i < 40; ++i) {
        deep += "\x06\x00\x00\x00\x01"s;
    }
    // The s suffix keeps NUL bytes that a plain literal would lose when turned into a std::string.
    // A hex escape swallows every hex digit after it, so a letter such as a needs its own literal
    // or its own escape. The last case consists of the length alone and must be refused at once,
    // not answered with eNeedMore.
    const Case cases[] = {
        {"not a dictionary", Framed("\x01\0\0\0\0\0\0\0\x05"s)},
        {"unknown kind", Framed("\x09"s)},
        {"bool other than 0 or 1", Framed("\x07\0\0\0\x01\0\0\0\x01k\x03\x02"s)},
        {"string longer than the frame", Framed("\x07\0\0\0\x01\0\0\0\x01k\x05\0\0\0\x09"s
                                                "ab"s)},
        {"NUL inside a string", Framed("\x07\0\0\0\x01\0\0\0\x01k\x05\0\0\0\x02\x61\0"s)},
        {"duplicate key", Framed("\x07\0\0\0\x02\0\0\0\x01k\x03\x01\0\0\0\x01k\x03\x00"s)},
        {"huge element count", Framed("\x07\0\0\0\x01\0\0\0\x01k\x06\xff\xff\xff\xff"s)},
        {"bytes after the value", Framed("\x07\0\0\0\x00\x00"s)},
        {"nesting too deep", Framed("\x07\0\0\0\x01\0\0\0\x01k"s + deep)},
        {"frame longer than the limit", "\x7f\xff\xff\xff"s},
    };
    for (const Case& c : cases) {
        Value out;
        std::size_t used = 0;
        EXPECT_EQ(DecodeFrame(c.frame, out, used), FrameStatus::eMalformed) << c.what;
    }
}

// A dictionary body of `count` members "k<i>" holding false; `duplicateAt`
// names member i again as the last member when given.
std::string ManyKeys(std::uint32_t count, std::int64_t duplicateAt = -1)
{
    std::string body;
    // Writes the highest byte first, the same order as the length in Framed.
    auto putU32 = [&body](std::uint32_t n) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            body.push_back(static_cast<char>((n >> shift) & 0xff));
        }
    };
    // One member is the key's length, the key, the kind and one value byte: for "k0" that is 4 + 2
    // + 1 + 1 = 8 bytes.
    auto putMember = [&](std::uint32_t i) {
        const std::string key = "k" + std::to_string(i);
        putU32(static_cast<std::uint32_t>(key.size()));
        body += key;
        body.push_back(static_cast<char>(Kind::eBool));
        body.push_back(0);
    };
    body.push_back(static_cast<char>(Kind::eDictionary));
    putU32(count);
    // A repeated key takes the last place, so the count written above stays true: ManyKeys(8, 6)
    // writes k0 to k6 and then k6 again, eight members in all. Were the count wrong, the body
    // would be refused for that and not for the repeat.
    const std::uint32_t distinct = duplicateAt >= 0 ? count - 1 : count;
    for (std::uint32_t i = 0; i < distinct; ++i) {
        putMember(i);
    }
    if (duplicateAt >= 0) {
        putMember(static_cast<std::uint32_t>(duplicateAt));
    }
    return body;
}

// The repeated key is tried at the start, in the middle and next to its twin, in small and very
// large dictionaries, so a check that compared only neighbouring keys would fail here.
TEST(ZovHelperMessage, LargeDictionariesDecodeAndRefuseAnyRepeatedKey)
{
    struct Case {
        const char* what;
        std::string body;
        FrameStatus status;
    };
    const Case cases[] = {
        {"160,000 keys", ManyKeys(160000), FrameStatus::eComplete},
        {"first key repeated last", ManyKeys(160000, 0), FrameStatus::eMalformed},
        {"middle key repeated last", ManyKeys(160000, 80000), FrameStatus::eMalformed},
        {"two keys, the same", ManyKeys(2, 0), FrameStatus::eMalformed},
        {"one key", ManyKeys(1), FrameStatus::eComplete},
        {"eight keys, the last two the same", ManyKeys(8, 6), FrameStatus::eMalformed},
        {"eight keys, first and last the same", ManyKeys(8, 0), FrameStatus::eMalformed},
        {"nine keys, first and last the same", ManyKeys(9, 0), FrameStatus::eMalformed},
        {"eight distinct keys", ManyKeys(8), FrameStatus::eComplete},
    };
    for (const Case& c : cases) {
        Value out;
        std::size_t used = 0;
        EXPECT_EQ(DecodeFrame(Framed(c.body), out, used), c.status) << c.what;
        if (c.status == FrameStatus::eComplete) {
            // The expected size is told from the body's length: one key makes 5 + 8 = 13 bytes,
            // eight keys make 5 + 64 = 69, and only the 160,000-key body exceeds 1000. A new
            // complete case has to fit these limits or change them.
            EXPECT_EQ(out.AsDictionary()->size(),
                      c.body.size() > 1000 ? 160000u : (c.body.size() > 20 ? 8u : 1u))
                << c.what;
        }
    }
}

TEST(ZovHelperMessage, CountsAreBoundedByWhatTheBytesLeftCanHold)
{
    using namespace std::string_literals;
    // The smallest value is a bool (2 bytes), the smallest member one with an
    // empty key (6 bytes).
    auto bools = [](std::uint32_t count, std::uint32_t present) {
        std::string body = "\x07\0\0\0\x01\0\0\0\x01k\x06"s;
        for (int shift = 24; shift >= 0; shift -= 8) {
            body.push_back(static_cast<char>((count >> shift) & 0xff));
        }
        // count is what the body claims and present is what it holds; the two are separate so that
        // a case can claim more than is there.
        for (std::uint32_t i = 0; i < present; ++i) {
            body += "\x03\x01"s;
        }
        return body;
    };
    auto members = [](std::uint32_t count, std::uint32_t present) {
        std::string body = "\x07"s;
        for (int shift = 24; shift >= 0; shift -= 8) {
            body.push_back(static_cast<char>((count >> shift) & 0xff));
        }
        for (std::uint32_t i = 0; i < present; ++i) {
            body += "\0\0\0\0\x03\x01"s; // the empty key, so only one fits
        }
        return body;
    };
    // Arrays nested as deep as allowed, each claiming all that is left.
    std::string claims = "\x07\0\0\0\x01\0\0\0\x01k"s;
    for (int i = 0; i < ZovHelper::kMaxDepth - 1; ++i) {
        // Each array claims 0x00080000 = 524,288 elements. At two bytes for the smallest value
        // that is exactly the 1 MiB of filler appended below, so no single count is too large for
        // the bytes left; only together do they claim far more than there is.
        claims += "\x06\x00\x08\x00\x00"s;
    }
    claims += std::string(1 << 20, '\x03');
    struct Case {
        const char* what;
        std::string body;
        FrameStatus status;
    };
    const Case cases[] = {
        {"array: every claimed element there", bools(3, 3), FrameStatus::eComplete},
        {"array: one more than the bytes hold", bools(4, 3), FrameStatus::eMalformed},
        {"array: 2^32-1 claimed", bools(0xffffffffu, 3), FrameStatus::eMalformed},
        {"dictionary: the one member there", members(1, 1), FrameStatus::eComplete},
        {"dictionary: one more than the bytes hold", members(2, 1), FrameStatus::eMalformed},
        {"arrays each claiming the rest", claims, FrameStatus::eMalformed},
    };
    for (const Case& c : cases) {
        Value out;
        std::size_t used = 0;
        EXPECT_EQ(DecodeFrame(Framed(c.body), out, used), c.status) << c.what;
    }
}

// The progress frame rewritten in place must stay byte for byte the frame
// of the same dictionary, for every percentage it is given in turn.
TEST(ZovHelperMessage, ProgressFrameIsTheEncodedDictionary)
{
    for (const std::int64_t refnum :
         {std::int64_t{0}, std::int64_t{42}, std::numeric_limits<std::int64_t>::min()}) {
        // One frame object is used for all percentages, so bytes left over from an earlier value
        // would show up in a later comparison.
        ZovHelper::ProgressFrame frame(refnum);
        // -0.0 follows 0.0 on purpose: the two compare equal as doubles, but their encoded bytes
        // differ in the sign bit.
        for (const double percent : {-1.0, static_cast<double>(40.96f), 100.0, 0.0, -0.0, 1e-300}) {
            Value expected = Value::MakeDictionary();
            expected.Set("refnum", Value::Int64(refnum));
            expected.Set("percent", Value::Double(percent));
            EXPECT_EQ(frame.With(percent), EncodeFrame(expected)) << refnum << " " << percent;
        }
    }
}

TEST(ZovHelperMessage, TwoFramesInOneBuffer)
{
    Value a = Value::MakeDictionary();
    a.Set("code", Value::Int64(-1));
    Value b = Value::MakeDictionary();
    b.Set("message", Value::String("Unknown command"));
    const std::string both = EncodeFrame(a) + EncodeFrame(b);
    Value out;
    std::size_t used = 0;
    ASSERT_EQ(DecodeFrame(both, out, used), FrameStatus::eComplete);
    EXPECT_EQ(out, a);
    // used still holds the size of the first frame when substr is evaluated; DecodeFrame
    // overwrites it only afterwards, with the size of the second.
    ASSERT_EQ(DecodeFrame(std::string_view(both).substr(used), out, used), FrameStatus::eComplete);
    EXPECT_EQ(out, b);
    EXPECT_TRUE(out.Is(Kind::eDictionary));
}

} // namespace
