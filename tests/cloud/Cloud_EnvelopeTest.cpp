/*
 * Pins the layout and the refusals of the encrypted envelope by running one parameterised fixture
 * over two encrypt and decrypt pairs. The offsets used here describe a 64-byte header followed by
 * payload in 32-byte blocks: magic and version at 0, the cipher header at 8, 16 bytes at 40 that
 * differ between encryptions, and the plain length at 56. Decrypting answers a bad envelope with a
 * null block, whereas a failing random source surfaces as an exception. The closing tests check
 * that neither generation opens the other's envelopes, and that the Base64 text form answers bad
 * input with an empty string.
 */
#include "cloud/Cloud_Envelope.h"
#include "cloud/Cloud_EnvelopeKey.h"
#include "cloud/Cloud_Random.h"
#include "foundation/ZovBase64.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Holds plain function pointers, so the same test bodies run unchanged against either format.
struct Generation {
    const char* name;
    Cloud_Bytes (*encrypt)(const void*, std::size_t);
    Cloud_Bytes (*decrypt)(const void*, std::size_t);
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Generation. Without it, failure messages would show the parameter as raw bytes.
void PrintTo(const Generation& generation, std::ostream* out)
{
    *out << generation.name;
}

const Generation kLegacy{"legacy", EncryptLegacyBlob, DecryptLegacyBlob};
const Generation kCurrent{"current", EncryptBlob, DecryptBlob};

// Null and empty blocks both become an empty vector. A test that must tell a refusal from an empty
// plaintext has to check the pointer first.
Bytes ToBytes(const Cloud_Bytes& block)
{
    if (!block || block->Size() == 0)
        return {};
    return Bytes(block->Data(), block->Data() + block->Size());
}

// The bytes run 3, 10, 17 and so on, modulo 256. As 7 is odd, all 256 values appear before the run
// repeats, so misplaced blocks within that span show up.
Bytes Pattern(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

class EnvelopeTest : public ::testing::TestWithParam<Generation> {
protected:
    // GoogleTest builds a new fixture object for each test, so each one gets its own home and its
    // own key.
    zovtest::TempHome mHome;
};

TEST_P(EnvelopeTest, SizesFollowTheBlockRuleAndEveryLengthRoundTrips)
{
    const Generation& gen = GetParam();
    // The size is 64 plus the length rounded up to a multiple of 32: 33 gives 64 + 64 = 128, and
    // 1025 gives 64 + 1056 = 1120.
    const std::pair<std::size_t, std::size_t> cases[] = {
        {0, 64}, {1, 96}, {31, 96}, {32, 96}, {33, 128}, {1024, 1088}, {1025, 1120}, {2048, 2112},
    };
    for (const auto& [length, expected] : cases) {
        SCOPED_TRACE(length);
        const Bytes plain = Pattern(length);
        const Bytes envelope = ToBytes(gen.encrypt(plain.data(), plain.size()));
        ASSERT_EQ(envelope.size(), expected);
        // memcmp with a count of 8 also covers the three zero bytes, where a string comparison
        // would stop early.
        EXPECT_EQ(0, std::memcmp(envelope.data(), "ZVNP\1\0\0\0", 8));
        const Cloud_Bytes opened = gen.decrypt(envelope.data(), envelope.size());
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->Size(), length);
        EXPECT_EQ(ToBytes(opened), plain);
    }
}

TEST_P(EnvelopeTest, AnEmptyEnvelopeKeepsItsCipherHeaderZero)
{
    const Bytes envelope = ToBytes(GetParam().encrypt(nullptr, 0));
    ASSERT_EQ(envelope.size(), 64u);
    EXPECT_EQ(Bytes(envelope.begin() + 8, envelope.begin() + 40), Bytes(32, 0));
    const Cloud_Bytes opened = GetParam().decrypt(envelope.data(), envelope.size());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->Size(), 0u);
}

TEST_P(EnvelopeTest, MalformedEnvelopesAreRefused)
{
    const Generation& gen = GetParam();
    const Bytes plain = Pattern(40);
    const Bytes good = ToBytes(gen.encrypt(plain.data(), plain.size()));
    ASSERT_EQ(good.size(), 128u);
    // Overwrites only the length field, in the machine's byte order. The 40 plain bytes fill a
    // 64-byte payload, which fits lengths 33 to 64, so 65 and 32 are the nearest values that break
    // the rule.
    auto withLength = [&](uint64_t length) {
        Bytes bytes = good;
        std::memcpy(bytes.data() + 56, &length, 8);
        return bytes;
    };
    const std::pair<const char*, Bytes> cases[] = {
        {"63 bytes", Bytes(good.begin(), good.begin() + 63)},
        {"bad magic",
         [&] {
             Bytes b = good;
             b[0] = 'X';
             return b;
         }()},
        {"version 2",
         [&] {
             Bytes b = good;
             b[4] = 2;
             return b;
         }()},
        {"length beyond the payload", withLength(65)},
        {"payload 32 or more beyond the length", withLength(32)},
        {"payload not whole blocks",
         [&] {
             Bytes b = good;
             b.push_back(0);
             return b;
         }()},
        {"an empty envelope with a header",
         [&] {
             // The cut leaves the cipher header of a non-empty envelope in place. With length 0
             // those 32 bytes would have to be zero.
             Bytes b(good.begin(), good.begin() + 64);
             std::memset(b.data() + 56, 0, 8);
             return b;
         }()},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(gen.decrypt(bytes.data(), bytes.size()));
    }
    EXPECT_FALSE(gen.decrypt(nullptr, 128));
}

TEST_P(EnvelopeTest, AnyChangedByteAfterTheVersionFailsTheTag)
{
    const Generation& gen = GetParam();
    const Bytes plain = Pattern(1500);
    const Bytes good = ToBytes(gen.encrypt(plain.data(), plain.size()));
    // Starts behind magic and version, which have their own cases. 1500 bytes pad to 1504, so the
    // loop flips one bit in each of the remaining 1560 bytes of a 1568-byte envelope.
    for (std::size_t at = 8; at < good.size(); ++at) {
        Bytes bytes = good;
        bytes[at] ^= 0x01;
        ASSERT_FALSE(gen.decrypt(bytes.data(), bytes.size())) << "byte " << at;
    }
}

TEST_P(EnvelopeTest, TwoEncryptionsOfTheSameBytesDiffer)
{
    const Bytes plain = Pattern(64);
    const Bytes a = ToBytes(GetParam().encrypt(plain.data(), plain.size()));
    const Bytes b = ToBytes(GetParam().encrypt(plain.data(), plain.size()));
    EXPECT_NE(a, b);
    // Compared piece by piece, since a difference in one field alone would already make the whole
    // envelopes unequal.
    EXPECT_NE(Bytes(a.begin() + 40, a.begin() + 56), Bytes(b.begin() + 40, b.begin() + 56));
    EXPECT_NE(Bytes(a.begin() + 64, a.end()), Bytes(b.begin() + 64, b.end()));
}

TEST_P(EnvelopeTest, AnotherUsersKeyCannotOpenIt)
{
    const Bytes plain = Pattern(100);
    const Bytes envelope = ToBytes(GetParam().encrypt(plain.data(), plain.size()));
    {
        // The inner home replaces the fixture's for this block only. The decryption after it must
        // succeed again, which shows that the key is looked up for the home in force at the call.
        zovtest::TempHome otherUser;
        EXPECT_FALSE(GetParam().decrypt(envelope.data(), envelope.size()));
    }
    EXPECT_EQ(ToBytes(GetParam().decrypt(envelope.data(), envelope.size())), plain);
}

TEST_P(EnvelopeTest, ARandomSourceFailureThrowsAndMakesNoEnvelope)
{
    Cloud_Random::SetFillForTesting([](void*, std::size_t) {
        throw std::system_error(EIO, std::generic_category(), "getrandom");
    });
    const Bytes plain = Pattern(10);
    EXPECT_THROW(GetParam().encrypt(plain.data(), plain.size()), std::system_error);
    // The hook is static and outlives the test, so it must be cleared. EXPECT_THROW does not leave
    // the function on failure, so this line is still reached.
    Cloud_Random::SetFillForTesting(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Generations, EnvelopeTest, ::testing::Values(kLegacy, kCurrent),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EnvelopeGenerations, EachOpensOnlyItsOwn)
{
    zovtest::TempHome home;
    const Bytes plain = Pattern(77);
    const Bytes legacy = ToBytes(EncryptLegacyBlob(plain.data(), plain.size()));
    const Bytes current = ToBytes(EncryptBlob(plain.data(), plain.size()));
    EXPECT_FALSE(DecryptBlob(legacy.data(), legacy.size()));
    EXPECT_FALSE(DecryptLegacyBlob(current.data(), current.size()));
}

TEST(EnvelopeText, RoundTripsAndRefusesWhatIsNoEnvelope)
{
    zovtest::TempHome home;
    const std::string empty = EncryptStringToBase64("");
    // 64 envelope bytes make 22 Base64 groups of four characters, which is 88.
    EXPECT_EQ(empty.size(), 88u);
    // An empty result also stands for a refusal, so the size check above is what shows that an
    // envelope was really made.
    EXPECT_EQ(DecryptStringFromBase64(empty), "");

    // The explicit count keeps the zero byte and what follows it; without it the string would end
    // at "pass".
    const std::string secret("pass\0word", 9);
    const std::string text = EncryptStringToBase64(secret);
    EXPECT_EQ(DecryptStringFromBase64(text), secret);
    EXPECT_NE(EncryptStringToBase64(secret), text);

    for (const char* notAnEnvelope : {"hunter2", "", "!!!!", "WlZOUA==", "ZVNP"}) {
        SCOPED_TRACE(notAnEnvelope);
        EXPECT_EQ(DecryptStringFromBase64(notAnEnvelope), "");
    }
    // The legacy generation's text does not open as the current one.
    const auto legacy = EncryptLegacyBlob(secret.data(), secret.size());
    EXPECT_EQ(DecryptStringFromBase64(Base64Encode(legacy->Data(), legacy->Size())), "");
}

} // namespace
