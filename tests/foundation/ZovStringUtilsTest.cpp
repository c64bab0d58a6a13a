/*
 * Pins down the string helpers by pairs of input and expected result: searching, trimming,
 * masking, UTF-8 repair, splitting, number conversion and version handling. The larger groups are
 * tables: a struct describes one case, a parameterised fixture carries it, a TEST_P body runs it,
 * and the instantiation lists the rows, so a new case is usually one more row. The UTF-8 table
 * feeds three bodies, which run its rows alone, amid long ASCII text and amid mixed text. The
 * tests share no state and can run in any order.
 */
#include "foundation/ZovStringUtils.h"

#include <boost/tokenizer.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zsu = ZovStringUtils;
using Strings = std::vector<std::string>;

// ---------------------------------------------------------------- tests

TEST(ZovStringUtils, PrefixAndSuffixTestsRejectEmptyAndOverlongArguments)
{
    EXPECT_TRUE(zsu::StartsWith("abc", "ab"));
    EXPECT_FALSE(zsu::StartsWith("abc", ""));
    EXPECT_FALSE(zsu::StartsWith("ab", "abc"));
    // The limit of 2 compares only "ab" of the prefix, so its differing third character does not
    // matter.
    EXPECT_TRUE(zsu::StartsWith("abc", "abx", 2));
    EXPECT_TRUE(zsu::EndsWith("abc", "bc"));
    EXPECT_FALSE(zsu::EndsWith("abc", ""));
    EXPECT_FALSE(zsu::EndsWith("bc", "abc"));
    EXPECT_TRUE(zsu::StartsWithChar("abc", 'a'));
    EXPECT_FALSE(zsu::StartsWithChar("", 'a'));
    EXPECT_TRUE(zsu::EndsWithChar("abc", 'c'));
    // An empty string has no last character; taking its terminator for one would make this true.
    EXPECT_FALSE(zsu::EndsWithChar("", '\0'));
    // Unlike the prefix and suffix tests, Contains accepts an empty text.
    EXPECT_TRUE(zsu::Contains("abc", ""));
    EXPECT_FALSE(zsu::Contains("abc", "d"));
    for (char c : std::string("\t\n\v\f\r "))
        EXPECT_TRUE(zsu::IsAsciiSpace(c));
    // A control character too, but none of the six that count as white space.
    EXPECT_FALSE(zsu::IsAsciiSpace('\x1c'));
}

// ---------------------------------------------------------------- changes

TEST(ZovStringUtils, TrimUsesTheGivenSetOrWhiteSpace)
{
    std::string s = " \t x y \n";
    zsu::Trim(s);
    EXPECT_EQ(s, "x y");
    s = "--x-";
    zsu::TrimLeft(s, "-");
    EXPECT_EQ(s, "x-");
    s = "--x-+";
    // The second argument is a set of characters, not a text: '+' and then '-' are cut one by one,
    // although "+-" does not occur in this order. The left end stays as it is.
    zsu::TrimRight(s, "+-");
    EXPECT_EQ(s, "--x");
}

TEST(ZovStringUtils, ReplaceNeverSearchesInsertedText)
{
    std::string s = "aaa";
    // Each of the 3 original characters becomes two, giving 6. Searching the inserted text as well
    // would find a new "a" every time and never end.
    zsu::ReplaceAll(s, "a", "aa");
    EXPECT_EQ(s, "aaaaaa");
    s = "abab";
    // An empty search text would match at every position, so it has to leave the string alone.
    zsu::ReplaceAll(s, "", "x");
    EXPECT_EQ(s, "abab");

    s = "abab";
    EXPECT_TRUE(zsu::ReplaceFirst(s, "b", "c"));
    EXPECT_EQ(s, "acab");
    // The text looked for is longer than the string, which must count as not found.
    EXPECT_FALSE(zsu::ReplaceFirst(s, "acabx", "c"));
    EXPECT_FALSE(zsu::ReplaceFirst(s, "z", "c"));
}

TEST(ZovStringUtils, CaseChanges)
{
    // The last byte lies outside ASCII. It has to pass unchanged, or case changes would damage
    // UTF-8 sequences.
    std::string s = "aB1\xC3";
    zsu::ToUpper(s);
    EXPECT_EQ(s, "AB1\xC3");
    EXPECT_EQ(zsu::ToLowerCopy("AbC"), "abc");
    EXPECT_EQ(zsu::ToLowerAsciiCopy("A-Z\xC4"), "a-z\xC4");
}

TEST(ZovStringUtils, NormalizeForSearch)
{
    // Letters are lowered, and a run of other characters than letters and digits becomes one
    // space, with none left at either end: "--" gives a single space and the outer blanks vanish.
    EXPECT_EQ(zsu::NormalizeForSearch("  Foo--Bar 2 "), "foo bar 2");
    EXPECT_EQ(zsu::NormalizeForSearch("--!!"), "");
    // Both bytes of the accented letter fall into one run, hence one space and not two.
    EXPECT_EQ(zsu::NormalizeForSearch("A\xC3\xA9z"), "a z");
}

namespace {
struct MaskCase {
    const char* in;
    const char* out;
};
} // namespace

class MaskEmailTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskEmailTest, Masks)
{
    EXPECT_EQ(zsu::MaskEmail(GetParam().in), GetParam().out);
}

// The first character and all from the first '@' on are kept, with three asterisks between them
// whatever the length, so the length is not given away. In "a@b@c" the first '@' decides; the last
// would give "a***@c". A text without '@' is masked as a name. A first character outside ASCII is
// dropped, as its first byte alone would be broken UTF-8.
INSTANTIATE_TEST_SUITE_P(ZovStringUtils, MaskEmailTest,
                         ::testing::Values(MaskCase{"", ""},
                                           MaskCase{"john@example.com", "j***@example.com"},
                                           MaskCase{"john", "j***"},
                                           MaskCase{"@example.com", "***@example.com"},
                                           MaskCase{"\xC3\xA9mile@x.org", "***@x.org"},
                                           MaskCase{"a@b@c", "a***@b@c"}));

namespace {
struct Utf8Case {
    std::string in;
    std::string out;
    // Counts bytes, not sequences: the cut-off F0 9F 8E is one broken sequence but counts 3.
    size_t replaced;
};
} // namespace

class SanitizeUtf8Test : public ::testing::TestWithParam<Utf8Case> {};

// One replacement byte is written for each bad byte, which is why the repair can work in place and
// the size cannot change.
TEST_P(SanitizeUtf8Test, RepairsInPlaceKeepingTheLength)
{
    std::string data = GetParam().in;
    EXPECT_EQ(zsu::SanitizeUtf8(data.data(), data.size(), '?'), GetParam().replaced);
    EXPECT_EQ(data, GetParam().out);
}

// When a sequence breaks off, its lead byte and the continuation bytes accepted so far are
// replaced, and the byte that broke it is read afresh. In E2 82 41 the first two bytes become '?',
// while 41 stays as 'A'.
INSTANTIATE_TEST_SUITE_P(
    ZovStringUtils, SanitizeUtf8Test,
    ::testing::Values(
        Utf8Case{"plain ascii", "plain ascii", 0},
        Utf8Case{"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", 0},
        Utf8Case{"\xE2\x82\x41", "??A", 2},         // broken three-byte sequence
        Utf8Case{"\x80\xC0\xC1\xF5\xFF", "?????", 5}, // bytes that cannot start a sequence
        Utf8Case{"a\xC3", "a?", 1},                  // cut off by the end of the data
        Utf8Case{"\xF0\x9F\x8E", "???", 3},
        Utf8Case{"\xE0\x9F\x80", "???", 3},  // overlong: E0 needs A0..BF next
        Utf8Case{"\xED\xA0\x80", "???", 3},  // surrogate: ED needs 80..9F next
        Utf8Case{"\xF0\x8F\x80\x80", "????", 4}, // overlong: F0 needs 90..BF next
        Utf8Case{"\xF4\x90\x80\x80", "????", 4}, // above U+10FFFF
        Utf8Case{"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", 0},
        Utf8Case{"\xC3\xC3\xA9", "?\xC3\xA9", 1})); // walk resumes at the breaking byte

// ASCII runs are skipped many bytes at a time: every case above still comes
// out the same wherever it lies among them, before, across and after the
// boundaries of the 8- and 32-byte steps.
TEST_P(SanitizeUtf8Test, RepairsTheSameAmongLongAsciiRuns)
{
    const Utf8Case& c = GetParam();
    // The 41 lengths put the case at every offset within a 32-byte step and beyond its first edge;
    // the tails sit just below, at and above 8 and 32 bytes.
    for (size_t before = 0; before <= 40; ++before) {
        for (size_t after : {0, 1, 7, 8, 9, 31, 32, 33}) {
            const std::string head(before, 'h');
            const std::string tail(after, 't');
            std::string data = head + c.in + tail;
            EXPECT_EQ(zsu::IsValidUtf8(data), c.replaced == 0) << before << "+" << after;
            EXPECT_EQ(zsu::SanitizeUtf8(data.data(), data.size(), '?'), c.replaced)
                << before << "+" << after;
            EXPECT_EQ(data, head + c.out + tail) << before << "+" << after;
            // RepairUtf8 writes a different replacement than '?', so the table's output does not
            // apply to it. Only whether the text changes is checked here.
            if (c.replaced == 0)
                EXPECT_EQ(zsu::RepairUtf8(head + c.in + tail), head + c.in + tail);
            else
                EXPECT_NE(zsu::RepairUtf8(head + c.in + tail), head + c.in + tail);
        }
    }
}

// Long valid text is checked many bytes at a time: every case still comes out
// the same amid text of mixed one- to four-byte characters, wherever it
// falls against the edges of 16-, 32- and 64-byte steps.
TEST_P(SanitizeUtf8Test, RepairsTheSameAmongLongMixedText)
{
    const Utf8Case& c = GetParam();
    // One character of each length, 1 + 2 + 3 + 4 = 10 bytes. Twenty copies make the 200 bytes
    // below, enough for every index up to 140.
    const std::string characters = "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E";
    std::string mixed;
    while (mixed.size() < 200)
        mixed += characters;
    for (size_t before = 0; before <= 140; ++before) {
        // Cut at a character's start: only the case itself may be broken.
        size_t cut = before;
        // Continuation bytes have the form 10xxxxxx. Stepping back over them finds the start of
        // the character: for a cut at 9, bytes 9, 8 and 7 are passed and the cut lands on the F0
        // at 6.
        while (cut > 0 && (static_cast<unsigned char>(mixed[cut]) & 0xC0) == 0x80)
            --cut;
        const std::string head = mixed.substr(0, cut);
        // 70 is a multiple of the 10-byte pattern, so the tail ends with a whole character.
        const std::string tail = mixed.substr(0, 70);
        std::string data = head + c.in + tail;
        EXPECT_EQ(zsu::IsValidUtf8(data), c.replaced == 0) << before;
        EXPECT_EQ(zsu::SanitizeUtf8(data.data(), data.size(), '?'), c.replaced) << before;
        EXPECT_EQ(data, head + c.out + tail) << before;
    }
}

TEST(ZovStringUtils, SanitizeUtf8OfNothingReplacesNothing)
{
    // A null pointer wins over the length given with it: nothing is read.
    EXPECT_EQ(zsu::SanitizeUtf8(nullptr, 4, '?'), 0u);
    char one = 'x';
    EXPECT_EQ(zsu::SanitizeUtf8(&one, 0, '?'), 0u);
}

// ---------------------------------------------------------------- splitting

namespace {
struct SplitCase {
    const char* in;
    char delimiter;
    bool dropEmpty;
    Strings out;
};
} // namespace

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, Pieces)
{
    const SplitCase& c = GetParam();
    Strings out;
    zsu::Split(c.in, out, c.delimiter, c.dropEmpty);
    EXPECT_EQ(out, c.out);
}

// Dropping empty pieces only merges neighbouring delimiters; an empty piece at either end
// survives. So "/a//b/" loses its middle piece but keeps the outer two, and ",," becomes one
// delimiter between two empty pieces. An empty input gives one empty piece in both modes.
INSTANTIATE_TEST_SUITE_P(ZovStringUtils, SplitTest,
                         ::testing::Values(SplitCase{"/a//b/", '/', true, {"", "a", "b", ""}},
                                           SplitCase{"/a//b/", '/', false, {"", "a", "", "b", ""}},
                                           SplitCase{"abc", ',', false, {"abc"}},
                                           SplitCase{"", ',', false, {""}},
                                           SplitCase{"", ',', true, {""}},
                                           SplitCase{",,", ',', true, {"", ""}},
                                           SplitCase{"1.2.3", '.', false, {"1", "2", "3"}}));

TEST(ZovStringUtils, SplitAppendsAndTheSetFormInsertsTheSamePieces)
{
    // Filled beforehand to show that Split adds to the list without clearing it.
    Strings out = {"x"};
    zsu::Split("a,b", out, ',');
    EXPECT_EQ(out, (Strings{"x", "a", "b"}));
    std::set<std::string> set;
    // The pieces are b, a and b again; the set keeps one of the two.
    zsu::Split("b,a,,b", set, ',', true);
    EXPECT_EQ(set, (std::set<std::string>{"a", "b"}));
}

namespace {
struct EscapedCase {
    const char* in;
    const char* separators;
    // Null or empty selects the plain split, where a backslash is an ordinary character. Any quote
    // character given switches to the escaped-list rules, where backslashes and quotes are
    // consumed.
    const char* quotes;
    // Means different things in the two modes. The plain split merges neighbouring separators, so
    // the leading empty piece of ",a,,b" stays; the quoted one removes empty pieces wherever they
    // are, so "a,,b," gives just a and b.
    bool dropEmpty;
    Strings out;
};
} // namespace

class SplitEscapedTest : public ::testing::TestWithParam<EscapedCase> {};

TEST_P(SplitEscapedTest, Pieces)
{
    const EscapedCase& c = GetParam();
    Strings out;
    zsu::SplitEscaped(c.in, out, c.separators, c.quotes, c.dropEmpty);
    EXPECT_EQ(out, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    ZovStringUtils, SplitEscapedTest,
    ::testing::Values(
        // Without quotes: a plain split at any of the separators.
        EscapedCase{"a,b;c", ",;", nullptr, false, {"a", "b", "c"}},
        EscapedCase{",a,,b", ",", "", true, {"", "a", "b"}},
        EscapedCase{"a\\,b", ",", nullptr, false, {"a\\", "b"}},
        // With quotes: the escaped-list rules.
        EscapedCase{"a,\"b,c\",d", ",", "\"", false, {"a", "b,c", "d"}},
        EscapedCase{"a\\,b,c", ",", "\"", false, {"a,b", "c"}},
        EscapedCase{"line\\nnext", ",", "\"", false, {"line\nnext"}},
        EscapedCase{"q\\\"x\\\\", ",", "\"", false, {"q\"x\\"}},
        EscapedCase{"a,,b,", ",", "'", false, {"a", "", "b", ""}},
        EscapedCase{"a,,b,", ",", "'", true, {"a", "b"}},
        EscapedCase{"'x y' z", " ", "'", false, {"x y", "z"}}));

TEST(ZovStringUtils, SplitEscapedPassesTheTokenizerErrorOn)
{
    Strings out;
    try {
        zsu::SplitEscaped("abc\\", out, ",", "\"");
        // Reached only if nothing was thrown; without it a missing error would pass unnoticed.
        FAIL() << "no error for a trailing escape";
    } catch (const boost::escaped_list_error& e) {
        EXPECT_STREQ(e.what(), "cannot end with escape");
    }
    try {
        // A backslash may stand only before n, a quote, a separator or another backslash, and 'q'
        // is none of these.
        zsu::SplitEscaped("a\\qb", out, ",", "\"");
        FAIL() << "no error for an unknown escape";
    } catch (const boost::escaped_list_error& e) {
        EXPECT_STREQ(e.what(), "unknown escape sequence");
    }
}

TEST(ZovStringUtils, SplitLinesKeepsEmptyPieces)
{
    Strings out;
    // Carriage return and line feed each end a piece, so "\r\n" leaves an empty piece between "a"
    // and "b", just as "\n\n" does between "b" and "c".
    zsu::SplitLines("a\r\nb\n\nc", out);
    EXPECT_EQ(out, (Strings{"a", "", "b", "", "c"}));
}

TEST(ZovStringUtils, Join)
{
    EXPECT_EQ(zsu::Join(Strings{"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(zsu::Join(Strings{}, ","), "");
    // A set is joined in its sorted order, not in the order written here.
    EXPECT_EQ(zsu::Join(std::set<std::string>{"b", "a"}, "/"), "a/b");
}

TEST(ZovStringUtils, GetStringBetween)
{
    // The piece runs from the first start marker to the last end marker, so the inner ']' belongs
    // to it.
    EXPECT_EQ(zsu::GetStringBetween("x[a]b]y", "[", "]"), "a]b");
    // With a marker missing the whole text comes back, so a caller cannot tell this from a match
    // by the result alone.
    EXPECT_EQ(zsu::GetStringBetween("x[a", "[", "]"), "x[a");   // no end marker
    EXPECT_EQ(zsu::GetStringBetween("xa]", "[", "]"), "xa]");   // no start marker
    // An end marker that lies before the start marker does not count as missing: the rest of the
    // text after the start is returned.
    EXPECT_EQ(zsu::GetStringBetween("]x[ab", "[", "]"), "ab");  // end before start
    // An empty start marker stands for the beginning of the text, an empty end marker for its end.
    EXPECT_EQ(zsu::GetStringBetween("abc", "", "c"), "ab");
    EXPECT_EQ(zsu::GetStringBetween("abc", "a", ""), "bc");
}

TEST(ZovStringUtils, SplitNameVersion)
{
    using Pair = std::pair<std::string, std::string>;
    // The version is split off only if it follows an underscore and has at least four numeric
    // parts. Otherwise the whole text is the name and the version stays empty, as with the three
    // parts of "name_1.2.3", the hyphen, or a version without a name.
    EXPECT_EQ(zsu::SplitNameVersion("name_1.2.3.45"), Pair("name", "1.2.3.45"));
    EXPECT_EQ(zsu::SplitNameVersion("a_b_1.2.3.4.5"), Pair("a_b", "1.2.3.4.5"));
    EXPECT_EQ(zsu::SplitNameVersion("name_1.2.3"), Pair("name_1.2.3", ""));
    EXPECT_EQ(zsu::SplitNameVersion("name-1.2.3.4"), Pair("name-1.2.3.4", ""));
    EXPECT_EQ(zsu::SplitNameVersion("1.2.3.4"), Pair("1.2.3.4", ""));
    EXPECT_EQ(zsu::SplitNameVersion("name"), Pair("name", ""));
}

// ---------------------------------------------------------------- numbers

TEST(ZovStringUtils, NumbersAndCodes)
{
    // Leading blanks are skipped and reading stops at the first character that is no digit.
    // Without digits the result is 0, the same as for a real zero.
    EXPECT_EQ(zsu::ToInt64("  -42abc"), -42);
    EXPECT_EQ(zsu::ToInt64("x1"), 0);
    // The cast gives the null pointer a definite type for the choice of overload.
    EXPECT_EQ(zsu::ToInt64(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(zsu::HexToUInt("0x1F"), 0x1Fu);
    EXPECT_EQ(zsu::HexToUInt("ff"), 0xFFu);
    EXPECT_EQ(zsu::HexToUInt("zz"), 0u);
    EXPECT_EQ(zsu::ToHexString(255), "0xff");
    // Converting -1 to 32 unsigned bits sets them all, which makes eight digits.
    EXPECT_EQ(zsu::ToHexString(static_cast<uint32_t>(-1)), "0xffffffff");
    // Only the digits are in upper case; the prefix keeps its small x.
    EXPECT_EQ(zsu::ToHexStringUpper(0xabcu), "0xABC");
    EXPECT_STREQ(zsu::BoolToYesNo(true), "yes");
    EXPECT_STREQ(zsu::BoolToYesNo(false), "no");
    EXPECT_EQ(zsu::ToStringVector({1, 2}, [](uint32_t v) { return std::to_string(v * 2); }),
              (Strings{"2", "4"}));
    // An empty function gives an empty list instead of being called for the values.
    EXPECT_TRUE(zsu::ToStringVector({1, 2}, nullptr).empty());

    // The highest byte comes first, 0x61 being 'a'; the third argument turns the order round.
    EXPECT_EQ(FourCCToString(0x61626364u), "abcd");
    EXPECT_EQ(FourCCToString(0x61626364u, false, true), "dcba");
    EXPECT_EQ(FourCCToString(0x61000062u, true), "a  b");
    // Without the second argument zero bytes stay in the text instead of becoming spaces. The
    // expected string needs its length of 4 spelled out, as a plain literal would end at the first
    // zero.
    EXPECT_EQ(FourCCToString(0x61000062u), std::string("a\0\0b", 4));
    EXPECT_EQ(MakeReleaseName("app", "1.2.3"), "app@1.2.3.mac");
}

// ---------------------------------------------------------------- versions

namespace {
struct ParseCase {
    const char* in;
    // Decides more than where build and tag go: without outputs they stay in the returned text.
    bool withOutputs;
    const char* out;
    int64_t build; // -1: output left untouched
    const char* tag;
};
} // namespace

class ParseVersionTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseVersionTest, Normalises)
{
    const ParseCase& c = GetParam();
    if (!c.withOutputs) {
        EXPECT_EQ(zsu::ParseVersion(c.in), c.out);
        return;
    }
    // Start values that no row expects as a parsed result, so an output that was left alone can be
    // told from one that was written.
    int64_t build = -1;
    std::string tag = "untouched";
    EXPECT_EQ(zsu::ParseVersion(c.in, &build, &tag), c.out);
    EXPECT_EQ(build, c.build);
    EXPECT_EQ(tag, c.tag);
}

INSTANTIATE_TEST_SUITE_P(
    ZovStringUtils, ParseVersionTest,
    ::testing::Values(ParseCase{"1.2.3.45-beta", true, "1.2.3", 45, "beta"},
                      ParseCase{"1.2.3.45-beta", false, "1.2.3.45.beta", 0, ""},
                      ParseCase{"01.2.03", false, "1.2.3", 0, ""},
                      ParseCase{"1.2.3", true, "1.2.3", -1, "untouched"},
                      ParseCase{"1.2.3.4.rc1", true, "1.2.3", 4, "rc1"},
                      ParseCase{"1.2.3.4.rc1", false, "1.2.3.4.rc1", 0, ""},
                      ParseCase{"1.2.3.4", false, "1.2.3.4", 0, ""},
                      ParseCase{"1.x.3", false, "1.0.3", 0, ""},
                      ParseCase{"1.2", false, "", 0, ""},
                      ParseCase{"", false, "", 0, ""},
                      ParseCase{"1.2.3.4.5.6", false, "", 0, ""},
                      // A part too large for a number is malformed, not wrapped.
                      ParseCase{"1.99999999999.3", false, "", 0, ""},
                      ParseCase{"1.2.2147483648", false, "", 0, ""},
                      ParseCase{"1.2.2147483647", false, "1.2.2147483647", 0, ""}));

TEST(ZovStringUtils, MakeSortableVersion)
{
    // Version numbers are padded to four digits and the build to six, so that comparing the texts
    // gives the order of the numbers.
    EXPECT_EQ(zsu::MakeSortableVersion("1.2.3", 45, std::string("beta")),
              "0001.0002.0003.000045.beta");
    EXPECT_EQ(zsu::MakeSortableVersion("2"), "0002.0000.0000.000000");
    // A fourth part in the text is the build and gets six digits, not four.
    EXPECT_EQ(zsu::MakeSortableVersion("1.2.3.7"), "0001.0002.0003.000007");
    // A tag that is present but empty still adds its dot; an absent one, as above, adds nothing.
    EXPECT_EQ(zsu::MakeSortableVersion("1.2.3", {}, std::string()), "0001.0002.0003.000000.");
    // Build and tag found in the text win over the arguments 9 and "t".
    EXPECT_EQ(zsu::MakeSortableVersion("1.2.3.4.x", 9, std::string("t")),
              "0001.0002.0003.000004.x");
    // Unpadded, "1.10.0" would sort before "1.9.0" because '1' is less than '9'; padded, 0009
    // comes before 0010.
    EXPECT_LT(zsu::MakeSortableVersion("1.9.0"), zsu::MakeSortableVersion("1.10.0"));
}

TEST(ZovStringUtils, JoinAndPadVersion)
{
    // Parts are joined as they stand: "02" keeps its zero, unlike in ParseVersion.
    EXPECT_EQ(zsu::JoinVersion({"1", "02", "3"}, 45, std::string("beta")), "1.02.3.45.beta");
    EXPECT_EQ(zsu::JoinVersion({"1", "2"}), "1.2");
    EXPECT_EQ(zsu::PadVersion("1", 3), "1.0.0");
    // Padding only adds parts; a version longer than asked for is not cut.
    EXPECT_EQ(zsu::PadVersion("1.2.3.4", 3), "1.2.3.4");
}

namespace {
struct ValidCase {
    const char* in;
    bool valid;
};
} // namespace

class IsValidVersionTest : public ::testing::TestWithParam<ValidCase> {};

TEST_P(IsValidVersionTest, Checks)
{
    EXPECT_EQ(zsu::IsValidVersion(GetParam().in), GetParam().valid) << GetParam().in;
}

// Every part has to be made of digits alone and fit a signed 32-bit number; one part is enough.
// The limit is on the value, not on the number of digits: "0002147483647" is valid despite its 13
// digits, while 2147483648 is one too many.
INSTANTIATE_TEST_SUITE_P(ZovStringUtils, IsValidVersionTest,
                         ::testing::Values(ValidCase{"5", true}, ValidCase{"1.2.3", true},
                                           ValidCase{"0002147483647", true},
                                           ValidCase{"2147483648", false},
                                           ValidCase{"12345678901", false},
                                           ValidCase{"1..2", false}, ValidCase{"1.2.", false},
                                           ValidCase{".1", false}, ValidCase{"", false},
                                           ValidCase{"1.2b", false}, ValidCase{"-1", false},
                                           ValidCase{"0.0", true}));

namespace {
struct CompareCase {
    const char* a;
    const char* b;
    int result;
};
} // namespace

class CompareVersionsTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareVersionsTest, OrdersAndIsAntisymmetric)
{
    const CompareCase& c = GetParam();
    EXPECT_EQ(zsu::CompareVersions(c.a, c.b), c.result) << c.a << " vs " << c.b;
    // Each row is also run with its sides swapped, so the mirrored case needs no row. Negating the
    // result works because it is exactly -1, 0 or 1.
    EXPECT_EQ(zsu::CompareVersions(c.b, c.a), -c.result) << c.b << " vs " << c.a;
}

// Parts compare as numbers, so 10 is above 9. A missing, empty or unreadable part counts as 0, and
// "3-beta" reads as 3. The row with ...999 against ...998 rules out clamping large parts to the
// int maximum, which would make the two equal.
INSTANTIATE_TEST_SUITE_P(
    ZovStringUtils, CompareVersionsTest,
    ::testing::Values(CompareCase{"1.10", "1.9", 1}, CompareCase{"1.a", "1.0", 0},
                      CompareCase{"1.2", "1.2.0", 0}, CompareCase{"1.2.3", "1.2.4", -1},
                      CompareCase{"1..3", "1.0.3", 0}, CompareCase{"2", "1.99.99", 1},
                      CompareCase{"1.2.3-beta", "1.2.3", 0},
                      // Parts too large for an int compare by value instead of throwing.
                      CompareCase{"1.99999999999", "1.2", 1},
                      CompareCase{"1.99999999999", "1.99999999998", 1},
                      CompareCase{"1.99999999999999999999999", "1.2", 1}));

TEST(ZovStringUtils, CompareVersionPartsLooksAtTheFirstParts)
{
    // Only the first two parts are compared, so the differing third is not seen; with three it
    // decides.
    EXPECT_EQ(zsu::CompareVersionParts("1-2-3", "1-2-4", 2, '-'), 0);
    EXPECT_EQ(zsu::CompareVersionParts("1-2-3", "1-2-4", 3, '-'), -1);
    // A count beyond the parts there are does no harm: 3 against 2 settles it at the second part.
    EXPECT_EQ(zsu::CompareVersionParts("1.3", "1.2.9", 5, '.'), 1);
    EXPECT_EQ(zsu::CompareVersionParts("1", "1.0.0", 3, '.'), 0);
}

namespace {
struct AtLeastCase {
    const char* reference;
    const char* version;
    bool result;
    bool malformed;
};
} // namespace

class VersionIsEqualOrGreaterTest : public ::testing::TestWithParam<AtLeastCase> {};

TEST_P(VersionIsEqualOrGreaterTest, Decides)
{
    const AtLeastCase& c = GetParam();
    // Filled beforehand to show that the call clears the key when both versions can be read, even
    // if the answer is false.
    std::string errorKey = "stale";
    EXPECT_EQ(zsu::VersionIsEqualOrGreater(c.reference, c.version, &errorKey), c.result)
        << c.reference << " <= " << c.version;
    EXPECT_EQ(errorKey, c.malformed ? "auth.version_malformed" : "");
}

// The first version is the minimum the second has to reach. A leading "v" and a suffix such as
// "-beta" do not matter, and a missing third part counts as 0, but a fourth part makes either side
// malformed. A version that is merely too old gives false without an error key, so callers can
// tell it from an unreadable one.
INSTANTIATE_TEST_SUITE_P(
    ZovStringUtils, VersionIsEqualOrGreaterTest,
    ::testing::Values(AtLeastCase{"v1.2.3", "1.2.3", true, false},
                      AtLeastCase{"1.2.3", "1.2.4", true, false},
                      AtLeastCase{"1.2.3", "1.3.0", true, false},
                      AtLeastCase{"1.2.3", "1.2.2", false, false},
                      AtLeastCase{"2.0.0", "1.9.9", false, false},
                      AtLeastCase{"1.2", "1.2.0", true, false},
                      AtLeastCase{"1.2.3", "1.2.3-beta", true, false},
                      AtLeastCase{"1.2.3", "1.2.3.4", false, true},
                      AtLeastCase{"1.2.3.4", "1.2.3", false, true},
                      AtLeastCase{"", "1.2.3", false, true},
                      AtLeastCase{"1.2.3", "", false, true},
                      // Texts that do not read as numbers are malformed. They
                      // must not fall back to 0.0.0, which as a reference would
                      // accept every version.
                      AtLeastCase{"abc", "1.0.0", false, true},
                      AtLeastCase{"1.x.0", "1.0.0", false, true},
                      AtLeastCase{"1..0", "9.9.9", false, true},
                      AtLeastCase{"0.0.0", "junk", false, true},
                      // Overflowing parts are malformed, never an exception.
                      AtLeastCase{"1.99999999999.0", "2.0.0", false, true},
                      AtLeastCase{"1.0.0", "1.2.99999999999999999999", false, true}));

TEST(ZovStringUtils, VersionIsEqualOrGreaterWithoutErrorOutput)
{
    EXPECT_TRUE(zsu::VersionIsEqualOrGreater("1.0.0", "1.0.1"));
    // The failing path must cope with having nowhere to write its key.
    EXPECT_FALSE(zsu::VersionIsEqualOrGreater("bad", "1.0.1"));
}

TEST(ZovStringUtils, FindVersionInText)
{
    EXPECT_EQ(zsu::FindVersionInText("Plugin v1.2.3 (build 7)"), "1.2.3");
    EXPECT_EQ(zsu::FindVersionInText("10.20.30"), "10.20.30");
    EXPECT_EQ(zsu::FindVersionInText("1.2.3.4"), "1.2.3");
    EXPECT_EQ(zsu::FindVersionInText("version 1.2"), "");
    EXPECT_EQ(zsu::FindVersionInText(""), "");
}

// RepairUtf8 cuts the same broken sequences SanitizeUtf8 does, one U+FFFD
// for each.
TEST(ZovStringUtils, RepairUtf8ReplacesEachBrokenSequenceByOneReplacementCharacter)
{
    // The UTF-8 form of U+FFFD, three bytes long, so a repair can change the length of the text.
    const std::string r = "\xEF\xBF\xBD";
    // E2 82 is a good beginning cut short and gives one replacement, where SanitizeUtf8 writes two
    // marks. In E0 9F 80 the second byte may not follow E0, so the sequence breaks after its first
    // byte; 9F and 80 cannot start one either, which makes three. The last row holds a replacement
    // character as input: it is valid text and must stay.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"},
        {"\xE2\x82\x41", r + "A"},
        {"\x80\xC0\xC1\xF5\xFF", r + r + r + r + r},
        {"a\xC3", "a" + r},
        {"\xF0\x9F\x8E", r},
        {"\xE0\x9F\x80", r + r + r},
        {"\xED\xA0\x80", r + r + r},
        {"\xF4\x90\x80\x80", r + r + r + r},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"\xC3\xC3\xA9", r + "\xC3\xA9"},
        {r, r},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(zsu::RepairUtf8(in), out) << testing::PrintToString(in);
        // Input and output are equal exactly for the valid rows, so the table needs no separate
        // flag.
        EXPECT_EQ(zsu::IsValidUtf8(in), in == out) << testing::PrintToString(in);
        std::string inPlace = in;
        // The return value tells whether anything was changed.
        EXPECT_EQ(zsu::RepairUtf8InPlace(inPlace), in != out);
        EXPECT_EQ(inPlace, out);
    }
}
