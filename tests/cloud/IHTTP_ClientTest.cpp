// The client's interface types: verb names, cookie lines, the body
// conversions, and the stream and block sizes the client relies on.

#include "cloud/IHTTP_Client.h"

#include <gtest/gtest.h>

#include <string>

// Checks the static helpers of the HTTP client and the stream and block classes directly, with no
// fixture, client object or network. The conversions take a body as a shared stream, and the tests
// look at that stream again afterwards, so a conversion that consumed its input would fail here.
TEST(HTTPClientTypes, VerbNamesAreTheMethodTexts)
{
    // The position in this array is the verb's numeric value, so reordering the verbs breaks the
    // match.
    const char* const expected[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH"};
    for (int32_t verb = 0; verb <= 5; ++verb)
        EXPECT_STREQ(IHTTP_Client::GetHTTPTypeName(verb), expected[verb]);
    // 6 and -1 lie just outside the range at either end and must give a text, not a read past a
    // table.
    EXPECT_STREQ(IHTTP_Client::GetHTTPTypeName(6), "UNKNOWN");
    EXPECT_STREQ(IHTTP_Client::GetHTTPTypeName(-1), "UNKNOWN");
}

TEST(HTTPClientTypes, CookieLineIsTheNetscapeFormatJoinedByTabs)
{
    // The two flags differ so that a swap shows: the last initializer, false, is printed second
    // and the true before it fourth.
    HTTP_Cookie cookie{".zov.localhost", "/", "session", "abc", 1700000000, true, false};
    EXPECT_EQ(cookie.ToCookieLine(), ".zov.localhost\tfalse\t/\ttrue\t1700000000\tsession\tabc");
}

TEST(HTTPClientTypes, BodyConversionsKeepTheBytesAndRefuseWhatIsNotJSON)
{
    EXPECT_EQ(IHTTP_Client::ToStringPtr(nullptr), nullptr);
    EXPECT_EQ(IHTTP_Client::ToJSONPtr(nullptr), nullptr);

    auto empty = std::make_shared<ZovCharStream>();
    // An empty body is not a null one: it converts to an empty string, yet gives no JSON document.
    EXPECT_EQ(*IHTTP_Client::ToStringPtr(empty), "");
    EXPECT_EQ(IHTTP_Client::ToJSONPtr(empty), nullptr);

    auto text = std::make_shared<ZovCharStream>();
    const std::string plain = "plain text, not JSON";
    text->Write(plain.data(), plain.size());
    EXPECT_EQ(IHTTP_Client::ToJSONPtr(text), nullptr);
    // The conversion leaves the body as it came.
    EXPECT_EQ(*IHTTP_Client::ToStringPtr(text), plain);

    // A body over several blocks is gathered before it is parsed.
    std::string big = "{\"pad\":\"" + std::string(10000, 'x') + "\",\"n\":7}";
    // Single puts begin with a 4096-byte block, so these 10000-odd bytes must spill into further
    // blocks.
    auto stream = std::make_shared<ZovCharStream>();
    for (char c : big)
        stream->Put(c);
    ASSERT_GT(stream->GetChunks().size(), 1u);
    ZovJsonDocumentPtr document = IHTTP_Client::ToJSONPtr(stream);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ((*document)["n"].GetInt(), 7);
    EXPECT_EQ(stream->GetLength(), big.size());
}

TEST(HTTPClientTypes, StreamAndBlockSizesOfTheBody)
{
    ZovCharStream written;
    const std::string bytes(5000, 'b');
    written.Write(bytes.data(), bytes.size(), 0);
    ASSERT_EQ(written.GetChunks().size(), 1u);
    EXPECT_EQ(written.GetChunks()[0]->Size(), 8192u);
    EXPECT_EQ(written.GetLength(), 5000u);

    ZovCharStream put;
    put.Put('p');
    ASSERT_EQ(put.GetChunks().size(), 1u);
    EXPECT_EQ(put.GetChunks()[0]->Size(), 4096u);

    struct Case {
        bool growth;
        size_t size;
        // With growth the capacity is the next power of two, 100 to 128 and 4097 to 8192; without
        // it, the next multiple of 8, 100 to 104 and 4097 to 4104.
        uint64_t capacity;
    } cases[] = {{true, 100, 128}, {false, 100, 104},  {true, 5, 8},
                 {true, 9, 16},    {true, 4097, 8192}, {false, 4097, 4104}};
    for (const Case& c : cases) {
        ZovCharBlock block;
        block.SetGrowth(c.growth);
        block.Resize(c.size);
        EXPECT_EQ(block.Capacity(), c.capacity) << c.size << (c.growth ? " growing" : "");
        EXPECT_EQ(block.Size(), 0u) << "Resize leaves the size to the caller";
    }
}
