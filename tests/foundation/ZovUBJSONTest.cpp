/*
 * Tests the UBJSON codec by comparing written bytes with hand-made ones, by decoding bytes from
 * other writers and damaged input, and by sending documents through both directions. Values go
 * through Encode, which writes into a memory stream and copies out the bytes, and come back
 * through Decode, which yields an empty pointer on failure. Byte order is a parameter of both and
 * must match between them. Refused values are also checked for the assertion they report and for
 * leaving existing data untouched. The seeded generator at the end covers mixtures that the fixed
 * tables miss.
 */
#include "foundation/json/UbjReader.h"
#include "foundation/json/UbjWriter.h"
#include "foundation/json/ZovUBJSON.h"

#include "support/AssertRecorder.h"

#include "support/ByteList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace ZovJson;
using ZovUBJSON::eByteOrder_BigEndian;
using ZovUBJSON::eByteOrder_LittleEndian;

namespace {

using zovtest::B;
using zovtest::Bytes;

Bytes StreamBytes(const ZovMemoryStream<char>& stream)
{
    Bytes out;
    // The stream hands out its content piece by piece, so the pieces are appended in order and the
    // result doesn't depend on how the stream splits its storage.
    stream.ForEachChunk(0, stream.GetLength(), [&out](const char* p, std::size_t n) {
        out.insert(out.end(), p, p + n);
    });
    return out;
}

bool Encode(const Value& value, Bytes& out, int order = eByteOrder_BigEndian)
{
    ZovMemoryStream<char> stream;
    // The bytes are copied out even when writing fails, so callers have to check the result before
    // they use them.
    const bool ok = ZovUBJSON::WriteUBJ(value, stream, order);
    out = StreamBytes(stream);
    return ok;
}

ZovJsonDocumentPtr Decode(const Bytes& bytes, int order = eByteOrder_BigEndian)
{
    return ZovUBJSON::ParseUBJShared(bytes.data(), bytes.size(), order);
}

Document Json(const char* text)
{
    Document d;
    d.Parse(text);
    // This check doesn't stop the test: after a parse error the document is still returned, and
    // the text in the message shows which literal was bad.
    EXPECT_FALSE(d.HasParseError()) << text;
    return d;
}

} // namespace

TEST(UBJSON, WritesTheSmallestMarkerForEachValue)
{
    // The document lends its allocator to the string values in the table. It is declared first and
    // so destroyed last, after the values that use its memory.
    Document d;
    auto& a = d.GetAllocator();
    struct Case {
        const char* what;
        Value value;
        Bytes big, little;
    };
    // Only multi-byte numbers differ between the two orders: 300 is 0x012C, written 01 2C or 2C
    // 01. A string has its length as a marked integer of its own, and that length counts embedded
    // NULs. 2^31 no longer fits a signed 32-bit integer and takes the eight-byte 'L'.
    Case cases[] = {
        {"null", Value(), B({'Z'}), B({'Z'})},
        {"false", Value(false), B({'F'}), B({'F'})},
        {"true", Value(true), B({'T'}), B({'T'})},
        {"1", Value(1), B({'i', 1}), B({'i', 1})},
        {"200", Value(200), B({'U', 200}), B({'U', 200})},
        {"300", Value(300), B({'I', 0x01, 0x2C}), B({'I', 0x2C, 0x01})},
        {"-128", Value(-128), B({'I', 0xFF, 0x80}), B({'I', 0x80, 0xFF})},
        {"70000", Value(70000), B({'l', 0, 1, 0x11, 0x70}), B({'l', 0x70, 0x11, 1, 0})},
        {"2^31 as uint", Value(2147483648u), B({'L', 0, 0, 0, 0, 0x80, 0, 0, 0}),
         B({'L', 0, 0, 0, 0x80, 0, 0, 0, 0})},
        {"int64 max as uint64", Value(uint64_t(std::numeric_limits<int64_t>::max())),
         B({'L', 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         B({'L', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F})},
        {"1.5", Value(1.5), B({'D', 0x3F, 0xF8, 0, 0, 0, 0, 0, 0}),
         B({'D', 0, 0, 0, 0, 0, 0, 0xF8, 0x3F})},
        {"string", Value("ab", a), B({'S', 'i', 2, 'a', 'b'}), B({'S', 'i', 2, 'a', 'b'})},
        {"string with NUL", Value("a\0b", 3, a), B({'S', 'i', 3, 'a', 0, 'b'}),
         B({'S', 'i', 3, 'a', 0, 'b'})},
        {"empty array", Value(kArrayType), B({'[', '#', 'i', 0}), B({'[', '#', 'i', 0})},
    };
    for (Case& c : cases) {
        Bytes big, little;
        ASSERT_TRUE(Encode(c.value, big)) << c.what;
        ASSERT_TRUE(Encode(c.value, little, eByteOrder_LittleEndian)) << c.what;
        EXPECT_EQ(big, c.big) << c.what;
        EXPECT_EQ(little, c.little) << c.what;
    }

    Document object = Json(R"({"a":1})");
    Bytes bytes;
    ASSERT_TRUE(Encode(object, bytes));
    // A key has no 'S' marker: after the member count come the key's length, its text and then the
    // value.
    EXPECT_EQ(bytes, B({'{', '#', 'i', 1, 'i', 1, 'a', 'i', 1})); // counted: no end marker
}

TEST(UBJSON, BinaryValuesBecomeTypedCountedArraysInEitherByteOrder)
{
    const float floats[] = {1.0f, -2.0f, 0.5f};
    Value binary;
    binary.SetBinaryRef(floats, 3, kBinaryFloat);
    Bytes big, little;
    ASSERT_TRUE(Encode(binary, big));
    ASSERT_TRUE(Encode(binary, little, eByteOrder_LittleEndian));
    // The count is in elements, not bytes: 3 floats, then 12 bytes of data. The element type is
    // given once after '$', so the elements carry no markers. 1.0f is 3F800000, and the
    // little-endian form reverses each group of four bytes.
    EXPECT_EQ(big, B({'[', '$', 'd', '#', 'i', 3, 0x3F, 0x80, 0, 0, 0xC0, 0, 0, 0, 0x3F, 0, 0, 0}));
    EXPECT_EQ(little,
              B({'[', '$', 'd', '#', 'i', 3, 0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0, 0, 0, 0, 0x3F}));
    for (auto [bytes, order] : {std::pair{big, 0}, std::pair{little, 1}}) {
        auto doc = Decode(bytes, order);
        ASSERT_TRUE(doc);
        ASSERT_TRUE(doc->IsBinary());
        EXPECT_EQ(doc->GetBinaryType(), kBinaryFloat);
        ASSERT_EQ(doc->GetBinaryCount(), 3u);
        // Comparing with the source array shows that decoding brings the elements back to the
        // machine's own byte order, whichever order the input had.
        EXPECT_EQ(std::memcmp(doc->GetBinaryData(), floats, sizeof floats), 0);
    }

    // Every kind UBJSON carries, both orders, through a block larger than the
    // writer's conversion buffer.
    std::vector<uint8_t> raw(8 * 1500);
    // Neighbouring bytes differ in this pattern, so a missing or wrong byte swap changes the data.
    // Its 12000 bytes divide evenly by each element size, from 12000 one-byte elements down to
    // 1500 eight-byte ones.
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<uint8_t>(i * 31 + 7);
    // Unsigned 16-bit elements are left out because the writer refuses them, as a later test
    // checks.
    const BinaryType kinds[] = {kBinaryInt8,  kBinaryUint8, kBinaryInt16, kBinaryInt32,
                                kBinaryInt64, kBinaryFloat, kBinaryDouble};
    for (BinaryType kind : kinds) {
        const SizeType count = SizeType(raw.size() / BinaryElementSize(kind));
        Value v;
        v.SetBinaryRef(raw.data(), count, kind);
        for (int order : {0, 1}) {
            Bytes bytes;
            ASSERT_TRUE(Encode(v, bytes, order)) << int(kind);
            auto doc = Decode(bytes, order);
            ASSERT_TRUE(doc) << int(kind);
            EXPECT_EQ(doc->GetBinaryType(), kind);
            EXPECT_EQ(*doc, v) << int(kind) << " order " << order;
        }
    }
}

TEST(UBJSON, ReadsTheFormsOtherWritersUse)
{
    // Without a count, the array runs until its closing bracket.
    auto ints = Decode(B({'[', 'i', 1, 'i', 2, ']'}));
    ASSERT_TRUE(ints);
    EXPECT_EQ(*ints, Json("[1,2]"));

    // A typed, counted array of numbers decodes to a binary value, not to an array of separate
    // numbers.
    auto typed = Decode(B({'[', '$', 'i', '#', 'i', 2, 1, 2}));
    ASSERT_TRUE(typed && typed->IsBinary());
    EXPECT_EQ(typed->GetBinaryType(), kBinaryInt8);
    EXPECT_EQ(typed->GetBinaryCount(), 2u);

    // A no-op inside an array is skipped and adds no element.
    auto noop = Decode(B({'[', 'N', 'i', 5, ']'}));
    ASSERT_TRUE(noop);
    EXPECT_EQ(*noop, Json("[5]"));

    // A no-op in the place of a member's value drops the whole member, so key "a" doesn't appear
    // in the result.
    auto member = Decode(B({'{', 'i', 1, 'a', 'N', 'i', 1, 'b', 'T', '}'}));
    ASSERT_TRUE(member);
    EXPECT_EQ(*member, Json(R"({"b":true})"));

    // A char decodes to a signed number: 0xE9 is 233, and 233 - 256 = -23.
    auto ch = Decode(B({'C', 0xE9}));
    ASSERT_TRUE(ch && ch->IsInt());
    EXPECT_EQ(ch->GetInt(), -23);

    auto u8 = Decode(B({'U', 200}));
    ASSERT_TRUE(u8);
    EXPECT_EQ(u8->GetUint(), 200u);
    auto i64 = Decode(B({'L', 0x80, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(i64);
    EXPECT_EQ(i64->GetInt64(), std::numeric_limits<int64_t>::min());

    auto nul = Decode(B({'S', 'i', 3, 'a', 0, 'b'}));
    ASSERT_TRUE(nul);
    EXPECT_EQ(std::string(nul->GetString(), nul->GetStringLength()), std::string("a\0b", 3));

    // '@' gives a number of dimensions as a bare byte, followed by each size as a marked integer.
    // Here 1 * 2 gives two elements, which come back as one flat array, unlike the '#' form above.
    auto dims = Decode(B({'[', '$', 'U', '@', 2, 'i', 1, 'i', 2, 9, 8, ']'}));
    ASSERT_TRUE(dims);
    EXPECT_EQ(*dims, Json("[9,8]"));

    // Bytes after the first value are ignored.
    auto first = Decode(B({'T', 'q', 'q'}));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->IsTrue());
}

TEST(UBJSON, RefusesValuesItCannotCarryAndLeavesTheStreamAlone)
{
    // The second array element is 2^64 - 1, more than a signed 64-bit integer holds. It comes
    // after values that can be written, so the failure happens when output has already begun.
    Document tooBig = Json(R"({"ok":1,"n":[1,18446744073709551615]})");
    const uint16_t shorts[] = {1, 2};
    Document unsignedBinary(kObjectType);
    Value binary;
    binary.SetBinaryRef(shorts, 2, kBinaryUint16);
    unsignedBinary.AddMember("b", binary, unsignedBinary.GetAllocator());
    std::string deep;
    // Builds one array inside another, kMaxEntries levels deep, which is the first depth the
    // writer refuses.
    for (int i = 0; i < UbjWriter::kMaxEntries; ++i)
        deep += '[';
    deep += std::string(UbjWriter::kMaxEntries, ']');
    Document tooDeep = Json(deep.c_str());

    // The condition is compared as text with the assertion in the writer, so rewording that
    // assertion means changing this table too. Null marks a refusal that must come without an
    // assertion.
    struct Case {
        const Document* mDoc;
        const char* mCondition; // the assertion reported, if any
        const char* mFunction;
    } cases[] = {
        {&tooBig, "u64 <= std::numeric_limits<int64_t>::max()", "Uint64"},
        {&unsignedBinary, "false", "Binary"},
        {&tooDeep, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        ZovMemoryStream<char> stream;
        // Existing content makes the rollback visible: a failed write has to return to the
        // position after these four bytes, not to an empty stream.
        stream.Write("HEAD", 4);
        zovtest::AssertRecorder asserts;
        EXPECT_FALSE(ZovUBJSON::WriteUBJ(*c.mDoc, stream, eByteOrder_LittleEndian));
        if (c.mCondition)
            EXPECT_TRUE(asserts.SawOnly(c.mCondition, c.mFunction)) << c.mFunction;
        else
            EXPECT_TRUE(asserts.Empty());
        EXPECT_EQ(StreamBytes(stream), B({'H', 'E', 'A', 'D'}));
        // The stream goes on where it was.
        stream.Put('!');
        EXPECT_EQ(StreamBytes(stream), B({'H', 'E', 'A', 'D', '!'}));
    }

    // One level less nests fine.
    Document deepEnough = Json(deep.substr(1, deep.size() - 2).c_str());
    Bytes bytes;
    EXPECT_TRUE(Encode(deepEnough, bytes));
    auto back = Decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, deepEnough);
}

TEST(UBJSON, ValuesWithoutAJsonFormFailToDecode)
{
    // These inputs are complete and well-formed in length, but they have no value to decode to.
    // The failure must also reach the top from inside nested containers, as in the array within an
    // object.
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"high-precision number", B({'H', 'i', 1, '5'})},
        {"counted array of strings", B({'[', '$', 'S', '#', 'i', 1, 'i', 1, 'a'})},
        {"counted array of nulls", B({'[', '$', 'Z', '#', 'i', 2})},
        {"counted array of chars", B({'[', '$', 'C', '#', 'i', 1, 'x'})},
        {"high precision deep inside", B({'{', 'i', 1, 'a', '[', 'H', 'i', 1, '5', ']', '}'})},
        {"lone no-op", B({'N'})},
    };
    for (const Case& c : cases) {
        zovtest::AssertRecorder asserts; // high-precision numbers are reported
        EXPECT_FALSE(Decode(c.bytes)) << c.what;
    }

    // A failed read keeps the previous root.
    Document d = Json(R"({"kept":true})");
    // The first element is valid and the second is not, so the read fails after part of the array
    // was decoded. That part must not replace the old root.
    const Bytes bad = B({'[', 'i', 1, 'H', 'i', 1, '5', ']'});
    zovtest::AssertRecorder asserts;
    EXPECT_FALSE(ZovUBJSON::ReadDocument(bad.data(), bad.size(), d, 0));
    EXPECT_TRUE(asserts.SawOnly("false", "ParseUBJ"));
    EXPECT_EQ(d, Json(R"({"kept":true})"));
}

TEST(UBJSON, MalformedInputFailsWithoutCrashOrHugeAllocation)
{
    // Claimed sizes have to be checked against the bytes that remain before memory is reserved.
    // The typed count asks for 2147483647 elements of 8 bytes, about 16 GiB, from a few bytes of
    // input. 0xFF after 'i' is the signed count -1.
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"unknown marker", B({'x'})},
        {"negative count", B({'[', '#', 'i', 0xFF})},
        {"oversized count", B({'[', '#', 'L', 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"oversized typed count", B({'[', '$', 'L', '#', 'l', 0x7F, 0xFF, 0xFF, 0xFF})},
        {"oversized string", B({'S', 'l', 0x7F, 0xFF, 0xFF, 0xFF, 'a'})},
        {"nesting bomb", Bytes(100000, '[')},
        {"object bomb", [] {
             Bytes b;
             // Each round opens an object whose member "k" holds the next object, 50000 levels in
             // 200000 bytes. Depth must be bounded, or recursion would use up the stack.
             for (int i = 0; i < 50000; ++i)
                 b.insert(b.end(), {'{', 'i', 1, 'k'});
             return b;
         }()},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(Decode(c.bytes)) << c.what;
    // A null pointer must be refused even when the size claims that there are bytes.
    EXPECT_FALSE(ZovUBJSON::ParseUBJShared(nullptr, 4, 0));
}

namespace {

// Random documents over every value kind the codec carries.
class Generator {
public:
    explicit Generator(unsigned seed) : mRandom(seed) {}

    void Fill(Value& v, MemoryPoolAllocator& a, int depth)
    {
        // Kinds 8 and 9 are the containers. From depth 5 on they can't be picked, so the recursion
        // ends.
        const int kind = Pick(depth > 4 ? 8 : 10);
        switch (kind) {
        case 0:
            v.SetNull();
            break;
        case 1:
            v.SetBool(Pick(2) == 1);
            break;
        case 2: {
            // These are values at or next to the points where a different integer size or
            // signedness is needed.
            static const int64_t edges[] = {0, 127, -127, -128, 128, 255, 256, 32767, -32768,
                                            2147483647LL, -2147483648LL, 2147483648LL,
                                            std::numeric_limits<int64_t>::min(),
                                            std::numeric_limits<int64_t>::max()};
            v.SetInt64(edges[Pick(int(std::size(edges)))]);
            break;
        }
        case 3:
            // The product is computed before the shift. Shifting by 0 to 39 bits spreads the
            // magnitudes from 32 bits down to 0, or to -1 for negative numbers.
            v.SetInt64(int64_t(mRandom()) * (Pick(2) ? 1 : -1) >> Pick(40));
            break;
        case 4:
            // Subtracting 2e9 from a 32-bit number gives both signs, and the exponent of -100..99
            // keeps the result finite, so a round trip can compare with plain equality.
            v.SetDouble(std::ldexp(double(mRandom()) - 2e9, Pick(200) - 100));
            break;
        case 5: {
            // One string in three or so may reach 299 bytes, long enough to need a wider length
            // marker. The bytes are arbitrary, NUL and invalid UTF-8 included, so the length must
            // be carried separately.
            std::string text(std::size_t(Pick(3) == 0 ? Pick(300) : Pick(20)), 'x');
            for (char& c : text)
                c = static_cast<char>(Pick(256));
            v.SetString(text.data(), SizeType(text.size()), a);
            break;
        }
        case 6:
        case 7: {
            static const BinaryType kinds[] = {kBinaryInt8,  kBinaryUint8, kBinaryInt16,
                                               kBinaryInt32, kBinaryInt64, kBinaryFloat,
                                               kBinaryDouble};
            const BinaryType kind = kinds[Pick(7)];
            // Zero elements are possible, and then the data pointer of the empty vector may be
            // null.
            const SizeType count = SizeType(Pick(40));
            std::vector<uint8_t> raw(count * BinaryElementSize(kind));
            for (uint8_t& b : raw)
                b = static_cast<uint8_t>(Pick(256));
            if (kind == kBinaryFloat || kind == kBinaryDouble)
                std::fill(raw.begin(), raw.end(), 0x3F); // equal bytes compare equal, NaN or not
            v.SetBinary(raw.data(), count, kind, a);
            break;
        }
        case 8: {
            v.SetArray();
            for (int n = Pick(6); n > 0; --n) {
                Value element;
                Fill(element, a, depth + 1);
                v.PushBack(element, a);
            }
            break;
        }
        default: {
            v.SetObject();
            for (int n = Pick(6); n > 0; --n) {
                // The counter n differs for each member, so keys within one object are unique,
                // such as "k3_417" and "k2_417". Duplicates would upset the comparison, since
                // lookup by name finds the first one.
                const std::string key = "k" + std::to_string(n) + "_" + std::to_string(Pick(1000));
                Value element;
                Fill(element, a, depth + 1);
                Value name(key, a);
                v.AddMember(name, element, a);
            }
            break;
        }
        }
    }

private:
    // Gives 0 to n - 1. n has to be positive, because a remainder by zero is undefined.
    int Pick(int n) { return int(mRandom() % unsigned(n)); }
    std::mt19937 mRandom;
};

} // namespace

TEST(UBJSON, GeneratedDocumentsRoundTripInBothByteOrders)
{
    for (unsigned seed = 1; seed <= 60; ++seed) {
        Generator generator(seed);
        Document original;
        original.SetObject();
        Value body;
        generator.Fill(body, original.GetAllocator(), 0);
        // The generated value is wrapped in an object, so the root has the same kind for each seed
        // even when the body is a bare null or number.
        original.AddMember("body", body, original.GetAllocator());
        for (int order : {0, 1}) {
            Bytes bytes;
            ASSERT_TRUE(Encode(original, bytes, order)) << "seed " << seed;
            auto back = Decode(bytes, order);
            ASSERT_TRUE(back) << "seed " << seed;
            EXPECT_EQ(*back, original) << "seed " << seed << " order " << order;
            // The decoded tree converts to the same document.
            UbjReader reader;
            // This takes the second route, through a tree of values. The byte order is set before
            // the first read because it decides how lengths and numbers are decoded. Close returns
            // the bytes consumed, and equality with the size shows that nothing was left over.
            reader.Open(bytes.data(), bytes.data() + bytes.size());
            reader.SetLittleEndian(order == eByteOrder_LittleEndian);
            UbjValue tree;
            ASSERT_TRUE(reader.ReadValue(tree));
            EXPECT_EQ(reader.Close(), bytes.size());
            Document viaTree;
            ASSERT_TRUE(ZovUBJSON::ParseUBJ(tree, viaTree)) << "seed " << seed;
            EXPECT_EQ(viaTree, original) << "seed " << seed << " order " << order;
            // The step keeps this to at most 200 cuts per buffer: 1000 bytes give a step of 6 and
            // 167 cuts. Running it for every tenth seed limits the time further.
            if (seed % 10 == 0) {
                // Every cut of the bytes fails to decode.
                for (std::size_t cut = 0; cut < bytes.size(); cut += 1 + bytes.size() / 200)
                    EXPECT_FALSE(Decode(Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(cut)),
                                        order))
                        << "seed " << seed << " cut " << cut;
            }
        }
    }
}

TEST(UBJSON, JsonTextRoundTrips)
{
    // The second text holds integers just past the 32-bit limits as well as empty containers and
    // an empty string.
    const char* texts[] = {
        R"({"cmd":"login","id":17,"args":{"user":"a@b.c","remember":true,"n":null}})",
        R"([[],{},"",0,-1,1e300,-0.25,4294967295,-2147483649,9223372036854775807])",
        R"({"dup":1,"dup":2,"nested":[[[{"deep":[1,[2,[3]]]}]]]})",
    };
    for (const char* text : texts) {
        Document original = Json(text);
        Bytes bytes;
        ASSERT_TRUE(Encode(original, bytes, eByteOrder_LittleEndian)) << text;
        auto back = Decode(bytes, eByteOrder_LittleEndian);
        ASSERT_TRUE(back) << text;
        if (original.IsObject() && original.HasMember("dup")) {
            // Lookup by name sees only the first of duplicates, so compare
            // member by member: names, order and values all survive.
            ASSERT_EQ(back->MemberCount(), original.MemberCount());
            // The member counts were asserted equal above, so the index stays within both objects.
            for (SizeType i = 0; i < original.MemberCount(); ++i) {
                EXPECT_EQ((back->MemberBegin() + i)->name, (original.MemberBegin() + i)->name);
                EXPECT_EQ((back->MemberBegin() + i)->value, (original.MemberBegin() + i)->value);
            }
        } else {
            EXPECT_EQ(*back, original) << text;
        }
    }
}
