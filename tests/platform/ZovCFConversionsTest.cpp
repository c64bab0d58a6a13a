// Text and value bridges between the system's types and property-list values.

#include "platform/ZovCFConversions.h"
#include "foundation/ZovVar.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// The returned ref takes over the reference that StdStringToCFString creates, so callers release
// nothing by hand. It is empty when the text is refused.
ZovCFRef Str(const std::string& s)
{
    return ZovCFRef(StdStringToCFString(s));
}

TEST(ZovCFConversions, StringsRoundTripIncludingLongAndAccentedText)
{
    // Covers the empty text, multi-byte characters, and a long text of 602 bytes: 600 letters and
    // a two-byte é at the very end, which a conversion that cuts off would lose or split.
    for (const std::string& text :
         {std::string(), std::string("Grüße, café"), std::string(600, 'x') + "é"}) {
        ZovCFRef s = Str(text);
        ASSERT_TRUE(s) << text;
        EXPECT_EQ(CFStringToStdString(s.Get()), text);
    }
    // Invalid UTF-8 is refused, and a non-string converts to empty text.
    EXPECT_FALSE(Str("\xC3\x28"));
    EXPECT_FALSE(Str("\xED\xA0\x80")); // an encoded surrogate
    // A number and a null both give empty text, so an empty result does not tell a wrong type from
    // an empty string.
    ZovCFRef number(ZovCFNumberCreateInt(eZovCFNumber_SInt32, 3));
    EXPECT_EQ(CFStringToStdString(number.Get()), "");
    EXPECT_EQ(CFStringToStdString(nullptr), "");
}

TEST(ZovCFConversions, URLToPathResolvesBaseAndLimitsLength)
{
    struct Case {
        std::string text;
        std::string base;
        std::string path;
    };
    // An empty base means none. "b/c.txt" replaces the last part of /tmp/base/x and gives
    // /tmp/base/b/c.txt, while "/abs" replaces the whole path. Another scheme, a host other than
    // localhost, a broken escape, an encoded NUL and a relative text without a base all yield an
    // empty path.
    const Case cases[] = {
        {"file:///Applications/Zov%20Vadazid.app/", "", "/Applications/Zov Vadazid.app"},
        {"file://localhost/tmp/a", "", "/tmp/a"},
        {"b/c.txt", "file:///tmp/base/x", "/tmp/base/b/c.txt"},
        {"/abs", "file:///tmp/base/", "/abs"},
        {"https://example.com/a", "", ""},
        {"file://otherhost/a", "", ""},
        {"file:///bad%zz", "", ""},
        {"file:///nul%00", "", ""},
        {"relative/only", "", ""},
    };
    for (const Case& c : cases) {
        ZovCFRef base(c.base.empty() ? nullptr : ZovCFURLCreate(c.base));
        ZovCFRef url(ZovCFURLCreate(c.text, base.Get()));
        EXPECT_EQ(CFURLToPath(url.Get()), c.path) << c.text;
    }
    // The slash and 1022 letters make 1023 bytes, the longest path accepted here. With one more
    // letter the result is empty, not a shortened path that could name another file.
    ZovCFRef fits(ZovCFURLCreateFromPath("/" + std::string(1022, 'a'), false));
    EXPECT_EQ(CFURLToPath(fits.Get()).size(), 1023u);
    ZovCFRef tooLong(ZovCFURLCreateFromPath("/" + std::string(1023, 'a'), false));
    EXPECT_EQ(CFURLToPath(tooLong.Get()), "");
    // A path with characters that need escaping survives the trip.
    ZovCFRef odd(ZovCFURLCreateFromPath("/tmp/it's & \"odd\" #1?.app", true));
    EXPECT_EQ(CFURLToPath(odd.Get()), "/tmp/it's & \"odd\" #1?.app");
}

TEST(ZovCFConversions, RefReleasesOnlyWhenOwned)
{
    // Creation gives the first reference and the retain a second. The borrowing ref below must
    // leave both, the owning one gives up one, and the last is released by hand at the end.
    ZovCFTypeRef s = StdStringToCFString("held");
    ZovCFRetain(s);
    {
        // false makes the ref borrow, so leaving this block must not release anything.
        ZovCFRef notOwned(s, false);
    }
    {
        ZovCFRef owned(s);
        ZovCFRef moved(std::move(owned));
        // The move has to empty its source. If both refs released at the end of the block, no
        // reference would be left and the read below would touch a dead object.
        EXPECT_FALSE(owned);
        EXPECT_EQ(CFStringToStdString(moved.Get()), "held");
    }
    // One reference is left (the retain above); it is still readable.
    EXPECT_EQ(CFStringToStdString(s), "held");
    ZovCFRelease(s);
}

TEST(ZovCFConversions, FromCFTypeConvertsEveryKind)
{
    ZovCFRef one(ZovCFNumberCreateInt(eZovCFNumber_SInt32, 1));
    ZovCFRef b = Str("b");
    ZovCFRef i8(ZovCFNumberCreateInt(eZovCFNumber_SInt8, -5));
    ZovCFRef big(ZovCFNumberCreateInt(eZovCFNumber_Long, 5000000000LL));
    ZovCFRef half(ZovCFNumberCreateReal(eZovCFNumber_Float32, 0.5));
    ZovCFRef yes(ZovCFBooleanCreate(true));
    const uint8_t bytes[] = {1, 2, 255};
    ZovCFRef data(ZovCFDataCreate(bytes, sizeof bytes));
    ZovCFRef date(ZovCFDateCreate(1000.0));
    ZovCFRef null(ZovCFNullCreate());
    ZovCFRef array(ZovCFArrayCreate({i8.Get(), big.Get(), half.Get(), date.Get(), null.Get()}));
    // The keys made inline are gone when this statement ends, so the conversion below relies on
    // the dictionary holding references of its own.
    ZovCFRef dict(ZovCFDictionaryCreate({{one.Get(), yes.Get()},
                                         {b.Get(), array.Get()},
                                         {Str("flag").Get(), yes.Get()},
                                         {Str("data").Get(), data.Get()}}));

    ZovJsonDocument doc;
    ZovVar::FromCFType(dict.Get(), doc, doc.GetAllocator());
    ASSERT_TRUE(doc.IsObject());
    // Four entries go in and three come out, as a JSON member name has to be text.
    EXPECT_EQ(doc.MemberCount(), 3u); // the entry under the number 1 is skipped
    const ZovJsonValue& a = doc["b"];
    ASSERT_TRUE(a.IsArray());
    ASSERT_EQ(a.Size(), 5u);
    EXPECT_TRUE(a[0].IsInt());
    EXPECT_EQ(a[0].GetInt(), -5);
    // 5000000000 is above 2147483647, the largest 32-bit int, so it must be stored and read as 64
    // bits.
    EXPECT_FALSE(a[1].IsInt());
    EXPECT_EQ(a[1].GetInt64(), 5000000000LL);
    EXPECT_TRUE(a[2].IsDouble());
    // 0.5 is exact in binary, so the way through a 32-bit float loses nothing and plain equality
    // holds.
    EXPECT_EQ(a[2].GetDouble(), 0.5);
    EXPECT_TRUE(a[3].IsNull()); // the date leaves the fresh null value
    EXPECT_TRUE(a[4].IsNull());
    EXPECT_TRUE(doc["flag"].IsTrue());
    const ZovJsonValue& d = doc["data"];
    // Raw bytes stay one binary value with an element type, not an array of numbers; the 255 read
    // back shows that they are unsigned.
    ASSERT_TRUE(d.IsBinary());
    EXPECT_EQ(d.GetBinaryType(), ZovJson::kBinaryUint8);
    ASSERT_EQ(d.GetBinaryCount(), 3u);
    EXPECT_EQ(static_cast<const uint8_t*>(d.GetBinaryData())[2], 255);

    // A kind without a JSON form leaves the value as it was.
    ZovJsonDocument keep;
    // The 7 is a marker: had the date been turned into null or anything else, it would be gone.
    keep.SetInt(7);
    ZovVar::FromCFType(date.Get(), keep, keep.GetAllocator());
    EXPECT_EQ(keep.GetInt(), 7);
}

TEST(ZovCFConversions, ToNSObjectDropsNullsAndOutOfRangeValues)
{
    ZovJsonDocument doc;
    ASSERT_TRUE(ZovVar::ParseJSON(doc, R"([1, null, "s", {"n": null}, true, 2.5])"));
    ZovCFRef array = ZovVar::ToNSObject(doc);
    ASSERT_EQ(ZovCFGetTypeID(array.Get()), eZovCFType_Array);
    // Six elements go in and five come out. The null is left out and the later ones move up, so
    // "s" is found at index 1, not 2.
    ASSERT_EQ(ZovCFArrayGetCount(array.Get()), 5u);
    int64_t n = 0;
    EXPECT_TRUE(ZovCFNumberGetInt64(ZovCFArrayGetValueAtIndex(array.Get(), 0), n));
    EXPECT_EQ(n, 1);
    EXPECT_EQ(CFStringToStdString(ZovCFArrayGetValueAtIndex(array.Get(), 1)), "s");
    // Nulls are dropped at depth too: {"n": null} becomes an empty dictionary, which itself keeps
    // its place.
    EXPECT_EQ(ZovCFDictionaryGetCount(ZovCFArrayGetValueAtIndex(array.Get(), 2)), 0u);
    ZovCFTypeRef yes = ZovCFArrayGetValueAtIndex(array.Get(), 3);
    // The type is checked as well as the value, since a true that had turned into the number 1
    // would no longer be a boolean.
    EXPECT_EQ(ZovCFGetTypeID(yes), eZovCFType_Boolean);
    EXPECT_TRUE(ZovCFBooleanGetValue(yes));
    EXPECT_TRUE(ZovCFNumberIsFloatType(ZovCFArrayGetValueAtIndex(array.Get(), 4)));

    // The largest unsigned 64-bit value does not fit a signed one, so the result is an empty ref,
    // not a wrapped negative number. A bare null gives an empty ref as well.
    ZovJsonValue huge(std::numeric_limits<uint64_t>::max());
    EXPECT_FALSE(ZovVar::ToNSObject(huge));
    EXPECT_FALSE(ZovVar::ToNSObject(ZovJsonValue()));
}

} // namespace
