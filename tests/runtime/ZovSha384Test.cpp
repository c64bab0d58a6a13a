/*
 * Feeds known bytes to the SHA-384 hash, from memory and from files, and compares the hex text
 * with fixed digests. The file cases write their bytes with WriteFile, then hash them through
 * DigestOfFile, both without and with a caller's buffer. Lengths around 6144 bytes check the seams
 * between reads. The other tests pin the life of one hash object: zeros before Finish, a frozen
 * digest after it, and no digest at all once an input has failed.
 */
#include "runtime/files/ZovSha384.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// 251 does not divide 6144 (24 * 251 = 6024, with 120 left over), so the second read block starts
// at value 120 instead of 0. Blocks read twice or in the wrong order therefore change the digest.
std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

std::string WriteFile(const zovtest::TempDir& dir, const std::string& name,
                      const std::string& bytes)
{
    const std::string path = (dir.Path() / name).string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is handed on for reading.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string DigestOfFile(const std::string& path)
{
    ZovSha384 sha;
    // EXPECT lets the function go on and return a string; an ASSERT would need a void function.
    // After a failed read the text is empty, so the caller's comparison fails too.
    EXPECT_TRUE(sha.UpdateFromFile(path));
    sha.Finish();
    return sha.ToHexString();
}

// The same through a buffer of the caller's of this size.
std::string DigestOfFile(const std::string& path, size_t bufferSize)
{
    // Size 1 hands over single bytes, and 7 does not divide a 6144 byte file evenly: 877 full
    // reads take 6139 bytes and the last brings 5.
    std::vector<unsigned char> buffer(bufferSize);
    ZovSha384 sha;
    EXPECT_TRUE(sha.UpdateFromFile(path, buffer));
    sha.Finish();
    return sha.ToHexString();
}

// SHA-384 yields 48 bytes, hence 96 hex digits. This is the digest of no input at all, so a failed
// read that went unnoticed would look exactly like it.
const char* const kEmptyDigest = "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da"
                                 "274edebfe76f65fbd51ad2f14898b95b";

} // namespace

TEST(ZovSha384Test, FilesGiveTheStandardDigestsAcrossReadBlockBoundaries)
{
    struct Case {
        const char* name;
        std::string bytes;
        const char* digest;
    };
    const Case cases[] = {
        {"empty", "", kEmptyDigest},
        {"abc", "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
         "8086072ba1e7cc2358baeca134c825a7"},
        {"two-block message", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6"
         "b0455a8520bc4e6f5fe95b1fe3c8452b"},
        {"one byte short of a read block", Pattern(6143),
         "4d1ccbfb5895dd7672deb94ac2423d65949eebc0bbbf622e61be259d23921724"
         "aefbc3658f4b31d5077234ef6a63ff8e"},
        {"exactly one read block", Pattern(6144),
         "d09d585dc74c4976add6216cc4a66c95cc6df737527c4680dd58ef12e8813815"
         "0c5ce8986e0e5db45dcfa8301359b5d8"},
        {"one byte over a read block", Pattern(6145),
         "d90b9c1f5e15a73c423eb6edeb2b287b64ac96cb3db6942452aff65fb6cbe695"
         "7ef9668440cacb52f2068d52cb7d65b2"},
        {"exactly two read blocks", Pattern(12288),
         "4770cfe28aeb73ad1c82a2f7e35bb62c8ec13296d0b312d75f162b1c7da65167"
         "0195b002c1b674ce080766b3473406b1"},
        {"a million a", std::string(1000000, 'a'),
         "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b"
         "07b8b3dc38ecc4ebae97ddd87f3d8985"},
    };
    zovtest::TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteFile(dir, "file" + std::to_string(n++), c.bytes);
        EXPECT_EQ(DigestOfFile(path), c.digest);
        // The caller's buffer, at any size, reads the same bytes.
        for (const size_t bufferSize : {size_t{1}, size_t{7}, ZovSha384::kLargeReadBlockSize})
            EXPECT_EQ(DigestOfFile(path, bufferSize), c.digest) << bufferSize;
    }
}

TEST(ZovSha384Test, DigestIsZeroUntilFinishAndFinishIsOnce)
{
    ZovSha384 sha;
    EXPECT_EQ(sha.ToHexString(), std::string(96, '0'));
    sha.Finish();
    EXPECT_EQ(sha.ToHexString(), kEmptyDigest);
    sha.Finish();
    EXPECT_EQ(sha.ToHexString(), kEmptyDigest);

    // Input after the end changes nothing.
    EXPECT_FALSE(sha.Update("abc", 3));
    // The file is readable, so the refusal comes from the finished state and not from the file.
    zovtest::TempDir dir;
    EXPECT_FALSE(sha.UpdateFromFile(WriteFile(dir, "late", "abc")));
    EXPECT_EQ(sha.ToHexString(), kEmptyDigest);
}

TEST(ZovSha384Test, MemoryAndFileInputFeedTheSameHash)
{
    zovtest::TempDir dir;
    ZovSha384 sha;
    // "ab" from memory and "c" from a file must run on in one hash, giving the digest of "abc"
    // from the table above.
    EXPECT_TRUE(sha.Update("ab", 2));
    EXPECT_TRUE(sha.UpdateFromFile(WriteFile(dir, "c", "c")));
    sha.Finish();
    EXPECT_EQ(sha.ToHexString(), "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
                                 "8086072ba1e7cc2358baeca134c825a7");
}

// A file that cannot be read must never pass for the digest of an empty file.
TEST(ZovSha384Test, UnreadableInputReportsFailureAndNoDigest)
{
    zovtest::TempDir dir;
    const std::string paths[] = {
        (dir.Path() / "missing").string(), // cannot be opened
        dir.Path().string(),               // opens, but reading fails
        "",
    };
    std::vector<unsigned char> buffer(ZovSha384::kLargeReadBlockSize);
    for (const std::string& path : paths) {
        for (const bool ownBuffer : {false, true}) {
            SCOPED_TRACE(path + (ownBuffer ? " (caller's buffer)" : ""));
            // A failure stays with its object, so each path and buffer choice starts with a fresh
            // hash.
            ZovSha384 sha;
            EXPECT_FALSE(ownBuffer ? sha.UpdateFromFile(path, buffer) : sha.UpdateFromFile(path));
            EXPECT_FALSE(sha.IsValid());
            // Finish on a failed hash must leave the text empty; neither zeros nor the empty
            // file's digest may come out.
            sha.Finish();
            EXPECT_EQ(sha.ToHexString(), "");
            EXPECT_NE(sha.ToHexString(), kEmptyDigest);
        }
    }

    // No buffer to read through: a failure, not an endless loop of empty reads.
    {
        ZovSha384 sha;
        EXPECT_FALSE(sha.UpdateFromFile(WriteFile(dir, "x", "x"), std::span<unsigned char>()));
        EXPECT_FALSE(sha.IsValid());
    }

    // A later readable file does not make the failed digest whole again.
    ZovSha384 sha;
    EXPECT_FALSE(sha.UpdateFromFile((dir.Path() / "missing").string()));
    // The return value speaks for this one call only, so it is true although the object has
    // already failed. A caller that adds several inputs has to look at each result, at IsValid or
    // at the empty text in the end.
    EXPECT_TRUE(sha.UpdateFromFile(WriteFile(dir, "abc", "abc")));
    sha.Finish();
    EXPECT_EQ(sha.ToHexString(), "");
}
