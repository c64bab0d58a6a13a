/*
 * Checks ZovFile on real files in a temporary directory: opening, reads and writes at offsets,
 * lengths, reading whole files, and writing without the cache. An object is created for a path
 * first and works on the file only after Open with its mode flags. Failures come back as false, or
 * as null from ReadAll, and GetLastError then holds a phrase or a number as text. Most contents
 * follow a pattern based on the byte's position, so the expected byte at an offset can be
 * computed.
 */
#include "runtime/files/ZovFile.h"

#include "support/AssertRecorder.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace {

class File : public ::testing::Test {
protected:
    std::string At(const std::string& name) const { return (mDir.Path() / name).string(); }

    // Byte i is the letter at i % 26, so byte 90 is 'm', since 90 % 26 is 12. The content is
    // returned for comparison with what is read back.
    std::string WriteBytes(const std::string& name, size_t length)
    {
        std::string content;
        for (size_t i = 0; i < length; ++i)
            content += static_cast<char>('a' + i % 26);
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before a test opens it.
        std::ofstream(At(name), std::ios::binary) << content;
        return content;
    }

    zovtest::TempDir mDir;
};

} // namespace

TEST_F(File, OpenStatesAndTheirErrorTexts)
{
    const auto file = ZovFile::Create(At("missing"));
    EXPECT_EQ(file->GetPath(), At("missing"));
    EXPECT_EQ(file->GetLastError(), "");
    EXPECT_FALSE(file->IsOpen());
    EXPECT_TRUE(file->Close()) << "closing a closed file succeeds";

    char byte = 0;
    EXPECT_FALSE(file->ReadAt(0, 1, &byte));
    EXPECT_EQ(file->GetLastError(), "Not open");
    EXPECT_FALSE(file->Flush());
    EXPECT_EQ(file->GetLastError(), "No open");
    EXPECT_FALSE(file->WriteAt(0, 1, &byte));
    EXPECT_EQ(file->GetLastError(), "Not open");

    EXPECT_FALSE(file->Open(ZovFile::eRead));
    // The failed open leaves a number as text, where the calls on a closed file above leave a
    // phrase.
    EXPECT_EQ(file->GetLastError(), "2");
    EXPECT_FALSE(file->Open(ZovFile::eRead | ZovFile::eCreate)) << "create needs write";
    EXPECT_FALSE(file->IsOpen());

    // The refused opens above did not create the file, so this call has to do it.
    ASSERT_TRUE(file->Open(ZovFile::eWrite | ZovFile::eCreate | ZovFile::eNoCache));
    EXPECT_EQ(file->GetLastError(), "2") << "a success does not clear the last error";
    // The refused second open leaves the first one in force, as IsOpen shows below.
    EXPECT_FALSE(file->Open(ZovFile::eWrite));
    EXPECT_EQ(file->GetLastError(), "Already open");
    EXPECT_TRUE(file->IsOpen());
    EXPECT_FALSE(file->ReadAt(0, 1, &byte)) << "opened for writing only";
    EXPECT_EQ(file->GetLastError(), "9");
    EXPECT_TRUE(file->Close());
    EXPECT_FALSE(file->IsOpen());
}

TEST_F(File, WritesAtOffsetsAndReadsThemBack)
{
    const auto out = ZovFile::Create(At("data"));
    ASSERT_TRUE(out->Open(ZovFile::eWrite | ZovFile::eCreate));
    // The later part is written first, which leaves bytes 5 to 9 unwritten. They read back as
    // zeros, and the length is 10 + 5 = 15.
    EXPECT_TRUE(out->WriteAt(10, 5, "world"));
    EXPECT_TRUE(out->WriteAt(0, 5, "hello"));
    // A length of zero succeeds with a null buffer and changes neither content nor length.
    EXPECT_TRUE(out->WriteAt(3, 0, nullptr));
    EXPECT_TRUE(out->Flush());
    EXPECT_EQ(out->GetEOF(), 15u);

    const auto in = ZovFile::Create(At("data"));
    ASSERT_TRUE(in->Open(ZovFile::eRead));
    char buffer[16] = {};
    ASSERT_TRUE(in->ReadAt(0, 15, buffer));
    // Both strings are built with an explicit length of 15, because the zeros in the gap would
    // otherwise end them after "hello".
    EXPECT_EQ(std::string(buffer, 15), std::string("hello\0\0\0\0\0world", 15));
    ASSERT_TRUE(in->ReadAt(10, 5, buffer));
    EXPECT_EQ(std::string(buffer, 5), "world");

    const auto again = ZovFile::Create(At("data"));
    ASSERT_TRUE(again->Open(ZovFile::eWrite | ZovFile::eTruncate));
    EXPECT_EQ(again->GetEOF(), 0u);
    // in was opened before the truncation and saw 15 bytes; it must now report 0 and not a
    // remembered length.
    EXPECT_EQ(in->GetEOF(), 0u) << "the length is read afresh";
}

TEST_F(File, AShortReadIsReportedAndNeverPassesForData)
{
    WriteBytes("hundred", 100);
    const auto file = ZovFile::Create(At("hundred"));
    ASSERT_TRUE(file->Open(ZovFile::eRead));

    // Filled with 'x' so that a byte the read left untouched would be noticed.
    std::vector<char> buffer(100, 'x');
    // Only 10 of the 100 bytes asked for exist, from byte 90 ('m') to byte 99 ('v'). They are
    // delivered although the call fails, and the other 90 bytes are set to zero.
    EXPECT_FALSE(file->ReadAt(90, 100, buffer.data()));
    EXPECT_EQ(file->GetLastError(), "Short read");
    EXPECT_EQ(std::string(buffer.data(), 10), "mnopqrstuv");
    for (size_t i = 10; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], 0) << "bytes past the end are zeroed, at " << i;

    EXPECT_FALSE(file->ReadAt(200, 1, buffer.data())) << "past the end";
    EXPECT_TRUE(file->ReadAt(0, 100, buffer.data())) << "exactly to the end";
    // Reading nothing at the very end is no short read.
    EXPECT_TRUE(file->ReadAt(100, 0, buffer.data()));
}

TEST_F(File, ReadAllGathersWholeFilesInChunks)
{
    // The length is 32868, which is not a multiple of 16384, so the content does not end on such a
    // boundary.
    const std::string content = WriteBytes("big", 16384 * 2 + 100);
    const auto file = ZovFile::Create(At("big"));
    EXPECT_EQ(ZovFile::ReadAll(*file, false), nullptr) << "a closed file";
    ASSERT_TRUE(file->Open(ZovFile::eRead));

    const auto block = ZovFile::ReadAll(*file, false);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->Size(), content.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block->Data()), block->Size()), content);

    // The second call on the same open file gives the whole content again, so it does not depend
    // on where the first one stopped. The added zero byte counts in Size.
    const auto terminated = ZovFile::ReadAll(*file, true);
    ASSERT_NE(terminated, nullptr);
    ASSERT_EQ(terminated->Size(), content.size() + 1);
    EXPECT_EQ(terminated->Data()[content.size()], 0);
    EXPECT_TRUE(file->IsOpen()) << "the caller closes the file";

    WriteBytes("empty", 0);
    const auto empty = ZovFile::Create(At("empty"));
    ASSERT_TRUE(empty->Open(ZovFile::eRead));
    const auto none = ZovFile::ReadAll(*empty, false);
    // An empty file gives a block of size 0; null is kept for failure, as with the closed file
    // above.
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->Size(), 0u);
    const auto nul = ZovFile::ReadAll(*empty, true);
    ASSERT_NE(nul, nullptr);
    ASSERT_EQ(nul->Size(), 1u);
    EXPECT_EQ(nul->Data()[0], 0);
}

TEST_F(File, ReadAllOfAFolderFails)
{
    const auto folder = ZovFile::Create(mDir.Path().string());
    ASSERT_TRUE(folder->Open(ZovFile::eRead));
    // A folder's reported length cannot be read as bytes.
    const auto block = ZovFile::ReadAll(*folder, false);
    // Whether a folder reports a length depends on the file system. With a positive length the
    // read is tried and fails; with 0 there is nothing to read, and the result is the same as for
    // an empty file.
    if (folder->GetEOF() > 0) {
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(folder->GetLastError(), "21");
    } else {
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->Size(), 0u);
    }
}

TEST_F(File, LengthOfAClosedFileIsAnAssertion)
{
    const auto file = ZovFile::Create(At("closed"));
    // Set up before the call so that the expected assertion is recorded; the call still returns,
    // with 0 and an error text.
    zovtest::AssertRecorder asserts;
    EXPECT_EQ(file->GetEOF(), 0u);
    EXPECT_TRUE(asserts.SawOnly("false", "GetEOF"));
    EXPECT_EQ(file->GetLastError(), "Not open");
}

// A long write without the cache goes out window by window (write-back
// started, the window before dropped): the bytes stay exactly as written,
// also when a write goes back before the windows.
TEST_F(File, WritesWithoutTheCacheKeepEveryByte)
{
    const auto out = ZovFile::Create(At("nocache"));
    ASSERT_TRUE(out->Open(ZovFile::eWrite | ZovFile::eCreate | ZovFile::eNoCache));
    std::string chunk(256 * 1024, '\0');
    // 20 MiB, written as 80 chunks of 256 KiB.
    const uint64_t total = 20ull << 20;
    for (uint64_t offset = 0; offset < total; offset += chunk.size()) {
        // The letter depends on the offset in the file and not in the chunk. The second chunk
        // starts at 262144 and so with 'm', which means swapped neighbours would be noticed.
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>('a' + (offset + i) % 26);
        ASSERT_TRUE(out->WriteAt(offset, chunk.size(), chunk.data()));
    }
    // Overwrites bytes 5 to 8, far behind the last write; the length checked below must stay at
    // total.
    ASSERT_TRUE(out->WriteAt(5, 4, "head"));
    ASSERT_TRUE(out->Flush());
    ASSERT_TRUE(out->Close());

    const auto in = ZovFile::Create(At("nocache"));
    ASSERT_TRUE(in->Open(ZovFile::eRead));
    ASSERT_EQ(in->GetEOF(), total);
    std::string back(chunk.size(), '\0');
    for (uint64_t offset = 0; offset < total; offset += back.size()) {
        ASSERT_TRUE(in->ReadAt(offset, back.size(), back.data()));
        for (size_t i = 0; i < back.size(); ++i) {
            const uint64_t at = offset + i;
            // Bytes 5 to 8 come from the late write, so at 6 the 'e' of "head" is expected; all
            // others keep the pattern.
            const char expected =
                at >= 5 && at < 9 ? "head"[at - 5] : static_cast<char>('a' + at % 26);
            // An ASSERT stops at the first wrong byte, where an EXPECT could report millions.
            ASSERT_EQ(back[i], expected) << at;
        }
    }
}
