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
