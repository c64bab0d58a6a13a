// The codec calls of the entry point, in process, as the Node addon makes
// them: argc 0, argv null, one pair set (or more, to show which one wins).

#include "app/AuthApp_LaunchState.h"
#include "app/ZovCloudHelper_InitParams.h"
#include "cloud/Cloud_Envelope.h"
#include "cloud/Cloud_EnvelopeKey.h"
#include "cloud/Cloud_Random.h"
#include "support/AssertRecorder.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace {

using ZovCloudHelper::InitParams;
using Bytes = std::vector<uint8_t>;

// Drives Launch_AuthFramework through an InitParams block whose data fields form pairs:
// encryptedData (A) and plainData (B) for the legacy generation, encryptedData2 (C) and plainData2
// (D) for the current one. Filling a plain pair asks for encryption, filling an encrypted pair for
// decryption, and the answer lands in the other pair of that generation. Encrypt makes the
// envelopes that the tests feed back in; Taken copies an output, frees it and nulls the pointer,
// so an output can be taken once. Failing calls are checked for their result code and, where an
// output was preset, for leaving it as it was.
Bytes Taken(void*& data, uint32_t size)
{
    Bytes bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    // The framework's buffer is malloc'd at least this long; free() is the
    // caller's release (the sanitizer checks the pairing).
    EXPECT_GE(malloc_usable_size(data), size);
    std::free(data);
    data = nullptr;
    return bytes;
}

class LaunchCodec : public ::testing::Test {
protected:
    // The block is both input and output: the results are read from the same params that were
    // passed in.
    int Call(InitParams& params) { return Launch_AuthFramework(0, nullptr, &params); }
    // An envelope of the generation, through the entry point.
    Bytes Encrypt(const std::string& text, bool current)
    {
        InitParams p{};
        // The block takes a writable pointer, so the const text is copied; the copy has to live
        // until Call returns.
        std::string plain = text;
        (current ? p.plainData2 : p.plainData) = plain.data();
        (current ? p.plainSize2 : p.plainSize) = static_cast<uint32_t>(plain.size());
        EXPECT_EQ(Call(p), 0);
        return current ? Taken(p.encryptedData2, p.encryptedSize2)
                       : Taken(p.encryptedData, p.encryptedSize);
    }
    zovtest::TempHome mHome;
    // An array inside the fixture, not a heap block: a call that freed the old output pointer
    // would fail under the sanitizer, and an unchanged pointer is easy to recognise.
    char mCallerBuffer[8] = "caller";
};

TEST_F(LaunchCodec, ANullBlockAnswers1WithAnAssertion)
{
    // Has to exist before the call, or the assertion would not be recorded.
    zovtest::AssertRecorder asserts;
    EXPECT_EQ(Launch_AuthFramework(0, nullptr, nullptr), ZovCloudHelper::eLaunch_InvalidArgs);
    const auto reports = asserts.Reports();
    // Fatal, because the lines below index the first report.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].condition, "false");
    EXPECT_EQ(reports[0].function, "Launch_AuthFramework");
    EXPECT_EQ(reports[0].file, "Auth_FrameworkIF");
}

TEST_F(LaunchCodec, EachGenerationRoundTripsThroughItsPairs)
{
    for (const bool current : {false, true}) {
        SCOPED_TRACE(current ? "pairs C and D" : "pairs A and B");
        Bytes envelope = Encrypt("the secret", current);
        // The 10 bytes of text give 96 in both generations, 32 more than the 64 of an empty
        // envelope.
        EXPECT_EQ(envelope.size(), 96u);
        InitParams p{};
        (current ? p.encryptedData2 : p.encryptedData) = envelope.data();
        (current ? p.encryptedSize2 : p.encryptedSize) = static_cast<uint32_t>(envelope.size());
        // The old output pointer is the caller's: overwritten, never freed.
        (current ? p.plainData2 : p.plainData) = mCallerBuffer;
        // Fatal on purpose: after a failed call the output still points at mCallerBuffer, and
        // Taken would hand that to free().
        ASSERT_EQ(Call(p), 0);
        const Bytes plain =
            current ? Taken(p.plainData2, p.plainSize2) : Taken(p.plainData, p.plainSize);
        EXPECT_EQ(std::string(plain.begin(), plain.end()), "the secret");
    }
}

TEST_F(LaunchCodec, TheFirstSetPairWinsInTheOrderABCD)
{
    Bytes legacy = Encrypt("legacy", false);
    std::string plain = "plain";
    // As long as the envelope of a short text, so its content and not its length gets it refused.
    Bytes junk(96, 0);

    // A and B set: A is decrypted into B (B's old pointer overwritten).
    InitParams ab{};
    ab.encryptedData = legacy.data();
    ab.encryptedSize = static_cast<uint32_t>(legacy.size());
    ab.plainData = plain.data();
    ab.plainSize = static_cast<uint32_t>(plain.size());
    ASSERT_EQ(Call(ab), 0);
    EXPECT_NE(ab.plainData, plain.data());
    const Bytes fromA = Taken(ab.plainData, ab.plainSize);
    EXPECT_EQ(std::string(fromA.begin(), fromA.end()), "legacy");
    // The decrypted text went into a new block; the caller's own string was not written over.
    EXPECT_EQ(plain, "plain");

    // B and C set: B is encrypted (C's junk is never looked at).
    InitParams bc{};
    bc.plainData = plain.data();
    bc.plainSize = static_cast<uint32_t>(plain.size());
    bc.encryptedData2 = junk.data();
    bc.encryptedSize2 = static_cast<uint32_t>(junk.size());
    ASSERT_EQ(Call(bc), 0);
    EXPECT_EQ(Taken(bc.encryptedData, bc.encryptedSize).size(), 96u);
    // D is still null from the initialisation, so C was not decrypted alongside.
    EXPECT_EQ(bc.plainData2, nullptr);

    // A pointer with length 0 is no pair: with A empty, C's junk is refused.
    InitParams emptyA{};
    emptyA.encryptedData = legacy.data();
    emptyA.encryptedData2 = junk.data();
    emptyA.encryptedSize2 = static_cast<uint32_t>(junk.size());
    emptyA.plainData2 = mCallerBuffer;
    EXPECT_EQ(Call(emptyA), ZovCloudHelper::eLaunch_DecryptError);
    EXPECT_EQ(emptyA.plainData2, mCallerBuffer);
    EXPECT_EQ(emptyA.plainSize2, 0u);
}

TEST_F(LaunchCodec, RefusedEnvelopesAnswer3AndLeaveTheOutputAlone)
{
    const Bytes current = Encrypt("current one", true);
    const Bytes legacy = Encrypt("legacy one", false);
    Bytes damaged = current;
    // Flips a single bit and keeps the length, so only the content can give the damage away.
    damaged[70] ^= 0x40;
    // The bool picks the input pair: true puts the bytes in C with D as the output, false puts
    // them in A with B as the output. The 63 bytes of the short case are one fewer than an empty
    // envelope has.
    const std::pair<const char*, std::pair<Bytes, bool>> cases[] = {
        {"the other generation in C", {legacy, true}},
        {"the other generation in A", {current, false}},
        {"a damaged payload", {damaged, true}},
        {"too short", {Bytes(current.begin(), current.begin() + 63), true}},
        {"not an envelope", {Bytes(100, 'x'), false}},
    };
    for (const auto& [what, c] : cases) {
        SCOPED_TRACE(what);
        // The table is const while the block takes writable pointers, so each round works on its
        // own copy.
        Bytes envelope = c.first;
        InitParams p{};
        (c.second ? p.encryptedData2 : p.encryptedData) = envelope.data();
        (c.second ? p.encryptedSize2 : p.encryptedSize) = static_cast<uint32_t>(envelope.size());
        (c.second ? p.plainData2 : p.plainData) = mCallerBuffer;
        (c.second ? p.plainSize2 : p.plainSize) = 7;
        EXPECT_EQ(Call(p), ZovCloudHelper::eLaunch_DecryptError);
        EXPECT_EQ(c.second ? p.plainData2 : p.plainData, mCallerBuffer);
        // The 7 set before the call is a marker: a size cleared to 0 on failure would show here.
        EXPECT_EQ(c.second ? p.plainSize2 : p.plainSize, 7u);
    }
}

TEST_F(LaunchCodec, AnEmptyEnvelopeDecryptsToAnEmptyMallocdBlock)
{
    // Made by the codec directly, because the entry point treats a pair of length 0 as not set and
    // would not encrypt it.
    const Cloud_Bytes made = EncryptBlob(nullptr, 0);
    Bytes envelope(made->Data(), made->Data() + made->Size());
    ASSERT_EQ(envelope.size(), 64u);
    InitParams p{};
    p.encryptedData2 = envelope.data();
    p.encryptedSize2 = static_cast<uint32_t>(envelope.size());
    p.plainData2 = mCallerBuffer;
    p.plainSize2 = 3;
    ASSERT_EQ(Call(p), 0);
    EXPECT_EQ(p.plainSize2, 0u);
    // The size went from 3 to 0 and the pointer was replaced, so the caller has a block to free
    // even though it holds no text.
    EXPECT_NE(p.plainData2, mCallerBuffer);
    std::free(p.plainData2);
}

TEST_F(LaunchCodec, FailuresInsideTheCodecAreResultsNotExceptions)
{
    std::string plain = "data";
    // Made first, while the random source still works and the key file's mode is unchanged; the
    // last decryption below needs a good envelope.
    Bytes envelope = Encrypt("data", true);

    // The random source fails: 5, nothing thrown, the output untouched.
    Cloud_Random::SetFillForTesting([](void*, std::size_t) {
        throw std::system_error(EIO, std::generic_category(), "getrandom");
    });
    for (const bool current : {false, true}) {
        InitParams p{};
        (current ? p.plainData2 : p.plainData) = plain.data();
        (current ? p.plainSize2 : p.plainSize) = 4;
        (current ? p.encryptedData2 : p.encryptedData) = mCallerBuffer;
        EXPECT_EQ(Call(p), ZovCloudHelper::eLaunch_EncryptError);
        EXPECT_EQ(current ? p.encryptedData2 : p.encryptedData, mCallerBuffer);
    }
    // The replaced fill outlasts the loop: left in place, it would fail the next encryption for
    // the wrong reason and could reach later tests.
    Cloud_Random::SetFillForTesting(nullptr);

    // The key file cannot be trusted: 5 when encrypting, 3 when decrypting.
    ::chmod(Cloud_EnvelopeKey::Path().c_str(), 0644);
    InitParams encrypt{};
    encrypt.plainData2 = plain.data();
    encrypt.plainSize2 = 4;
    EXPECT_EQ(Call(encrypt), ZovCloudHelper::eLaunch_EncryptError);
    InitParams decrypt{};
    decrypt.encryptedData2 = envelope.data();
    decrypt.encryptedSize2 = static_cast<uint32_t>(envelope.size());
    // This envelope was made before the mode changed, so the key file alone accounts for the 3.
    EXPECT_EQ(Call(decrypt), ZovCloudHelper::eLaunch_DecryptError);
}

TEST_F(LaunchCodec, StringsAreKeptAcrossCallsUnlessGivenAgain)
{
    std::string plain = "x";
    InitParams first{};
    first.productName = "Zov Cloud Helper";
    first.version = "1.11.1";
    first.fullVersion = "1.11.1.3915";
    first.plainData2 = plain.data();
    first.plainSize2 = 1;
    ASSERT_EQ(Call(first), 0);
    std::free(first.encryptedData2);

    // productName and fullVersion stay null here, which counts as not given: the first call's
    // values are kept and only the version changes, from 1.11.1 to 2.0.0.
    InitParams second{};
    second.version = "2.0.0";
    second.plainData2 = plain.data();
    second.plainSize2 = 1;
    ASSERT_EQ(Call(second), 0);
    std::free(second.encryptedData2);

    const auto& state = AuthApp_LaunchState::Get();
    EXPECT_EQ(state.productName, "Zov Cloud Helper");
    EXPECT_EQ(state.version, "2.0.0");
    EXPECT_EQ(state.fullVersion, "1.11.1.3915");
    EXPECT_EQ(state.argc, 0);
    EXPECT_EQ(state.argv, nullptr);
}

} // namespace
