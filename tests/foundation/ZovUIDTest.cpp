/*
 * Exercises ZovUID parsing, printing, generation and aliasing, the MD5 hex helper and the default
 * server port. The pieces meet in one text form: an MD5 digest prints as 32 hex digits, which is
 * also the undashed form an id is parsed from, so a digest can be turned into an id. Bad text is
 * expected to give the nil id instead of an error, so a caller detects failure through IsNil().
 */
#include "foundation/ZovMD5.h"
#include "foundation/ZovUID.h"

#include <gtest/gtest.h>

#include <boost/uuid/detail/md5.hpp>

#include <set>

TEST(UID, TextFormsRoundTrip)
{
    const ZovUID id = ZovUID::FromString("00112233-4455-6677-8899-AABBCCDDEEFF");
    EXPECT_EQ(id.ToString(), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(id.ToDashedString(), "00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_EQ(ZovUID::FromString(id.ToString()), id);
    EXPECT_EQ(ZovUID::FromString(std::string("00112233445566778899AABBCCDDEEFF")), id);
    EXPECT_EQ(id.Bytes()[0], 0x00);
    EXPECT_EQ(id.Bytes()[15], 0xff);
    EXPECT_FALSE(id.IsNil());
}

TEST(UID, MalformedTextsGiveNil)
{
    const char* cases[] = {
        nullptr,
        "",
        "0011223344556677889aabbccddeeff",                 // 31
        "00112233445566778899aabbccddeefg",                // 32 with a 'g'
        "00112233-4455-6677-8899-aabbccddeef",             // 35
        "00112233-4455-6677-8899_aabbccddeeff",            // wrong separator
        "00112233-4455-6677-88 9-aabbccddeeff",            // a blank in a byte
        "00112233+4455-6677-8899-aabbccddeeff",            // broken at the start
        "0x112233445566778899aabbccddeeff00",              // prefix is not a digit
        "00112233445566778899aabbccddeeff00112233",        // 40
    };
    for (const char* text : cases)
        EXPECT_TRUE(ZovUID::FromString(text).IsNil()) << (text ? text : "<null>");
}

TEST(UID, GenerateGivesDistinctVersion4Ids)
{
    std::set<ZovUID> seen;
    for (int i = 0; i < 100; ++i) {
        const ZovUID id = ZovUID::Generate();
        // A version 4 id keeps its version in the high half of byte 6 and the variant, binary 10,
        // in the top two bits of byte 8. Masked with 0xC0, byte 8 may therefore be 0x80 to 0xBF.
        EXPECT_EQ(id.Bytes()[6] >> 4, 4);
        EXPECT_EQ(id.Bytes()[8] & 0xC0, 0x80);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(UID, ShortNamesAreStablePerId)
{
    EXPECT_EQ(ZovUID::ToShortName(ZovUID(), 0, 3), "nil");
    const ZovUID a = ZovUID::Generate();
    const ZovUID b = ZovUID::Generate();
    // a has to be named before b, because the last check wants b's number to be one higher. Only
    // the difference is compared, so aliases handed out earlier in the process do no harm.
    const std::string aliasA = ZovUID::ToShortName(a, -1, 3);
    const std::string aliasB = ZovUID::ToShortName(b, -1, 3);
    EXPECT_EQ(aliasA.rfind("uid_", 0), 0u);
    EXPECT_NE(aliasA, aliasB);
    EXPECT_EQ(ZovUID::ToShortName(a, -1, 3), aliasA);
    // Aliases count up from 0 in the order ids are first seen.
    EXPECT_EQ(std::stoi(aliasB.substr(4)), std::stoi(aliasA.substr(4)) + 1);
}

TEST(MD5, HexDigestMatchesKnownVectors)
{
    EXPECT_EQ(GetMd5HexDigest(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(GetMd5HexDigest("abc"), "900150983cd24fb0d6963f7d28e17f72");
    boost::uuids::detail::md5 md5;
    // The count of 20 includes the blank after "fox"; without it the two pieces would not join
    // into the sentence whose digest is expected.
    md5.process_bytes("The quick brown fox ", 20);
    md5.process_bytes("jumps over the lazy dog", 23);
    EXPECT_EQ(GetMd5HexDigest(md5), "9e107d9d372bb6826bd81d3542a419d6");
    // A name-based identifier reads the digest text.
    EXPECT_EQ(ZovUID::FromString(GetMd5HexDigest("abc")).ToString(),
              "900150983cd24fb0d6963f7d28e17f72");
}

TEST(DefaultServerPort, Is4781)
{
    EXPECT_EQ(GetDefaultServerPort(), 4781);
}
