#include "foundation/ZovMemoryStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

TEST(MemoryStream, PutFillsFixedChunksAndGatherReturnsTheBytesInOrder)
{
    ZovMemoryStream<char> stream;
    for (int i = 0; i < 5000; ++i)
        stream.Put(static_cast<char>(i % 251));
    EXPECT_EQ(stream.GetLength(), 5000u);
    ASSERT_EQ(stream.GetChunks().size(), 2u);
    EXPECT_EQ(stream.GetChunks()[0]->Size(), 4096u);

    auto block = stream.Gather(0, stream.GetLength());
    ASSERT_EQ(block->Size(), 5000u);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(block->Data()[i], static_cast<char>(i % 251)) << i;

    auto middle = stream.Gather(4090, 10);
    EXPECT_EQ(std::string(middle->Data(), 10), std::string(block->Data() + 4090, 10));
}

TEST(MemoryStream, WriteSizesNewChunksFromWhatIsLeftAndTheMinimum)
{
    struct Case {
        std::vector<std::size_t> writes;
        std::size_t minChunk;
        std::vector<uint64_t> chunkSizes;
    } cases[] = {
        {{10000}, 0, {12288}},
        {{10}, 0, {4096}},
        {{10}, 5000, {8192}},
        {{4096, 1}, 0, {4096, 4096}},
        {{4000, 200}, 0, {4096, 4096}}, // 96 bytes fill the first, 104 start the second
        {{0}, 0, {}},
    };
    for (const Case& c : cases) {
        ZovMemoryStream<unsigned char> stream;
        std::size_t total = 0;
        for (std::size_t n : c.writes) {
            const std::vector<unsigned char> data(n, static_cast<unsigned char>(n));
            stream.Write(data.data(), n, c.minChunk);
            total += n;
        }
        EXPECT_EQ(stream.GetLength(), total);
        std::vector<uint64_t> sizes;
        for (const auto& chunk : stream.GetChunks())
            sizes.push_back(chunk->Size());
        EXPECT_EQ(sizes, c.chunkSizes) << c.writes.front() << " min " << c.minChunk;
    }
}

TEST(MemoryStream, ForEachChunkGivesOnePiecePerChunkTouched)
{
    ZovMemoryStream<char> stream;
    std::string data(9000, 'x');
    std::iota(data.begin(), data.end(), 'a');
    stream.Write(data.data(), 4096);
    stream.Write(data.data() + 4096, data.size() - 4096);
    std::vector<std::size_t> pieces;
    std::string seen;
    stream.ForEachChunk(4000, 200, [&](const char* p, std::size_t n) {
        pieces.push_back(n);
        seen.append(p, n);
    });
    EXPECT_EQ(pieces, (std::vector<std::size_t>{96, 104}));
    EXPECT_EQ(seen, data.substr(4000, 200));

    // A range past the end is cut to the stream.
    std::size_t total = 0;
    stream.ForEachChunk(8990, 100, [&](const char*, std::size_t n) { total += n; });
    EXPECT_EQ(total, 10u);
}

TEST(MemoryStream, NullWriteReservesWithoutCopying)
{
    ZovMemoryStream<char> stream;
    stream.Write(nullptr, 100);
    stream.Put('z');
    EXPECT_EQ(stream.GetLength(), 101u);
    EXPECT_EQ(stream.Gather(100, 1)->Data()[0], 'z');
}

// A writer filling the room in place: the room is the rest of the current
// chunk (a new one when it is full), the bytes count from Commit on, and
// they stay in order with what Put and Write add around them, also after a
// Truncate.
TEST(MemoryStream, BytesWrittenInTheRoomCountFromTheirCommit)
{
    struct Case {
        std::size_t before;    // bytes written before the room is asked for
        std::size_t commit;    // bytes written in place and committed
        std::size_t available; // room expected
    } cases[] = {
        {0, 10, 4096}, {10, 4086, 4086}, {4095, 1, 1}, {4096, 7, 4096}, {5000, 0, 3192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        ZovMemoryStream<char> stream;
        std::string want;
        for (std::size_t i = 0; i < c.before; ++i)
            want += static_cast<char>('a' + i % 26);
        stream.Write(want.data(), want.size());
        std::size_t available = 0;
        char* room = stream.Room(available);
        EXPECT_EQ(available, c.available);
        for (std::size_t i = 0; i < c.commit; ++i)
            room[i] = static_cast<char>('A' + i % 26);
        EXPECT_EQ(stream.GetLength(), c.before);
        stream.Commit(c.commit);
        want.append(room, c.commit);
        stream.Put('!');
        want += '!';
        ASSERT_EQ(stream.GetLength(), want.size());
        EXPECT_EQ(std::string(stream.Gather(0, want.size())->Data(), want.size()), want);
    }

    ZovMemoryStream<char> stream;
    stream.Write(std::string(4096, 'x').data(), 4096);
    stream.Write(std::string(904, 'x').data(), 904);
    stream.Truncate(4094);
    std::size_t available = 0;
    char* room = stream.Room(available);
    ASSERT_EQ(available, 2u);
    room[0] = 'y';
    stream.Commit(1);
    stream.Write("zz", 2);
    EXPECT_EQ(std::string(stream.Gather(4092, 5)->Data(), 5), "xxyzz");
    EXPECT_EQ(stream.GetLength(), 4097u);
}

// Streams of up to two chunks keep their chunk list inside the object, longer
// ones on the heap: copies and moves of either keep the bytes and leave the
// source as the operation promises.
TEST(MemoryStream, CopiesAndMovesKeepTheChunksInsideOrOnTheHeap)
{
    for (const std::size_t length : {0, 10, 4096, 5000, 9000, 20000}) {
        std::string data(length, 'x');
        std::iota(data.begin(), data.end(), 'a');
        ZovMemoryStream<char> source;
        for (char c : data)
            source.Put(c);
        const std::size_t chunks = source.GetChunks().size();
        const auto bytes = [](const ZovMemoryStream<char>& stream) {
            std::string out;
            stream.ForEachChunk(0, stream.GetLength(),
                                [&out](const char* p, std::size_t n) { out.append(p, n); });
            return out;
        };
        ASSERT_EQ(bytes(source), data) << length;

        ZovMemoryStream<char> copy(source);
        EXPECT_EQ(bytes(copy), data) << length;
        EXPECT_EQ(bytes(source), data) << length;
        // A copy shares the chunks, in order.
        ASSERT_EQ(copy.GetChunks().size(), chunks) << length;
        for (std::size_t i = 0; i < chunks; ++i)
            EXPECT_EQ(copy.GetChunks()[i], source.GetChunks()[i]) << length << " " << i;

        ZovMemoryStream<char> moved(std::move(copy));
        EXPECT_EQ(bytes(moved), data) << length;
        EXPECT_TRUE(copy.GetChunks().empty()) << length;

        // Assignments over a stream that holds chunks of its own, inside and
        // on the heap.
        for (const std::size_t before : {1, 3}) {
            ZovMemoryStream<char> target;
            target.Write(std::string(before * 4096, 'q').data(), before * 4096);
            target = moved;
            EXPECT_EQ(bytes(target), data) << length << " over " << before;
            ZovMemoryStream<char> other;
            other.Write(std::string(before * 4096, 'q').data(), before * 4096);
            ZovMemoryStream<char> from(moved);
            other = std::move(from);
            EXPECT_EQ(bytes(other), data) << length << " over " << before;
            EXPECT_TRUE(from.GetChunks().empty()) << length << " over " << before;
        }
        // Growing a copy leaves the source alone.
        moved.Write(std::string(5000, 'w').data(), 5000);
        EXPECT_EQ(bytes(source), data) << length;
        EXPECT_EQ(bytes(moved), data + std::string(5000, 'w')) << length;
    }
}

TEST(MemoryBlock, ResizeKeepsContentsAlignmentAndRounding)
{
    ZovMemoryBlock<char> block;
    block.Resize(5);
    EXPECT_EQ(block.Capacity(), 8u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block.Data()) % 4, 0u);
    std::memcpy(block.Data(), "abcde", 5);
    char* before = block.Data();
    block.Resize(8); // fits: nothing changes
    EXPECT_EQ(block.Data(), before);
    block.Resize(1000);
    EXPECT_GE(block.Capacity(), 1000u);
    EXPECT_EQ(std::string(block.Data(), 5), "abcde");
    block.Resize(0);
    EXPECT_EQ(block.Data(), nullptr);
    EXPECT_EQ(block.Capacity(), 0u);

    ZovMemoryBlock<char> growing;
    growing.SetGrowth(true);
    growing.Resize(17);
    EXPECT_EQ(growing.Capacity(), 32u);
    growing.Resize(5000);
    EXPECT_EQ(growing.Capacity(), 8192u);
}
