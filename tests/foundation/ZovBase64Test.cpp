/*
 * Checks Base64 text against known pairs in both directions, where decoding stops early, and a
 * long round trip.
 */
#include "foundation/ZovBase64.h"

#include <gtest/gtest.h>

#include <string>

namespace {
std::string Decoded(std::string_view text)
{
    auto block = Base64Decode(text);
    // Built from pointer and size, so zero bytes in the decoded data are kept.
    return std::string(reinterpret_cast<const char*>(block->Data()), block->Size());
}
} // namespace

TEST(Base64, EncodesWithPadding)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},         {"f", "Zg=="},       {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Base64Encode(c.in.data(), c.in.size()), c.out) << c.in;
        EXPECT_EQ(Decoded(c.out), c.in) << c.out;
    }
}

TEST(Base64, DecodeStopsAtPaddingLineBreakOrForeignCharacter)
{
    EXPECT_EQ(Decoded("Zm9v=Zm9v"), "foo");
    EXPECT_EQ(Decoded("Zm9v\nZm9v"), "foo");
    EXPECT_EQ(Decoded("Zm9vY"), "foo"); // a single leftover character gives nothing
    EXPECT_EQ(Decoded("Zm9vYg"), "foob");
    // Two characters carry 12 bits, enough for one whole byte; what follows the foreign character
    // is ignored.
    EXPECT_EQ(Decoded("Zm*9v"), "f"); // "Zm" is a final group of two
    EXPECT_EQ(Decoded(""), "");
}

TEST(Base64, LongInputCrossesStreamChunks)
{
    std::string in;
    // 7 is odd, so the low byte of i * 7 runs through all 256 values before repeating.
    for (int i = 0; i < 10000; ++i)
        in += static_cast<char>(i * 7);
    const std::string text = Base64Encode(in.data(), in.size());
    // Each started group of three bytes gives four characters: 10000 bytes make 3334 groups and
    // 13336 characters.
    EXPECT_EQ(text.size(), (in.size() + 2) / 3 * 4);
    EXPECT_EQ(Decoded(text), in);
}
