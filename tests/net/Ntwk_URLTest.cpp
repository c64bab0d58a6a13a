#include "net/Ntwk_URL.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using Params = Ntwk_URL::Params;

void ExpectParseError(const std::string& text)
{
    try {
        Ntwk_URL url(text, true);
        ADD_FAILURE() << text << " parsed as " << url.ToString();
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "unexpected end of stream") << text;
    }
}

} // namespace

TEST(NtwkURL, ParsesPathAndQuery)
{
    struct Case {
        std::string text;
        std::string path;
        Params params;
    };
    const Case cases[] = {
        {"/a/b?x=1&y=%2Fz+w&x=2", "/a/b", {{"x", "2"}, {"y", "/z w"}}},
        {"/a", "/a", {}},
        {"/a?", "/a", {}},
        {"/a?&k", "/a", {}},
        {"/a?k==", "/a", {}},
        {"/a?k=", "/a", {{"k", ""}}},
        {"/a?=v", "/a", {{"", "v"}}},
        {"/a?a=1&&b=2&", "/a", {{"a", "1"}, {"b", "2"}}},
        {"/a?k=%zz", "/a", {{"k", std::string(1, '\0')}}},
        {"/a?k=%4z", "/a", {{"k", "@"}}},
        {"/a?%41%62=%e2%82%ac", "/a", {{"Ab", "\xE2\x82\xAC"}}},
        {"/a?x=1?y=2", "/a", {}}, // two "=" in one piece
        {"?k=v", "", {{"k", "v"}}},
        {"", "", {}},
        {"/p%20q?k=v", "/p%20q", {{"k", "v"}}}, // the path is never decoded
        {"/a?b=2&a=1&c=3&a=4", "/a", {{"a", "4"}, {"b", "2"}, {"c", "3"}}}, // any key order
        {"/a?k=++x%41%42y+", "/a", {{"k", "  xABy "}}},
        {"/a?%25=%2B%2b", "/a", {{"%", "++"}}},
        // A piece that is dropped fails nothing, whatever escapes it holds.
        {"/a?k=%=&j=1", "/a", {{"j", "1"}}},
        {"/a?%4==v&j=1", "/a", {{"j", "1"}}},
        {"/a?%&k=v", "/a", {{"k", "v"}}},
    };
    for (const Case& c : cases) {
        const Ntwk_URL url(c.text, true);
        EXPECT_EQ(url.mPath, c.path) << c.text;
        EXPECT_EQ(url.mParams, c.params) << c.text;
    }
}

TEST(NtwkURL, WithoutParsingTheTextIsThePath)
{
    const Ntwk_URL url("/a?x=1", false);
    EXPECT_EQ(url.mPath, "/a?x=1");
    EXPECT_TRUE(url.mParams.empty());
    EXPECT_EQ(Ntwk_URL("/a", Params{{"k", "v"}}).ToString(), "/a?k=v");
    EXPECT_EQ(Ntwk_URL(static_cast<const char*>(nullptr), true).mPath, "");
}

TEST(NtwkURL, ToStringEncodesKeysAndValuesInKeyOrder)
{
    EXPECT_EQ(Ntwk_URL("/a/b?x=1&y=%2Fz+w&x=2", true).ToString(), "/a/b?x=2&y=/z%20w");
    struct Case {
        Params params;
        std::string text;
    };
    const Case cases[] = {
        {{}, "/p q"},
        {{{"b", "2"}, {"a", "1"}}, "/p q?a=1&b=2"},
        {{{"k", "a&b=c?d#e%f+g h"}}, "/p q?k=a%26b%3Dc%3Fd%23e%25f%2Bg%20h"},
        {{{"k", "AZaz09-._~/"}}, "/p q?k=AZaz09-._~/"},
        {{{"\xE2\x82\xAC", "\n"}}, "/p q?%E2%82%AC=%0A"},
        {{{"k", std::string(1, '\0')}}, "/p q?k=%00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ntwk_URL("/p q", c.params).ToString(), c.text);
}

// A query read from text is written back as it stood when that is its
// encoding, and encoded afresh whenever it is not.
TEST(NtwkURL, AReadQueryWritesBackAsItStoodOnlyWhenThatIsItsEncoding)
{
    std::string longQuery;
    for (char key = 'a'; key <= 'z'; ++key)
        longQuery +=
            std::string(longQuery.empty() ? "" : "&") + key + "key=value-" + key + "~._/-9";
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"/p?a=1&b=2", "/p?a=1&b=2"},
        {"/p?" + longQuery, "/p?" + longQuery},
        {"/p?a=&b=", "/p?a=&b="},
        {"/p?b=2&a=1", "/p?a=1&b=2"},               // not in key order
        {"/p?x=1&x=2", "/p?x=2"},                   // a key twice
        {"/p?a=x%26y&b=%3D", "/p?a=x%26y&b=%3D"},   // separators inside values
        {"/p?a%3Db=1", "/p?a%3Db=1"},               // and inside a key
        {"/p?k=a%20b&l=a+b", "/p?k=a%20b&l=a%20b"}, // reserved bytes
        {"/p?k=%41%42", "/p?k=AB"},                 // needless escapes
        {"/p?k=1&&j=2", "/p?j=2&k=1"},              // an empty piece
        {"/p?k=\xC3\xA9", "/p?k=%C3%A9"},
    };
    for (const Case& c : cases) {
        Ntwk_URL url(c.text, true);
        EXPECT_EQ(url.ToString(), c.written) << c.text;
        EXPECT_EQ("/p?" + url.EncodedQuery(), c.written) << c.text;
    }
    // A parameter set after the read is written in its place.
    Ntwk_URL url("/p?a=1&c=3", true);
    url.SetParam("b", "2");
    EXPECT_EQ(url.ToString(), "/p?a=1&b=2&c=3");
}

// Long values are scanned many bytes at a time: every byte, at the edges of
// such a stretch and inside it, is escaped exactly when it is not one of
// the unreserved characters.
TEST(NtwkURL, EveryByteOfALongValueIsEscapedOnlyWhenItIsReserved)
{
    const std::string unreserved =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/";
    const std::string filler = unreserved.substr(0, 40);
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (int c = 0; c < 256; ++c) {
        const char byte = static_cast<char>(c);
        const std::string encoded = unreserved.find(byte) != std::string::npos
                                        ? std::string(1, byte)
                                        : std::string{'%', kHex[c >> 4], kHex[c & 15]};
        for (const std::size_t at : {0u, 15u, 16u, 17u, 31u, 39u}) {
            std::string value = filler;
            value[at] = byte;
            const std::string expected =
                "/v?k=" + filler.substr(0, at) + encoded + filler.substr(at + 1);
            EXPECT_EQ(Ntwk_URL("/v", Params{{"k", value}}).ToString(), expected)
                << "byte " << c << " at " << at;
        }
    }
}

TEST(NtwkURL, EncodedTextParsesBackToTheSameParameters)
{
    std::string every;
    for (int c = 0; c < 256; ++c)
        every += static_cast<char>(c);
    const Ntwk_URL url("/x", Params{{every, every}, {"a b", "+%&="}, {"e", ""}});
    const Ntwk_URL back(url.ToString(), true);
    EXPECT_EQ(back, url);
}

TEST(NtwkURL, TruncatedEscapeRaisesTheEndOfStreamError)
{
    for (const char* text : {"/a?k=%4", "/a?k=%", "/a?%=v", "/a?k=ab%2", "/a?k=1&j=%", "/a?%4=v",
                             "/a?k=%4&j=1", "/a?k=1&j=%2&x"})
        ExpectParseError(text);

    // The throwing parse leaves the URL as it was.
    Ntwk_URL url("/a?k=%4", false);
    url.mParams["old"] = "1";
    EXPECT_THROW(url.ParseQuery(), std::out_of_range);
    EXPECT_EQ(url.mPath, "/a?k=%4");
    EXPECT_EQ(url.mParams, (Params{{"old", "1"}}));

    // Pieces that are dropped anyway are not decoded.
    EXPECT_NO_THROW(Ntwk_URL("/a?%=%=%", true));
}

TEST(NtwkURL, TryParseNeverThrows)
{
    Ntwk_URL url("/old?x=1", true);
    EXPECT_FALSE(Ntwk_URL::TryParse("/a?k=%4", url));
    EXPECT_EQ(url, Ntwk_URL());
    ASSERT_TRUE(Ntwk_URL::TryParse("/b?k=%41", url));
    EXPECT_EQ(url.mPath, "/b");
    std::string value;
    ASSERT_TRUE(url.GetParam("k", value));
    EXPECT_EQ(value, "A");
    EXPECT_FALSE(url.GetParam("missing", value));

    // What out held before is replaced, also when the text is out's own.
    ASSERT_TRUE(Ntwk_URL::TryParse("/c?y=2", url));
    EXPECT_EQ(url, Ntwk_URL("/c", Params{{"y", "2"}}));
    url.mPath = "/d?z=3&y=4";
    ASSERT_TRUE(Ntwk_URL::TryParse(url.mPath, url));
    EXPECT_EQ(url, Ntwk_URL("/d", Params{{"y", "4"}, {"z", "3"}}));
    ASSERT_TRUE(Ntwk_URL::TryParse("/e?" + url.EncodedQuery(), url));
    EXPECT_EQ(url, Ntwk_URL("/e", Params{{"y", "4"}, {"z", "3"}}));
    url.SetParam("k", "/f?w=5&v=6");
    ASSERT_TRUE(Ntwk_URL::TryParse(url.mParams.at("k"), url));
    EXPECT_EQ(url, Ntwk_URL("/f", Params{{"v", "6"}, {"w", "5"}}));
}

TEST(NtwkURL, ParametersStayInKeyOrderThroughEveryChange)
{
    Ntwk_URL url("/a?m=1&c=2", true);
    url.SetParam("z", "3");
    url.SetParam("a", "4");
    url.mParams["c"] = "5"; // replaces
    EXPECT_EQ(url.ToString(), "/a?a=4&c=5&m=1&z=3");
    // The encoded query is kept, and made again after a change.
    EXPECT_EQ(url.EncodedQuery(), "a=4&c=5&m=1&z=3");
    url.SetParam("b", "x y");
    EXPECT_EQ(url.EncodedQuery(), "a=4&b=x%20y&c=5&m=1&z=3");
    EXPECT_EQ(url.ToString(), "/a?a=4&b=x%20y&c=5&m=1&z=3");

    // A value set from the store's own bytes survives the store growing.
    const std::string_view own = url.mParams.at("m");
    url.SetParam("long key that makes the store grow well beyond its room", own);
    EXPECT_EQ(url.mParams.at("long key that makes the store grow well beyond its room"), "1");
    EXPECT_EQ(url.mParams.size(), 6u);
    EXPECT_EQ(url.mParams.count("b"), 1u);
    EXPECT_EQ(url.mParams.count("missing"), 0u);
    EXPECT_THROW(static_cast<void>(url.mParams.at("missing")), std::out_of_range);

    // Copies and swaps carry the parameters and their kept text.
    Ntwk_URL copy = url;
    EXPECT_EQ(copy, url);
    Ntwk_URL::Params empty;
    copy.mParams.swap(empty);
    EXPECT_TRUE(copy.mParams.empty());
    EXPECT_EQ(copy.ToString(), "/a");
    EXPECT_EQ(empty, url.mParams);
}

TEST(NtwkURL, BrokenUtf8IsRepairedInEachKeyAndValueOnItsOwn)
{
    // The value ends inside a sequence that the next key completes: each
    // piece is broken on its own, although the bytes in a row are not.
    Ntwk_URL::Params params{{"a", "\xE2\x82"}, {"\xAC", "1"}, {"ok", "\xE2\x82\xAC"}};
    EXPECT_TRUE(params.RepairUtf8());
    EXPECT_EQ(params, (Ntwk_URL::Params{
                          {"a", "\xEF\xBF\xBD"}, {"\xEF\xBF\xBD", "1"}, {"ok", "\xE2\x82\xAC"}}));
    EXPECT_FALSE(params.RepairUtf8());
    Ntwk_URL::Params ascii{{"k", "v"}};
    EXPECT_FALSE(ascii.RepairUtf8());
}

// Queries are read 64 bytes at a time: pieces read the same wherever they lie
// against those blocks, before, across and after their edges, and a
// truncated escape fails the query there too.
TEST(NtwkURL, PiecesReadTheSameAcrossBlockEdges)
{
    struct Case {
        std::string query;
        Params params;
    };
    const Case cases[] = {
        {"y=%2Fz+w&x=2", {{"x", "2"}, {"y", "/z w"}}},
        {"k==&j", {}},
        {"%41%62=%e2%82%ac", {{"Ab", "\xE2\x82\xAC"}}},
        {"k=++x%41%42y+", {{"k", "  xABy "}}},
        {"k=%=&%4==v&%&j=1", {{"j", "1"}}},
        {"b=2&a=1&b=3", {{"a", "1"}, {"b", "3"}}},
    };
    for (std::size_t pad = 0; pad <= 130; ++pad) {
        const std::string head = "/a?m=" + std::string(pad, 'p') + "&";
        for (const Case& c : cases) {
            Params expected = c.params;
            expected.insert_or_assign("m", std::string(pad, 'p'));
            expected.insert_or_assign("zz", "end");
            const std::string text = head + c.query + "&zz=end";
            EXPECT_EQ(Ntwk_URL(text, true).mParams, expected) << text;
        }
        for (const char* bad : {"k=%4", "k=ab%2", "k=%4&j=1", "%4=v&j=1"})
            ExpectParseError(head + bad);
    }
}
