/*
 * Checks that the fingerprint of a JSON value depends on what the value says and not on where its
 * texts are stored. Of() parses a text and fingerprints the whole document; the other tests feed
 * words and texts in directly. The fingerprint is stricter than operator==: 1 and 1.0, or the same
 * members in another order, compare equal as values but must differ here.
 */
#include "foundation/json/ZovJsonFingerprint.h"
#include "foundation/json/ZovJsonDocument.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// Uses EXPECT rather than ASSERT because an ASSERT returns from the function without a value,
// which one that has a result cannot do.
ZovJsonFingerprint::Value Of(const char* json)
{
    ZovJsonDocument document;
    document.Parse(json);
    EXPECT_FALSE(document.HasParseError()) << json;
    ZovJsonFingerprint print;
    EXPECT_TRUE(print.AddJson(document));
    return print.Result();
}

TEST(ZovJsonFingerprint, EqualValuesAgreeWhereverTheirTextsAreKept)
{
    // Texts of every length around the inline limit and the block sizes,
    // parsed twice and copied once: inline, pooled and referenced texts.
    for (size_t length = 0; length < 40; ++length) {
        const std::string text(length, 'x');
        const std::string json = R"({"k":")" + text + R"(","n":[1,2.5,-3,null,true]})";
        ZovJsonDocument document;
        document.Parse(json.c_str());
        ZovJsonDocument copy;
        copy.CopyFrom(document, copy.GetAllocator());
        // Three routes must agree: the parsed document, its copy in another pool, and a fresh
        // parse in Of().
        ZovJsonFingerprint a;
        ZovJsonFingerprint b;
        ASSERT_TRUE(a.AddJson(document));
        ASSERT_TRUE(b.AddJson(copy));
        EXPECT_EQ(a.Result(), b.Result()) << length;
        EXPECT_EQ(a.Result(), Of(json.c_str())) << length;
    }
}

TEST(ZovJsonFingerprint, ValuesThatReadDifferentlyDiffer)
{
    // Each pair differs in one respect: number kind, type, nesting, where one text ends and the
    // next begins, member order, or a single byte near the end of a longer text.
    const char* const pairs[][2] = {
        {"1", "1.0"},
        {"1", R"("1")"},
        {"1", "true"},
        {"0", "null"},
        {"false", "null"},
        {R"("")", "null"},
        {"[]", "{}"},
        {"[]", "[null]"},
        {R"(["ab"])", R"(["a","b"])"},
        {R"(["a",""])", R"(["","a"])"},
        {R"({"a":1,"b":2})", R"({"b":2,"a":1})"},
        {R"({"a":{"b":1}})", R"({"a":{"b":2}})"},
        {R"({"ab":1})", R"({"a":1})"},
        {R"("a")", R"("a\u0000")"},
        {R"("abc")", R"("abd")"},
        {R"("abcdefg")", R"("abcdefh")"},
        {R"("abcdefgh")", R"("abcdefgi")"},
        {R"("abcdefghijklmnopq")", R"("abcdefghijklmnopr")"},
        {R"("abcdefghijklmnopqrstuvwx")", R"("abcdefghijklmnopqrstuvwy")"},
        {R"("xbcdefghijklmnopqrstuvwx")", R"("abcdefghijklmnopqrstuvwx")"},
        {"18446744073709551615", "-1"},
        {"[[1],2]", "[1,[2]]"},
    };
    for (const auto& [left, right] : pairs)
        EXPECT_NE(Of(left), Of(right)) << left << " / " << right;
}

TEST(ZovJsonFingerprint, EveryByteOfAShortOrLongTextCounts)
{
    for (size_t length = 1; length < 40; ++length) {
        const std::string text(length, 'a');
        ZovJsonFingerprint base;
        base.AddText(text);
        // Changes one position at a time, so a byte skipped at the tail or counted only in part
        // would show at its length and index.
        for (size_t at = 0; at < length; ++at) {
            std::string changed = text;
            changed[at] = 'b';
            ZovJsonFingerprint other;
            other.AddText(changed);
            EXPECT_NE(base.Result(), other.Result()) << length << " at " << at;
        }
        ZovJsonFingerprint longer;
        // An added zero byte must count too, or a text padded with zeros could not be told from a
        // shorter one.
        longer.AddText(text + '\0');
        EXPECT_NE(base.Result(), longer.Result()) << length;
    }
}

TEST(ZovJsonFingerprint, WordsAndTextsCountInOrder)
{
    // The same word and text in the other order, then the same order with another word; neither
    // may meet a, and nor may an empty fingerprint.
    ZovJsonFingerprint a;
    a.AddWord(1);
    a.AddText("x");
    ZovJsonFingerprint b;
    b.AddText("x");
    b.AddWord(1);
    ZovJsonFingerprint c;
    c.AddWord(2);
    c.AddText("x");
    EXPECT_NE(a.Result(), b.Result());
    EXPECT_NE(a.Result(), c.Result());
    EXPECT_NE(ZovJsonFingerprint().Result(), a.Result());
}

} // namespace
