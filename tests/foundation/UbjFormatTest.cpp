/*
 * Checks UbjWriter and UbjReader against UBJSON byte sequences spelled out by hand, in big-endian
 * and little-endian order. Recorder gathers what a writer emits in memory, and Decode runs a fresh
 * reader over a byte list, so a test can go from values to bytes, from bytes to values, or round
 * the whole loop. The writer tests pin exact output and the calls that must be refused; the reader
 * tests pin the decoded forms, the inputs that must fail, and the bounds on nesting. Both helpers
 * set the byte order after Open and before the first value.
 */
#include "foundation/json/UbjReader.h"
#include "foundation/json/UbjWriter.h"

#include "support/ByteList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using zovtest::B;
using zovtest::Bytes;

// The sink given to the writer captures this, so a Recorder must stay where it was built. A copy's
// sink would go on appending to the first object's mBytes.
struct Recorder {
    Bytes mBytes;
    UbjWriter mWriter;
    explicit Recorder(bool littleEndian = false)
    {
        // Appending keeps the pieces in the order they were emitted, however many calls one value
        // takes. mBytes is declared before mWriter and is therefore destroyed after it.
        mWriter.Open([this](const void* d, std::size_t n) {
            const auto* p = static_cast<const uint8_t*>(d);
            mBytes.insert(mBytes.end(), p, p + n);
        });
        mWriter.SetLittleEndian(littleEndian);
    }
};

// Tells only whether one value could be read: bytes left over after that value are not reported.
// The reader works on the caller's bytes by pointer and is closed before they can go away.
bool Decode(const Bytes& bytes, UbjValue& value, bool littleEndian = false)
{
    UbjReader reader;
    reader.Open(bytes.data(), bytes.data() + bytes.size());
    reader.SetLittleEndian(littleEndian);
    const bool ok = reader.ReadValue(value);
    reader.Close();
    return ok;
}

} // namespace

TEST(UbjWriter, IntegerWidthsAreTheSmallestThatHoldTheValue)
{
    struct Case {
        int64_t value;
        Bytes big, little;
    } cases[] = {
        {0, B({'i', 0}), B({'i', 0})},
        {127, B({'i', 127}), B({'i', 127})},
        {-127, B({'i', 0x81}), B({'i', 0x81})},
        {-128, B({'I', 0xFF, 0x80}), B({'I', 0x80, 0xFF})},
        {128, B({'U', 128}), B({'U', 128})},
        {200, B({'U', 200}), B({'U', 200})},
        {255, B({'U', 255}), B({'U', 255})},
        {256, B({'I', 0x01, 0x00}), B({'I', 0x00, 0x01})},
        {300, B({'I', 0x01, 0x2C}), B({'I', 0x2C, 0x01})},
        {32767, B({'I', 0x7F, 0xFF}), B({'I', 0xFF, 0x7F})},
        {-32768, B({'l', 0xFF, 0xFF, 0x80, 0x00}), B({'l', 0x00, 0x80, 0xFF, 0xFF})},
        {32768, B({'l', 0, 0, 0x80, 0}), B({'l', 0, 0x80, 0, 0})},
        {2147483647, B({'l', 0x7F, 0xFF, 0xFF, 0xFF}), B({'l', 0xFF, 0xFF, 0xFF, 0x7F})},
        {2147483648, B({'L', 0, 0, 0, 0, 0x80, 0, 0, 0}), B({'L', 0, 0, 0, 0x80, 0, 0, 0, 0})},
        {-2147483648LL, B({'L', 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0}),
         B({'L', 0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0xFF})},
        {INT64_MIN, B({'L', 0x80, 0, 0, 0, 0, 0, 0, 0}), B({'L', 0, 0, 0, 0, 0, 0, 0, 0x80})},
    };
    for (const Case& c : cases) {
        // Big-endian is the default; passing true gives the second writer little-endian order.
        // Only the payload is reversed, the marker stays first.
        Recorder big, little(true);
        ASSERT_TRUE(big.mWriter.WriteInteger(c.value));
        ASSERT_TRUE(little.mWriter.WriteInteger(c.value));
        EXPECT_EQ(big.mBytes, c.big) << c.value;
        EXPECT_EQ(little.mBytes, c.little) << c.value;
        UbjValue back;
        // The expected bytes are decoded, not the recorded ones, so the reader is checked even
        // when the writer is wrong. A U payload has to widen as unsigned: C8 must come back as
        // 200, not -56.
        ASSERT_TRUE(Decode(c.big, back)) << c.value;
        EXPECT_EQ(back.mInteger, c.value);
        ASSERT_TRUE(Decode(c.little, back, true)) << c.value;
        EXPECT_EQ(back.mInteger, c.value);
    }
}

TEST(UbjWriter, ScalarsStringsAndCountedContainers)
{
    Recorder r;
    // A count given up front is written as # i 3 after the brace. The count -1 used for the inner
    // array means uncounted: nothing is written for it, and the array needs an end marker instead.
    ASSERT_TRUE(r.mWriter.BeginObject(UbjType::eMixed, 3));
    ASSERT_TRUE(r.mWriter.WriteKey("a", 1));
    ASSERT_TRUE(r.mWriter.WriteString("x\0y", 3)); // the stored length, NUL included
    ASSERT_TRUE(r.mWriter.WriteKey("b", 1));
    ASSERT_TRUE(r.mWriter.WriteFloat64(1.5));
    // An empty key is legal and takes just its length, i 0. Keys carry no S marker, unlike string
    // values.
    ASSERT_TRUE(r.mWriter.WriteKey("", 0));
    ASSERT_TRUE(r.mWriter.BeginArray(UbjType::eMixed, -1));
    ASSERT_TRUE(r.mWriter.WriteNull());
    ASSERT_TRUE(r.mWriter.WriteBool(true));
    ASSERT_TRUE(r.mWriter.WriteBool(false));
    // The first End closes the uncounted array and writes ]. The second closes the counted object
    // and writes nothing, since the count already tells a reader where it ends.
    ASSERT_TRUE(r.mWriter.End());
    ASSERT_TRUE(r.mWriter.End());
    // Close returns the total number of bytes emitted. In the list below, 1.5 appears as D 3F F8
    // followed by six zero bytes, its big-endian IEEE 754 double form.
    EXPECT_EQ(r.mWriter.Close(), r.mBytes.size());
    EXPECT_EQ(r.mBytes, B({'{', '#', 'i', 3, 'i', 1, 'a', 'S', 'i', 3, 'x', 0, 'y', 'i', 1, 'b',
                           'D', 0x3F, 0xF8, 0, 0, 0, 0, 0, 0, 'i', 0, '[', 'Z', 'T', 'F', ']'}));
}

TEST(UbjWriter, RefusesWritesThatWouldCorruptTheStream)
{
    using Step = std::function<bool(UbjWriter&)>;
    // The setup steps must all succeed and bring the writer into the state under test; refused is
    // the single call that must then fail. In the typed array case the value 1 would fit an int16,
    // but the call's type decides. Nulls have no payload, so a typed array of them without a count
    // would give a reader nothing to count.
    struct Case {
        const char* what;
        std::vector<Step> setup;
        Step refused;
    } cases[] = {
        {"value where a key is due", {[](UbjWriter& w) { return w.BeginObject(UbjType::eMixed, 1); }},
         [](UbjWriter& w) { return w.WriteNull(); }},
        {"key outside an object", {}, [](UbjWriter& w) { return w.WriteKey("k", 1); }},
        {"element past the count",
         {[](UbjWriter& w) { return w.BeginArray(UbjType::eMixed, 1); },
          [](UbjWriter& w) { return w.WriteNull(); }},
         [](UbjWriter& w) { return w.WriteNull(); }},
        {"end before the count is reached",
         {[](UbjWriter& w) { return w.BeginArray(UbjType::eMixed, 2); },
          [](UbjWriter& w) { return w.WriteNull(); }},
         [](UbjWriter& w) { return w.End(); }},
        {"wrong element type in a typed array",
         {[](UbjWriter& w) { return w.BeginArray(UbjType::eInt16, 2); }},
         [](UbjWriter& w) { return w.WriteInt32(1); }},
        {"uncounted array of nulls", {},
         [](UbjWriter& w) { return w.BeginArray(UbjType::eNull, -1); }},
        {"buffer of strings", {},
         [](UbjWriter& w) { return w.WriteBuffer(UbjType::eString, "ab", 2); }},
        {"end with nothing open", {}, [](UbjWriter& w) { return w.End(); }},
    };
    for (const Case& c : cases) {
        Recorder r;
        for (const Step& step : c.setup)
            ASSERT_TRUE(step(r.mWriter)) << c.what;
        // Returning false is not enough: a marker emitted before the refusal would already have
        // spoiled the stream, so the size must not have moved.
        const std::size_t before = r.mBytes.size();
        EXPECT_FALSE(c.refused(r.mWriter)) << c.what;
        EXPECT_EQ(r.mBytes.size(), before) << c.what;
    }
}

TEST(UbjWriter, NestingStopsAtTheEntryLimit)
{
    Recorder r;
    int opened = 0;
    // The loop ends only when the writer refuses another level, so a writer without a limit would
    // never leave it.
    while (r.mWriter.BeginArray(UbjType::eMixed, -1))
        ++opened;
    // One of the kMaxEntries entries is not available to an array, hence the minus one.
    EXPECT_EQ(opened, UbjWriter::kMaxEntries - 1);
    // Close is called with every array still open and has to write the missing end markers itself.
    // Each level then costs two bytes, [ and ], and the refused BeginArray adds none.
    r.mWriter.Close();
    EXPECT_EQ(r.mBytes.size(), 2u * opened); // every open array got its end marker
}

TEST(UbjWriter, TypedBuffersInBothByteOrders)
{
    // -2 is FFFE as an int16, so it shows as FF FE or FE FF, and 0x1234 as 12 34 or 34 12. The
    // header is the same in both orders because the count 3 fits in one byte.
    const int16_t shorts[] = {1, -2, 0x1234};
    Recorder big, little(true);
    ASSERT_TRUE(big.mWriter.WriteBuffer(UbjType::eInt16, shorts, 3));
    ASSERT_TRUE(little.mWriter.WriteBuffer(UbjType::eInt16, shorts, 3));
    EXPECT_EQ(big.mBytes, B({'[', '$', 'I', '#', 'i', 3, 0, 1, 0xFF, 0xFE, 0x12, 0x34}));
    EXPECT_EQ(little.mBytes, B({'[', '$', 'I', '#', 'i', 3, 1, 0, 0xFE, 0xFF, 0x34, 0x12}));

    // Large buffers are converted in blocks: check the seams.
    std::vector<int64_t> longs(1500);
    // The multiplier makes each element differ from its neighbours in several bytes, so an element
    // lost, repeated or left unswapped at a seam shows up. The largest, 1499 times the factor, is
    // far below the int64 limit.
    for (std::size_t i = 0; i < longs.size(); ++i)
        longs[i] = int64_t(i) * 0x0102030405LL;
    Recorder wide;
    ASSERT_TRUE(wide.mWriter.WriteBuffer(UbjType::eInt64, longs.data(), longs.size()));
    UbjValue back;
    ASSERT_TRUE(Decode(wide.mBytes, back));
    ASSERT_EQ(back.mContainer->mData.size(), longs.size() * 8);
    // The stream is big-endian, but mData holds elements in the machine's own order, so the
    // decoded bytes can be compared directly with the source array.
    EXPECT_EQ(std::memcmp(back.mContainer->mData.data(), longs.data(), longs.size() * 8), 0);
}

TEST(UbjReader, DecodesContainerForms)
{
    // The same value is decoded into throughout, so each read must replace what the one before
    // left behind.
    UbjValue v;
    ASSERT_TRUE(Decode(B({'[', 'i', 1, 'i', 2, ']'}), v));
    ASSERT_EQ(v.mType, UbjType::eArray);
    EXPECT_FALSE(v.mContainer->mCounted);
    ASSERT_EQ(v.mContainer->mValues.size(), 2u);
    EXPECT_EQ(v.mContainer->mValues[1].mInteger, 2);

    // With both a type and a count, the elements follow as bare payloads without markers and land
    // packed in mData rather than in mValues.
    ASSERT_TRUE(Decode(B({'[', '$', 'i', '#', 'i', 2, 1, 2}), v));
    EXPECT_TRUE(v.mContainer->mCounted);
    EXPECT_EQ(v.mContainer->mElementType, UbjType::eInt8);
    EXPECT_EQ(v.mContainer->mData, B({1, 2}));

    // In a typed object the keys keep their lengths but the values lose their markers: 7 and 8 are
    // bare U payloads. The values go to mValues, where each index matches the key at the same
    // index in mKeys.
    ASSERT_TRUE(Decode(B({'{', '$', 'U', '#', 'i', 2, 'i', 1, 'a', 7, 'i', 1, 'b', 8}), v));
    ASSERT_EQ(v.mType, UbjType::eObject);
    EXPECT_EQ(v.mContainer->mKeys, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(v.mContainer->mValues[1].mInteger, 8);

    ASSERT_TRUE(Decode(B({'{', 'i', 1, 'k', 'S', 'i', 2, 'h', 'i', '}'}), v));
    EXPECT_EQ(v.mContainer->mValues[0].mText, "hi");

    // Dimensions: elements of the type follow until the end marker.
    ASSERT_TRUE(Decode(B({'[', '$', 'i', '@', 2, 'i', 2, 'i', 1, 5, 6, ']'}), v));
    EXPECT_EQ(v.mContainer->mDimensions, (std::vector<uint64_t>{2, 1}));
    ASSERT_EQ(v.mContainer->mValues.size(), 2u);
    EXPECT_EQ(v.mContainer->mValues[1].mInteger, 6);

    // 0x40 followed by seven zero bytes is 2 to the power 62. Nulls take no bytes in the stream,
    // so such a count is valid, and the reader must record it without making that many values.
    ASSERT_TRUE(Decode(B({'[', '$', 'Z', '#', 'L', 0x40, 0, 0, 0, 0, 0, 0, 0}), v));
    EXPECT_EQ(v.mContainer->mCount, uint64_t(1) << 62); // payload-less: nothing stored
    EXPECT_TRUE(v.mContainer->mValues.empty());

    // A character byte above 0x7F is kept as the one byte E9 and is not turned into UTF-8.
    ASSERT_TRUE(Decode(B({'C', 0xE9}), v));
    EXPECT_EQ(v.mText, "\xE9");
    // 3F C0 00 00 is 1.5 as a 32-bit float; the next case gives the same bytes reversed for
    // little-endian input.
    ASSERT_TRUE(Decode(B({'d', 0x3F, 0xC0, 0, 0}), v));
    EXPECT_EQ(v.mReal, 1.5);
    ASSERT_TRUE(Decode(B({'d', 0, 0, 0xC0, 0x3F}), v, true));
    EXPECT_EQ(v.mReal, 1.5);
}

TEST(UbjReader, TypedArraysInBothByteOrders)
{
    UbjValue v;
    // The payload 00 00 01 02 is 1 * 256 + 2 = 258, and FF FF FF FE is -2. The little-endian input
    // below must give the same two numbers.
    ASSERT_TRUE(Decode(B({'[', '$', 'l', '#', 'i', 2, 0, 0, 1, 2, 0xFF, 0xFF, 0xFF, 0xFE}), v));
    int32_t ints[2];
    // mData is a run of bytes, so the integers are copied out instead of being read through a cast
    // pointer. Eight bytes are two int32 elements.
    std::memcpy(ints, v.mContainer->mData.data(), 8);
    EXPECT_EQ(ints[0], 258);
    EXPECT_EQ(ints[1], -2);
    ASSERT_TRUE(Decode(B({'[', '$', 'l', '#', 'i', 2, 2, 1, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}), v, true));
    std::memcpy(ints, v.mContainer->mData.data(), 8);
    EXPECT_EQ(ints[0], 258);
    EXPECT_EQ(ints[1], -2);
}

TEST(UbjReader, MalformedInputFails)
{
    // Lengths and counts are signed, so i FF is -1 and i FE is -2, and both must be refused. The
    // huge counts must fail against the few bytes that are really there: 0x10000000 doubles would
    // need 2 GiB, and only four bytes follow. Nulls take no bytes as object values, but their keys
    // do, so the huge object count fails once the keys run out.
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"empty input", {}},
        {"unknown marker", B({'q'})},
        {"marker 0", B({0})},
        {"cut integer", B({'l', 0, 0})},
        {"cut string", B({'S', 'i', 5, 'a', 'b'})},
        {"negative length", B({'S', 'i', 0xFF, 'a'})},
        {"length past the end", B({'S', 'I', 0x7F, 0xFF, 'a'})},
        {"negative count", B({'[', '#', 'i', 0xFE, 'Z', 'Z'})},
        {"huge count", B({'[', '#', 'L', 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'Z'})},
        {"huge typed count", B({'[', '$', 'D', '#', 'l', 0x10, 0, 0, 0, 0, 0, 0, 0})},
        {"huge object count", B({'{', '$', 'Z', '#', 'l', 0x7F, 0, 0, 0, 'i', 1, 'a'})},
        {"uncounted array without end", B({'[', 'i', 1})},
        {"uncounted object without end", B({'{', 'i', 1, 'a', 'Z'})},
        {"uncounted typed nulls", B({'[', '$', 'Z', ']'})},
        {"typed with marker 0", B({'[', '$', 0, '#', 'i', 0})},
        {"typed with unknown marker", B({'[', '$', 'q', '#', 'i', 0})},
        {"unknown element marker", B({'[', 'i', 1, 'x', ']'})},
        {"cut typed data", B({'[', '$', 'I', '#', 'i', 2, 0, 1, 0})},
        {"cut after $", B({'[', '$'})},
        {"cut dimensions", B({'[', '$', 'i', '@', 2, 'i', 1})},
    };
    for (const Case& c : cases) {
        UbjValue v;
        EXPECT_FALSE(Decode(c.bytes, v)) << c.what;
        // A failed read must not hand the caller a half-built container.
        EXPECT_EQ(v.mContainer, nullptr) << c.what;
    }
}

TEST(UbjReader, NestingIsBounded)
{
    // Gives depth opening brackets followed by as many closing ones: 2 gives [[]], which is valid
    // input, so only the depth can make it fail.
    auto nested = [](int depth) {
        Bytes bytes(std::size_t(depth), '[');
        bytes.insert(bytes.end(), std::size_t(depth), ']');
        return bytes;
    };
    UbjValue v;
    // The limit itself is still accepted; one level more is refused.
    EXPECT_TRUE(Decode(nested(UbjReader::kMaxDepth), v));
    EXPECT_FALSE(Decode(nested(UbjReader::kMaxDepth + 1), v));
    // A bomb of a million open brackets fails without exhausting the stack.
    EXPECT_FALSE(Decode(Bytes(1000000, '['), v));
    // So does one hidden in a length.
    Bytes inLength = B({'S'});
    // After S a length is due. A reader that took any value there would follow the brackets down a
    // level at a time.
    inLength.insert(inLength.end(), 100000, '[');
    EXPECT_FALSE(Decode(inLength, v));
}

TEST(UbjReader, EveryCutOfAValidValueFails)
{
    // Mixes a typed float buffer, an uncounted array, a string and a 32-bit integer, so the cuts
    // fall inside headers, keys, lengths and payloads alike.
    Recorder r;
    ASSERT_TRUE(r.mWriter.BeginObject(UbjType::eMixed, 2));
    ASSERT_TRUE(r.mWriter.WriteKey("list", 4));
    const float floats[] = {1, 2, 3};
    ASSERT_TRUE(r.mWriter.WriteBuffer(UbjType::eFloat32, floats, 3));
    ASSERT_TRUE(r.mWriter.WriteKey("s", 1));
    ASSERT_TRUE(r.mWriter.BeginArray(UbjType::eMixed, -1));
    ASSERT_TRUE(r.mWriter.WriteString("text", 4));
    ASSERT_TRUE(r.mWriter.WriteInteger(100000));
    ASSERT_TRUE(r.mWriter.End());
    r.mWriter.Close();
    UbjValue v;
    ASSERT_TRUE(Decode(r.mBytes, v));
    // Runs from empty input up to one byte short of the whole. The outer object is counted and has
    // no end marker, so the last byte is the ] of the inner array, and it is needed too.
    for (std::size_t cut = 0; cut < r.mBytes.size(); ++cut) {
        const Bytes part(r.mBytes.begin(), r.mBytes.begin() + std::ptrdiff_t(cut));
        EXPECT_FALSE(Decode(part, v)) << "cut at " << cut;
    }
}

TEST(UbjReader, LengthsCountsAndDimensionsMustBeIntegers)
{
    // Appends 45000 copies of one marker to head, so that each place expecting a length, count or
    // dimension finds another marker instead of an integer.
    auto chain = [](Bytes head, uint8_t marker) {
        head.insert(head.end(), 45000, marker);
        return head;
    };
    // Only the five integer markers i, U, I, l and L may introduce a length, a count or a
    // dimension. The accepted rows spell the same length 2 in each width; the refused ones put
    // another kind of value in that place, even one that is complete in itself, such as S i 0.
    struct Case {
        const char* what;
        Bytes bytes;
        bool ok;
    } cases[] = {
        {"string length i", B({'S', 'i', 2, 'h', 'i'}), true},
        {"string length U", B({'S', 'U', 2, 'h', 'i'}), true},
        {"string length I", B({'S', 'I', 0, 2, 'h', 'i'}), true},
        {"string length l", B({'S', 'l', 0, 0, 0, 2, 'h', 'i'}), true},
        {"string length L", B({'S', 'L', 0, 0, 0, 0, 0, 0, 0, 2, 'h', 'i'}), true},
        {"string length null", B({'S', 'Z'}), false},
        {"string length no-op", B({'S', 'N', 'i', 0}), false},
        {"string length true", B({'S', 'T'}), false},
        {"string length char", B({'S', 'C', 1, 'a'}), false},
        {"string length float", B({'S', 'd', 0, 0, 0, 0}), false},
        {"string length double", B({'S', 'D', 0, 0, 0, 0, 0, 0, 0, 0}), false},
        {"string length string", B({'S', 'S', 'i', 0}), false},
        {"string length high-precision", B({'S', 'H', 'i', 1, '1'}), false},
        {"string length array", B({'S', '[', ']'}), false},
        {"string length object", B({'S', '{', '}'}), false},
        {"high-precision length", B({'H', 'Z', '1'}), false},
        {"key length", B({'{', 'S', 'i', 1, 'k', 'Z', '}'}), false},
        {"count", B({'[', '#', 'Z'}), false},
        {"typed count", B({'[', '$', 'i', '#', 'D', 0, 0, 0, 0, 0, 0, 0, 0}), false},
        {"object count", B({'{', '#', 'T'}), false},
        {"dimension", B({'[', '$', 'i', '@', 1, 'F', ']'}), false},
        {"dimension integer", B({'[', '$', 'i', '@', 1, 'i', 1, 5, ']'}), true},
        // A length of a length of a length ... once overflowed the stack.
        {"45 KB of string markers", chain({}, 'S'), false},
        {"45 KB of high-precision markers", chain({}, 'H'), false},
        {"a key length of 45 KB of string markers", chain({'{'}, 'S'), false},
        {"a count of 45 KB of string markers", chain({'[', '#'}, 'S'), false},
        {"a dimension of 45 KB of string markers", chain({'[', '$', 'i', '@', 1}, 'S'), false},
    };
    for (const Case& c : cases) {
        UbjValue v;
        EXPECT_EQ(Decode(c.bytes, v), c.ok) << c.what;
    }
}
