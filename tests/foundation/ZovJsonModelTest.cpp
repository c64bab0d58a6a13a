/*
 * Checks how JSON values are stored, copied, compared and walked, and how the pool allocator under
 * them grows and lets go. Values come from setters, Parse() or events fed to Populate(), and leave
 * through lookups, operator== or Accept(). A text or binary block is referenced, copied into a
 * pool or, for short texts, kept in the value itself; whoever uses a value must keep its pool and
 * the referenced data alive. Many checks name exact flag words, addresses and capacities, so a
 * change of layout or growth shows here even when the values still read the same.
 */
#include "foundation/json/ZovJsonDocument.h"
#include "support/AssertRecorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace ZovJson;

namespace {

// make is a plain function pointer, so the lambdas in the table cannot capture anything; a case
// that needs storage takes it from the allocator passed in.
struct FlagCase {
    const char* name;
    Value (*make)(MemoryPoolAllocator&);
    uint32_t flags;
};

// These have static storage, so values that only refer to them stay valid after the lambda that
// made them has returned.
const char sOutsideText[] = "outside text, referenced and never copied";
const int32_t sOutsideData[3] = {1, 2, 3};

// The number rows show one bit per width that can hold the value: 0x400 int, 0x800 uint, 0x1000
// int64, 0x2000 uint64. So 7 fits all four and gives 0x3E06, -7 fits the signed two and gives
// 0x1606, and 3000000000 fits all but int and gives 0x3A06. The setter's own type does not matter:
// int64_t(5) has the flags of a plain 7.
const FlagCase sFlagCases[] = {
    {"null", [](MemoryPoolAllocator&) { return Value(); }, 0x0},
    {"false", [](MemoryPoolAllocator&) { return Value(false); }, 0x101},
    {"true", [](MemoryPoolAllocator&) { return Value(true); }, 0x102},
    {"object", [](MemoryPoolAllocator&) { return Value(kObjectType); }, 0x3},
    {"array", [](MemoryPoolAllocator&) { return Value(kArrayType); }, 0x4},
    {"string reference", [](MemoryPoolAllocator&) { return Value(StringRef(sOutsideText)); },
     0x100005},
    {"copied string", [](MemoryPoolAllocator& a) { return Value("sixteen bytes..!", a); },
     0x300005},
    {"inline string", [](MemoryPoolAllocator& a) { return Value("short", a); }, 0x700005},
    {"double", [](MemoryPoolAllocator&) { return Value(1.5); }, 0x4206},
    {"non-negative int", [](MemoryPoolAllocator&) { return Value(7); }, 0x3E06},
    {"negative int", [](MemoryPoolAllocator&) { return Value(-7); }, 0x1606},
    {"uint above int range", [](MemoryPoolAllocator&) { return Value(3000000000u); }, 0x3A06},
    {"int64 small positive", [](MemoryPoolAllocator&) { return Value(int64_t(5)); }, 0x3E06},
    {"int64 below int range", [](MemoryPoolAllocator&) { return Value(int64_t(-3000000000LL)); },
     0x1206},
    {"int64 above uint range", [](MemoryPoolAllocator&) { return Value(int64_t(5000000000LL)); },
     0x3206},
    {"uint64 above int64 range", [](MemoryPoolAllocator&) { return Value(uint64_t(1) << 63); },
     0x2206},
    {"binary reference",
     [](MemoryPoolAllocator&) {
         Value v;
         v.SetBinaryRef(sOutsideData, 3, kBinaryInt32);
         return v;
     },
     0x800007},
    {"copied binary",
     [](MemoryPoolAllocator& a) {
         // A copy has the flags of a reference plus 0x200000, the same step as between the
         // referenced and the copied string above.
         Value v;
         v.SetBinary(sOutsideData, 3, kBinaryInt32, a);
         return v;
     },
     0xA00007},
};

} // namespace

TEST(ZovJsonValue, FlagWordsOfEveryKind)
{
    MemoryPoolAllocator allocator;
    for (const FlagCase& c : sFlagCases) {
        Value v = c.make(allocator);
        EXPECT_EQ(v.GetFlags(), c.flags) << c.name;
        // The mark starts at 1 for every kind; MovesCarryTheMarkAndLeaveNull follows what becomes
        // of it.
        EXPECT_EQ(v.GetOwnershipMark(), 1) << c.name;
    }
    EXPECT_EQ(sizeof(Value), 24u);
}

TEST(ZovJsonValue, NumberWidthsMatchTheValue)
{
    // One value is set again and again, so the width flags of the previous number must not linger.
    // 4294967295 is the largest uint: too big for int, but fine for the other three widths.
    Value v;
    v.SetInt64(-1);
    EXPECT_TRUE(v.IsInt() && v.IsInt64() && !v.IsUint() && !v.IsUint64());
    v.SetUint64(4294967295u);
    EXPECT_TRUE(v.IsUint() && v.IsInt64() && v.IsUint64() && !v.IsInt());
    EXPECT_EQ(v.GetUint(), 4294967295u);
    v.SetInt(-5);
    EXPECT_EQ(v.GetInt64(), -5);
    // Reading an int as a double converts the number; it does not need to have been stored as a
    // double.
    EXPECT_EQ(v.GetDouble(), -5.0);
}

TEST(ZovJsonValue, StringsUpTo15BytesAreInline)
{
    MemoryPoolAllocator allocator;
    const std::string fifteen(15, 'a');
    const std::string sixteen(16, 'b');
    Value inlineText(fifteen, allocator);
    EXPECT_TRUE(inlineText.IsInlineString());
    EXPECT_EQ(allocator.Size(), 0u) << "nothing taken from the allocator";
    EXPECT_EQ(inlineText.GetStringLength(), 15u);
    // For the longest inline text that count byte is zero and so ends the text as well; this is
    // how 15 characters and their end fit into 16 bytes.
    EXPECT_EQ(inlineText.GetString()[15], '\0');
    EXPECT_EQ(std::string(inlineText.GetString()), fifteen);
    // The payload's last byte is 15 minus the length: 0 for a 15-byte text.
    EXPECT_GE(reinterpret_cast<const void*>(inlineText.GetString()),
              static_cast<const void*>(&inlineText));
    // Lying between the two bounds means the text is part of the Value, so the pointer is good
    // only while this Value stays where it is and keeps its content.
    EXPECT_LT(reinterpret_cast<const void*>(inlineText.GetString()),
              static_cast<const void*>(&inlineText + 1));

    Value stored(sixteen, allocator);
    EXPECT_FALSE(stored.IsInlineString());
    EXPECT_EQ(stored.GetFlags(), 0x300005u);
    // 16 characters and the end make 17 bytes, and the next multiple of 8 is 24.
    EXPECT_EQ(allocator.Size(), 24u) << "16 bytes and the NUL, rounded to 8";
    EXPECT_EQ(stored.GetString()[16], '\0');

    Value empty("", allocator);
    EXPECT_TRUE(empty.IsInlineString());
    EXPECT_EQ(empty.GetStringLength(), 0u);

    // The length is passed along, since a NUL in the middle would end a C string after one
    // character; memcmp then looks past it.
    const char withNul[] = {'a', '\0', 'b'};
    Value nul(withNul, 3, allocator);
    EXPECT_EQ(nul.GetStringLength(), 3u);
    EXPECT_EQ(std::memcmp(nul.GetString(), withNul, 3), 0);
}

TEST(ZovJsonAllocator, ChunksStartAt128AndDouble)
{
    MemoryPoolAllocator allocator;
    EXPECT_EQ(allocator.GetChunkCapacity(), 128u);
    EXPECT_EQ(allocator.ChunkCount(), 0u) << "no chunk until the first request";
    const std::vector<size_t> expected = {128, 256, 512, 1024};
    std::vector<size_t> capacities;
    size_t before = 0;
    // A rise in capacity means a new chunk, and the difference is its size. Five requests of 24
    // fill 120 of the first 128 bytes, so the sixth opens the chunk of 256. The 200 only keeps the
    // loop from running forever if growth stops.
    for (int i = 0; i < 200 && capacities.size() < expected.size(); ++i) {
        allocator.Malloc(24);
        if (allocator.Capacity() != before) {
            capacities.push_back(allocator.Capacity() - before);
            before = allocator.Capacity();
        }
    }
    EXPECT_EQ(capacities, expected);
    // This is the size the next chunk will get, already doubled after the chunk of 1024 was made.
    EXPECT_EQ(allocator.GetCurrentChunkCapacity(), 2048u);
}

TEST(ZovJsonAllocator, ReserveMakesRoomInTheNewestChunkOnly)
{
    MemoryPoolAllocator allocator;
    ASSERT_TRUE(allocator.Reserve(1000));
    EXPECT_EQ(allocator.ChunkCount(), 1u);
    EXPECT_EQ(allocator.Capacity(), 1000u);
    EXPECT_EQ(allocator.GetCurrentChunkCapacity(), 128u) << "the growth is not changed";
    // 600 and 400 use up the 1000 reserved bytes exactly, which leaves the chunk full for the next
    // steps.
    allocator.Malloc(600);
    allocator.Malloc(400);
    EXPECT_EQ(allocator.ChunkCount(), 1u) << "what was reserved is served from one chunk";
    // Reserving nothing is always met, even in a full chunk, and must not open a new one.
    ASSERT_TRUE(allocator.Reserve(0));
    EXPECT_EQ(allocator.ChunkCount(), 1u);
    ASSERT_TRUE(allocator.Reserve(8));
    EXPECT_EQ(allocator.ChunkCount(), 2u) << "a full chunk takes a new one";
    EXPECT_EQ(allocator.Capacity(), 1128u) << "of the current chunk capacity";
    // Reserve() makes room without taking it, so the new chunk of 128 is still empty and 100 bytes
    // fit.
    ASSERT_TRUE(allocator.Reserve(100));
    EXPECT_EQ(allocator.ChunkCount(), 2u);
}

TEST(ZovJsonAllocator, LargeRequestGetsItsOwnSizeAndCapacityStillDoubles)
{
    MemoryPoolAllocator allocator;
    allocator.Malloc(8); // first chunk, 128
    EXPECT_EQ(allocator.GetCurrentChunkCapacity(), 256u);
    allocator.Malloc(1001); // rounds to 1008, larger than 256
    // The big chunk is made to measure, but the growth goes on from 256 to 512 and not from 1008,
    // so a single large request does not inflate later chunks.
    EXPECT_EQ(allocator.Capacity(), 128u + 1008u);
    EXPECT_EQ(allocator.GetCurrentChunkCapacity(), 512u);
}

TEST(ZovJsonAllocator, LargeConfiguredChunksNeverChangeSize)
{
    MemoryPoolAllocator allocator(65536);
    // 60000 bytes leave only 5536 free in a chunk of 65536, so each request needs a chunk of its
    // own.
    for (int i = 0; i < 3; ++i)
        allocator.Malloc(60000);
    EXPECT_EQ(allocator.ChunkCount(), 3u);
    EXPECT_EQ(allocator.Capacity(), 3u * 65536u);
    EXPECT_EQ(allocator.GetCurrentChunkCapacity(), 65536u);

    // Doubling ends at a configured size of 4096: one byte less still doubles, 4096 itself stays
    // as it is.
    MemoryPoolAllocator edge(4095);
    edge.Malloc(8);
    EXPECT_EQ(edge.GetCurrentChunkCapacity(), 8190u) << "4095 still doubles";
    MemoryPoolAllocator fixed(4096);
    fixed.Malloc(8);
    EXPECT_EQ(fixed.GetCurrentChunkCapacity(), 4096u);
}

TEST(ZovJsonAllocator, LargeChunksOfClearedPoolsServeLaterPoolsWithExactCapacities)
{
    void* first;
    {
        MemoryPoolAllocator pool(262144);
        // Writing to the block makes sure that it is really used before the pool ends and its
        // chunk becomes free for the pools below.
        first = pool.Malloc(200000);
        std::memset(first, 1, 200000);
    }
    MemoryPoolAllocator smaller(131072);
    // Asks for the full chunk capacity, so whatever the allocator keeps about a chunk has to lie
    // outside the capacity it reports.
    void* second = smaller.Malloc(131072);
    std::memset(second, 2, 131072); // the whole chunk is usable
    EXPECT_EQ(smaller.Capacity(), 131072u) << "a larger kept block still reports its asked size";
    MemoryPoolAllocator tiny(65536);
    std::memset(tiny.Malloc(65536), 3, 65536);
    EXPECT_EQ(tiny.Capacity(), 65536u);
    (void)first;
}

TEST(ZovJsonAllocator, ReallocGrowsInPlaceOnlyAtTheEndOfTheNewestChunk)
{
    MemoryPoolAllocator allocator;
    void* a = allocator.Malloc(16);
    // The block is the last one handed out, so it can grow from 16 to 32 bytes where it is. Once b
    // stands behind it, growing to 40 has to move it.
    EXPECT_EQ(allocator.Realloc(a, 16, 32), a);
    void* b = allocator.Malloc(8);
    void* moved = allocator.Realloc(a, 32, 40);
    EXPECT_NE(moved, a);
    EXPECT_NE(moved, b);
    // Clearing gives up the chunks, so a, b and moved all dangle from here on. The growth starts
    // again at 128.
    allocator.Clear();
    EXPECT_EQ(allocator.ChunkCount(), 0u);
    EXPECT_EQ(allocator.GetCurrentChunkCapacity(), 128u);
}

TEST(ZovJsonAllocator, ClearKeepsTheCallersBuffer)
{
    // Aligned to 8, the step to which the pool rounds its requests.
    alignas(8) char buffer[256];
    MemoryPoolAllocator allocator(buffer, sizeof buffer);
    void* first = allocator.Malloc(16);
    EXPECT_GE(static_cast<char*>(first), buffer);
    EXPECT_LT(static_cast<char*>(first), buffer + sizeof buffer);
    // Too large for the 256 bytes, so a second chunk comes from the pool itself. Clear() frees
    // that one only: the buffer belongs to the caller and stays as the first, empty chunk.
    allocator.Malloc(1000);
    EXPECT_EQ(allocator.ChunkCount(), 2u);
    allocator.Clear();
    EXPECT_EQ(allocator.ChunkCount(), 1u);
    EXPECT_EQ(allocator.Size(), 0u);
}

// A kept owner lives exactly as long as the pool's storage: through moves of
// the pool (also into a pool that held owners of its own), until a clear or
// the end of the pool that holds it last.
TEST(ZovJsonAllocator, KeptOwnersGoWithThePoolsStorage)
{
    const auto owner = std::make_shared<int>(1);
    // A weak pointer sees the count without adding to it, so 3 below means the local owner and the
    // two records in the pool.
    const std::weak_ptr<int> watch = owner;
    {
        MemoryPoolAllocator first;
        ASSERT_TRUE(first.KeepAlive(owner));
        ASSERT_TRUE(first.KeepAlive(owner)); // twice: both records hold it
        EXPECT_EQ(watch.use_count(), 3);
        // A move hands the records over and does not copy them, so the count stays at 3.
        MemoryPoolAllocator second(std::move(first));
        first.Clear(); // NOLINT: a moved-from pool holds nothing
        EXPECT_EQ(watch.use_count(), 3);

        const auto other = std::make_shared<int>(2);
        const std::weak_ptr<int> otherWatch = other;
        MemoryPoolAllocator third;
        ASSERT_TRUE(third.KeepAlive(other));
        third = std::move(second); // lets go of its own owner, takes the moved ones
        EXPECT_EQ(otherWatch.use_count(), 1);
        EXPECT_EQ(watch.use_count(), 3);

        // std::swap goes through three moves and must neither lose nor double a record. Afterwards
        // first holds both, so clearing it drops the count from 3 to 1.
        std::swap(first, third);
        EXPECT_EQ(watch.use_count(), 3);
        first.Clear();
        EXPECT_EQ(watch.use_count(), 1);
        ASSERT_TRUE(first.KeepAlive(owner)); // a cleared pool keeps owners again
        EXPECT_EQ(watch.use_count(), 2);
    }
    EXPECT_EQ(watch.use_count(), 1);

    // In a caller's buffer too.
    alignas(8) char buffer[256];
    {
        // The pool does not free this buffer, yet it still has to release the owners recorded in
        // it when it ends.
        MemoryPoolAllocator pool(buffer, sizeof buffer);
        ASSERT_TRUE(pool.KeepAlive(owner));
        EXPECT_EQ(watch.use_count(), 2);
    }
    EXPECT_EQ(watch.use_count(), 1);
}

// An alias reads the source's storage; adding to it moves the alias to
// storage of its own, and the source keeps its members and its spare room
// untouched.
TEST(ZovJsonCopy, AddingToAnAliasLeavesTheSourceAsItWas)
{
    Document source(kObjectType);
    source.AddMember("a", 1, source.GetAllocator()); // room for sixteen
    Document array(kArrayType);
    array.PushBack(1, array.GetAllocator());

    Document reply(kObjectType);
    Value object;
    // The alias reports a capacity equal to its count, 1, although the source has room for 16. The
    // next add therefore finds no room and moves to new storage instead of writing into the
    // source's free slot.
    object.SetAlias(source);
    EXPECT_EQ(object.MemberBegin(), source.MemberBegin());
    EXPECT_EQ(object.MemberCapacity(), 1u);
    // The new storage comes from the reply's pool, so that pool has to live as long as object is
    // used from here on.
    object.AddMember("b", 2, reply.GetAllocator());
    EXPECT_NE(object.MemberBegin(), source.MemberBegin());
    EXPECT_EQ(object.MemberCount(), 2u);
    EXPECT_EQ(object["a"].GetInt(), 1);

    // The same holds for arrays: with capacity 1 and one element, adding a second takes storage
    // from the reply's pool.
    Value elements;
    elements.SetAlias(array);
    EXPECT_EQ(elements.Capacity(), 1u);
    elements.PushBack(2, reply.GetAllocator());
    EXPECT_NE(elements.Begin(), array.Begin());
    EXPECT_EQ(elements[0].GetInt(), 1);

    EXPECT_EQ(source.MemberCount(), 1u);
    EXPECT_EQ(source.MemberCapacity(), 16u);
    EXPECT_EQ(array.Size(), 1u);
    // The source's spare room is still free: its own next member goes there.
    const Member* before = source.MemberBegin();
    // Had the two still shared storage, "c" would now have overwritten "b" in the second slot; the
    // last check would show it.
    source.AddMember("c", 3, source.GetAllocator());
    EXPECT_EQ(source.MemberBegin(), before);
    EXPECT_EQ(object.MemberCount(), 2u);
    EXPECT_EQ(std::string(object.MemberBegin()[1].name.GetString()), "b");
}

class ZovJsonObject : public ::testing::Test {
protected:
    Document mDoc{kObjectType};
    // StringRef keeps only the pointer, so name must outlive mDoc. The tests pass string literals,
    // which do.
    void Add(const char* name, int value)
    {
        mDoc.AddMember(StringRef(name), value, mDoc.GetAllocator());
    }
    // Joins the names in storage order, which makes a change of places visible as a short text.
    std::string Names() const
    {
        std::string names;
        for (const Member& m : mDoc.GetObject())
            names += m.name.GetString();
        return names;
    }
};

TEST_F(ZovJsonObject, FirstMemberReservesSixteenAndGrowthIsOneAndAHalf)
{
    Add("a", 1);
    EXPECT_EQ(mDoc.MemberCapacity(), 16u);
    // With "a" this makes 17 members, one more than fit in 16, so the storage grows once to 16 + 8
    // = 24. The repeated name is no obstacle.
    for (int i = 0; i < 16; ++i)
        Add("x", i);
    EXPECT_EQ(mDoc.MemberCapacity(), 24u);
}

TEST_F(ZovJsonObject, RemovingMovesTheLastMemberIntoThePlace)
{
    Add("a", 1);
    Add("b", 2);
    Add("c", 3);
    // "c" fills the gap at the front and gives "cb"; erasing the first member then moves "b"
    // there. Removal is cheap but changes the order, so positions noted before it may no longer
    // hold the same member.
    EXPECT_TRUE(mDoc.RemoveMember("a"));
    EXPECT_EQ(Names(), "cb");
    EXPECT_FALSE(mDoc.RemoveMember("zz"));
    mDoc.EraseMember(mDoc.MemberBegin());
    EXPECT_EQ(Names(), "b");
}

TEST_F(ZovJsonObject, DuplicateNamesAreKeptAndLookupFindsTheFirst)
{
    Add("k", 1);
    Add("k", 2);
    EXPECT_EQ(mDoc.MemberCount(), 2u);
    EXPECT_EQ(mDoc["k"].GetInt(), 1);
    EXPECT_EQ(mDoc.FindMember(std::string("k"))->value.GetInt(), 1);
    // FindMember is the quiet way to ask for a name that may be missing. The index operator on a
    // missing name reports an assertion and yields null, and unlike std::map it adds no member.
    EXPECT_EQ(mDoc.FindMember("missing"), mDoc.MemberEnd());
    zovtest::AssertRecorder recorder;
    EXPECT_TRUE(mDoc["missing"].IsNull());
    EXPECT_EQ(recorder.Reports().size(), 1u);
    EXPECT_EQ(mDoc.MemberCount(), 2u);
}

TEST(ZovJsonArray, FirstElementReservesSixteen)
{
    Document doc(kArrayType);
    doc.PushBack(1, doc.GetAllocator());
    EXPECT_EQ(doc.Capacity(), 16u);
    // These land at indexes 1 to 16, behind the first element, so index 16 holds 15 and the
    // seventeenth element has made the array grow.
    for (int i = 0; i < 16; ++i)
        doc.PushBack(i, doc.GetAllocator());
    EXPECT_EQ(doc.Capacity(), 24u);
    EXPECT_EQ(doc.Size(), 17u);
    EXPECT_EQ(doc[16].GetInt(), 15);
}

TEST(ZovJsonBinary, StorageRules)
{
    MemoryPoolAllocator allocator;
    const uint16_t data[3] = {1, 2, 3};
    Value copied;
    copied.SetBinary(data, 3, kBinaryUint16, allocator);
    EXPECT_NE(copied.GetBinaryData(), static_cast<const void*>(data));
    EXPECT_EQ(copied.GetBinaryByteSize(), 6u);
    EXPECT_EQ(allocator.Size(), 8u) << "6 bytes rounded up to 8";
    EXPECT_EQ(std::memcmp(copied.GetBinaryData(), data, 6), 0);

    Value empty;
    // No elements means no storage and a null pointer, but the flags still say copied binary, so
    // the kind is not lost. Check the count before using the pointer.
    empty.SetBinary(data, 0, kBinaryUint16, allocator);
    EXPECT_EQ(empty.GetBinaryData(), nullptr);
    EXPECT_EQ(empty.GetFlags(), 0xA00007u);

    Value reserved;
    // A null source with a count reserves room for the caller to fill, here four doubles of which
    // the last is written. The other elements should not be read before they are set.
    reserved.SetBinary(nullptr, 4, kBinaryDouble, allocator);
    ASSERT_NE(reserved.GetBinaryData(), nullptr);
    static_cast<double*>(reserved.GetBinaryData())[3] = 2.5;
    EXPECT_EQ(reserved.GetBinaryType(), kBinaryDouble);
    EXPECT_EQ(reserved.GetBinaryCount(), 4u);
}

TEST(ZovJsonBinary, EqualityComparesElementSizeCountAndBytes)
{
    // memcpy gives the floats the very bytes of the ints without reading one type through a
    // pointer to another. The shorts hold these bytes too, low half first as on a little-endian
    // machine, so only the element size tells them apart.
    const int32_t ints[2] = {0x3F800000, 0x40000000};
    float floats[2];
    std::memcpy(floats, ints, sizeof floats);
    const int16_t shorts[4] = {0, 0x3F80, 0, 0x4000};
    struct Case {
        const void* data;
        SizeType count;
        BinaryType type;
        bool equal;
    } cases[] = {
        {floats, 2, kBinaryFloat, true}, // same bytes and size, other kind
        {ints, 2, kBinaryUint32, true},   {ints, 1, kBinaryInt32, false}, // other count
        {shorts, 4, kBinaryInt16, false},                                 // other element size
        {ints, 1, kBinaryInt64, false},
    };
    Value reference;
    reference.SetBinaryRef(ints, 2, kBinaryInt32);
    // Signedness and float against integer make no difference: four bytes each, the same count and
    // the same bytes are enough to be equal.
    for (const Case& c : cases) {
        Value other;
        other.SetBinaryRef(c.data, c.count, c.type);
        EXPECT_EQ(reference == other, c.equal) << std::hex << int(c.type) << " x" << c.count;
    }
}

TEST(ZovJsonCopy, DeepCopyStorageRules)
{
    // One element for each kind of storage: a referenced binary, a referenced text, a text in the
    // pool and an inline text.
    Document source(kArrayType);
    auto& a = source.GetAllocator();
    const uint8_t outside[4] = {9, 8, 7, 6};
    Value binary;
    binary.SetBinaryRef(outside, 4, kBinaryUint8);
    source.PushBack(binary, a);
    source.PushBack(Value(StringRef(sOutsideText)), a);
    source.PushBack(Value("a copied text of some length", a), a);
    source.PushBack(Value("tiny", a), a);

    Document target;
    // References are copied as pointers, so the outside data has to outlive the target as well.
    // Only what lies in the source's pool is copied into the target's.
    target.CopyFrom(source, target.GetAllocator());
    ASSERT_TRUE(target.IsArray());
    EXPECT_EQ(target[0].GetBinaryData(), static_cast<const void*>(outside))
        << "a referencing binary inside an array still references";
    EXPECT_EQ(target[0].GetFlags(), 0x800007u);
    EXPECT_EQ(target[1].GetString(), sOutsideText) << "referenced text stays a reference";
    EXPECT_NE(target[2].GetString(), source[2].GetString());
    EXPECT_EQ(target[2].GetFlags(), 0x300005u);
    EXPECT_TRUE(target[3].IsInlineString());
    EXPECT_TRUE(target == source);

    // Depth matters: the same referencing binary stays a reference when its array is copied, but
    // gets its own bytes when it is the value being copied.
    Value alone(source[0], target.GetAllocator());
    EXPECT_NE(alone.GetBinaryData(), static_cast<const void*>(outside))
        << "a binary value copied by itself owns a copy";
    EXPECT_EQ(alone.GetFlags(), 0xA00007u);
    EXPECT_TRUE(alone == source[0]);
}

// Member names and values follow the same rules as elements; what the
// source's pool holds (copied texts and binary data) is copied into the
// target's pool, so the copy outlives the source.
TEST(ZovJsonCopy, MembersAndOwnedDataOutliveTheSource)
{
    const std::string longName = "a member name longer than sixteen bytes";
    const uint8_t bytes[3] = {1, 2, 3};
    // Declared outside the block so that it is still there when the source and its pool are gone.
    Document target;
    {
        auto source = std::make_unique<Document>(kObjectType);
        auto& a = source->GetAllocator();
        Value owned;
        // Unlike the binary in the test above, this one has its bytes in the source's pool, so a
        // copied pointer would dangle after the block.
        owned.SetBinary(bytes, 3, kBinaryUint8, a);
        Value list(kArrayType);
        list.PushBack(owned, a);
        list.PushBack(Value(longName, a), a);
        list.PushBack(Value(7), a);
        source->AddMember(Value(longName, a), Value("short", a), a);
        source->AddMember(Value("n", a), Value(2.5), a);
        // A literal as the name may stay a reference in both documents, since it never goes away.
        source->AddMember(Value(StringRef("list")), list, a);
        target.CopyFrom(*source, target.GetAllocator());
        ASSERT_TRUE(target == *source);
        const Value& copied = target["list"][0];
        // The addresses are compared while both documents exist; after the block the source's
        // could no longer be asked for.
        EXPECT_NE(copied.GetBinaryData(), (*source)["list"][0].GetBinaryData());
        EXPECT_EQ(copied.GetFlags(), 0xA00007u);
        EXPECT_NE(target.MemberBegin()->name.GetString(), source->MemberBegin()->name.GetString());
    } // the source and its pool go here
    // From here on a pointer left into the source's pool would read freed memory, so names, texts
    // and bytes are all read again.
    EXPECT_EQ(target.MemberBegin()->name.GetString(), longName);
    EXPECT_STREQ(target[longName.c_str()].GetString(), "short");
    EXPECT_TRUE(target[longName.c_str()].IsInlineString());
    EXPECT_EQ(target["n"].GetDouble(), 2.5);
    const Value& list = target["list"];
    ASSERT_EQ(list.Size(), 3u);
    ASSERT_EQ(list[0].GetBinaryCount(), 3u);
    EXPECT_EQ(std::memcmp(list[0].GetBinaryData(), bytes, 3), 0);
    EXPECT_EQ(list[1].GetString(), longName);
    EXPECT_EQ(list[2].GetInt(), 7);
}

TEST(ZovJsonCopy, MovesCarryTheMarkAndLeaveNull)
{
    MemoryPoolAllocator allocator;
    Value v("some text that is long enough", allocator);
    // 0 differs from the mark of a fresh value, so a move that forgot the mark would leave 1 and
    // be noticed. The source falls back to null with mark 1.
    v.SetOwnershipMark(0);
    Value moved(std::move(v));
    EXPECT_EQ(moved.GetOwnershipMark(), 0);
    EXPECT_TRUE(v.IsNull()); // NOLINT: moved-from state is defined
    EXPECT_EQ(v.GetOwnershipMark(), 1);
    Value other(3);
    // The marks change places together with the contents: other now has the text and 0, moved has
    // the number.
    other.Swap(moved);
    EXPECT_EQ(other.GetOwnershipMark(), 0);
    EXPECT_EQ(moved.GetInt(), 3);
}

TEST(ZovJsonEquality, FollowsKindsAndNumbers)
{
    Document a;
    Document b;
    // The members stand in another order, and 1 and 2.0 are written as 1.0 and 2; neither makes
    // the documents unequal.
    a.Parse(R"({"x":[1,2.0,"s",null,true],"y":{"z":1}})");
    b.Parse(R"({"y":{"z":1.0},"x":[1.0,2,"s",null,true]})");
    ASSERT_FALSE(a.HasParseError());
    ASSERT_FALSE(b.HasParseError());
    EXPECT_TRUE(a == b);
    // One changed element deep inside is enough to make the whole documents differ.
    b["x"][4].SetBool(false);
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(Value(1) == Value(true));
    // The width a number was set with does not count, but its kind does: 1 and true are different.
    EXPECT_TRUE(Value(uint64_t(7)) == Value(7));
}

TEST(ZovJsonEquality, ObjectsMatchEachMemberByItsFirstNamesake)
{
    // Each member of the left object is compared with the first member of
    // the right one that has its name, wherever it stands.
    struct Case {
        const char* left;
        const char* right;
        bool equal;
    };
    // With repeated names the comparison is not symmetric. Two members "a":1 on the left both meet
    // the right's first "a":1 and match, though the right also has "a":2; with the sides
    // exchanged, the 2 would meet the 1 and fail. An object holding "a":1 and "a":2 is for the
    // same reason unequal to its own twin.
    const Case cases[] = {
        {R"({"":1,"a":2})", R"({"a":2,"":1})", true},
        {R"({"":1})", R"({"":2})", false},
        {R"({"ab":1,"ac":2})", R"({"ac":2,"ab":1})", true},
        {R"({"ab":1,"ac":2})", R"({"ab":2,"ac":1})", false},
        {R"({"ab":1,"ba":2})", R"({"ba":1,"ab":2})", false},
        {R"({"a":1,"abc":2})", R"({"abc":2,"a":1})", true},
        {R"({"abc":1})", R"({"abd":1})", false},
        {R"({"a\u0000b":1})", R"({"a\u0000c":1})", false},
        {R"({"a\u0000b":1,"a":2})", R"({"a":2,"a\u0000b":1})", true},
        {R"({"a_rather_long_member_name":{"x":[1]}})", R"({"a_rather_long_member_name":{"x":[1]}})",
         true},
        // A repeated name: both of the left's members meet the right's first.
        {R"({"a":1,"a":1})", R"({"a":1,"a":2})", true},
        {R"({"a":1,"a":2})", R"({"a":1,"a":2})", false},
        {R"({"a":1,"b":2})", R"({"a":1,"a":1})", false},
    };
    for (const Case& c : cases) {
        Document left;
        Document right;
        left.Parse(c.left);
        right.Parse(c.right);
        ASSERT_FALSE(left.HasParseError()) << c.left;
        ASSERT_FALSE(right.HasParseError()) << c.right;
        EXPECT_EQ(left == right, c.equal) << c.left << " == " << c.right;
    }
}

namespace {
// Records the events of a traversal as text.
struct EventRecorder {
    std::string events;
    // The letter before a number tells which event came, so an int and an int64 of the same value
    // leave different texts: i5 and I5.
    bool Null() { return Add("null"); }
    bool Bool(bool b) { return Add(b ? "true" : "false"); }
    bool Int(int i) { return Add("i" + std::to_string(i)); }
    bool Uint(unsigned u) { return Add("u" + std::to_string(u)); }
    bool Int64(int64_t i) { return Add("I" + std::to_string(i)); }
    bool Uint64(uint64_t u) { return Add("U" + std::to_string(u)); }
    bool Double(double d) { return Add("d" + std::to_string(d)); }
    bool String(const char* s, SizeType n, bool) { return Add("s" + std::string(s, n)); }
    bool StartObject() { return Add("{"); }
    bool Key(const char* s, SizeType n, bool) { return Add("k" + std::string(s, n)); }
    bool EndObject(SizeType n) { return Add("}" + std::to_string(n)); }
    bool StartArray() { return Add("["); }
    bool EndArray(SizeType n) { return Add("]" + std::to_string(n)); }
    // Returns true because a handler that returns false ends the traversal.
    bool Add(const std::string& e)
    {
        events += e + " ";
        return true;
    }
};
// The added array events are what sets this handler apart: Accept() uses them when a handler has
// them and otherwise sends the elements one by one.
struct TypedRecorder : EventRecorder {
    bool Int8Array(const int8_t*, SizeType n, bool c) { return Typed("int8", n, c); }
    bool Uint8Array(const uint8_t*, SizeType n, bool c) { return Typed("uint8", n, c); }
    bool Int16Array(const int16_t*, SizeType n, bool c) { return Typed("int16", n, c); }
    bool Uint16Array(const uint16_t*, SizeType n, bool c) { return Typed("uint16", n, c); }
    bool Int32Array(const int32_t*, SizeType n, bool c) { return Typed("int32", n, c); }
    bool Uint32Array(const uint32_t*, SizeType n, bool c) { return Typed("uint32", n, c); }
    bool Int64Array(const int64_t*, SizeType n, bool c) { return Typed("int64", n, c); }
    bool Uint64Array(const uint64_t*, SizeType n, bool c) { return Typed("uint64", n, c); }
    bool FloatArray(const float*, SizeType n, bool c) { return Typed("float", n, c); }
    bool DoubleArray(const double*, SizeType n, bool c) { return Typed("double", n, c); }
    // The last letter shows the copy argument: "c" when true, as for the pool's data, and "r" when
    // false, as for a reference.
    bool Typed(const char* t, SizeType n, bool c)
    {
        return Add(std::string(t) + "x" + std::to_string(n) + (c ? "c" : "r"));
    }
};
} // namespace

TEST(ZovJsonTraversal, BinaryValuesGoToTheirElementEvent)
{
    Document doc(kArrayType);
    auto& a = doc.GetAllocator();
    const float f[2] = {1.5f, 2.5f};
    const int16_t s[1] = {-4};
    Value v;
    v.SetBinary(f, 2, kBinaryFloat, a);
    doc.PushBack(v, a);
    v.SetBinaryRef(s, 1, kBinaryInt16);
    doc.PushBack(v, a);
    v.SetBinaryRef(s, 1, static_cast<BinaryType>(0x05)); // outside the known codes
    doc.PushBack(v, a);

    TypedRecorder typed;
    EXPECT_TRUE(doc.Accept(typed));
    // The unknown code comes out as an int8 array of no elements, so no byte is read with an
    // element size that isn't known.
    EXPECT_EQ(typed.events, "[ floatx2c int16x1r int8x0r ]3 ");

    EventRecorder plain;
    EXPECT_TRUE(doc.Accept(plain));
    // Without the array events a binary becomes an ordinary array: floats as doubles, small
    // integers as ints, and the unknown code as an empty one.
    EXPECT_EQ(plain.events, "[ [ d1.500000 d2.500000 ]2 [ i-4 ]1 [ ]0 ]3 ");
}

TEST(ZovJsonDocument, BuilderTurnsTypedEventsIntoBinaryValues)
{
    Document doc;
    const uint32_t data[2] = {5, 6};
    // The document is itself the handler, and && stops at the first event it refuses. With false
    // as the last argument the array keeps pointing at data, which must then outlive doc; with
    // true it gets its own bytes.
    auto generator = [&](Document& d) {
        return d.StartObject() && d.Key("r", 1, true) && d.Uint32Array(data, 2, false) &&
               d.Key("c", 1, true) && d.Uint32Array(data, 2, true) && d.EndObject(2);
    };
    doc.Populate(generator);
    ASSERT_FALSE(doc.HasParseError());
    EXPECT_EQ(doc["r"].GetBinaryData(), static_cast<const void*>(data));
    EXPECT_NE(doc["c"].GetBinaryData(), static_cast<const void*>(data));
    EXPECT_EQ(doc["c"].GetBinaryType(), kBinaryUint32);
    EXPECT_TRUE(doc["r"] == doc["c"]);
}

TEST(ZovJsonDocument, FailedBuildKeepsThePreviousRoot)
{
    Document doc;
    doc.SetInt(42);
    // Fails with an array still open, so a half-built value exists at that moment; it has to be
    // thrown away without touching the root.
    auto failing = [](Document& d) { return d.StartArray() && d.Int(1) && false; };
    doc.Populate(failing);
    EXPECT_EQ(doc.GetParseError(), kParseErrorTermination);
    EXPECT_EQ(doc.GetInt(), 42);
    // The end event claims five elements where one value was given and no array was opened. It
    // must be refused, since taking five would reach below what was built.
    auto unbalanced = [](Document& d) { return d.Int(1) && d.EndArray(5); };
    doc.Populate(unbalanced);
    EXPECT_TRUE(doc.HasParseError());
    EXPECT_EQ(doc.GetInt(), 42);
}

TEST(ZovJsonDocument, SharedPointerAndMove)
{
    ZovJsonDocumentPtr doc = std::make_shared<ZovJsonDocument>();
    doc->Parse(R"({"name":"a value long enough to need the allocator"})");
    // The text lies in the pool, so the pool has to move along with the value or the name would
    // point into the old document's storage.
    ZovJsonDocument moved(std::move(*doc));
    EXPECT_EQ(std::string(moved["name"].GetString()), "a value long enough to need the allocator");
    // Adding a long text shows that the moved document's allocator still works and not only that
    // the old content can be read.
    moved.AddMember("more", Value("another long text for the allocator", moved.GetAllocator()),
                    moved.GetAllocator());
    EXPECT_EQ(moved.MemberCount(), 2u);
}
