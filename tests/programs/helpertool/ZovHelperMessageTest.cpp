#include "ZovHelperMessage.h"

#include <gtest/gtest.h>

#include <limits>

using ZovHelper::DecodeFrame;
using ZovHelper::EncodeFrame;
using ZovHelper::FrameStatus;
using ZovHelper::Kind;
using ZovHelper::Value;

namespace {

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
    for (std::size_t n : {std::size_t{0}, std::size_t{3}, frame.size() - 1}) {
        Value out;
        std::size_t used = 0;
        EXPECT_EQ(DecodeFrame(std::string_view(frame).substr(0, n), out, used),
                  FrameStatus::eNeedMore)
            << n;
    }
}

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
    ASSERT_EQ(DecodeFrame(std::string_view(both).substr(used), out, used), FrameStatus::eComplete);
    EXPECT_EQ(out, b);
    EXPECT_TRUE(out.Is(Kind::eDictionary));
}

} // namespace
