/*
 * Turns bytes into an envelope and back, with one framing for both generations. The public
 * functions pick a generation and pass through a single Encrypt or Decrypt, which writes or checks
 * the header, loads the user's key and feeds the payload to a fresh cipher core in chunks. The
 * header fields must be in place before the core starts, because they go into its tag, and the tag
 * is known only after the last chunk. Decrypt therefore fills its result first and hands it out
 * once the tag matches.
 */
#include "cloud/Cloud_Envelope.h"

#include "cloud/Cloud_EnvelopeCipher.h"
#include "cloud/Cloud_EnvelopeKey.h"
#include "cloud/Cloud_Random.h"
#include "foundation/ZovBase64.h"

#include <array>
#include <cstring>
#include <new>

namespace {

using namespace Cloud_Envelope;

constexpr char kMagic[4] = {'Z', 'V', 'N', 'P'};
// These 32 bytes run up to the nonce at 40. Cloud_Envelope::kHeaderSize (64) is the whole envelope
// header, Cloud_EnvelopeCipher::kHeaderSize (32) only this part of it.
constexpr std::size_t kCipherHeaderOffset = 8;
constexpr std::size_t kNonceOffset = 40;
constexpr std::size_t kLengthOffset = 56;
// The header fields the tag covers: magic, version, nonce and length.
constexpr std::size_t kAADSize = 8 + 16 + 8;

// Shifts instead of copying the integer, so the low byte comes first on any machine: 256 gives 00
// 01 00 00.
void PutU32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutU64(uint8_t* at, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetU32(const uint8_t* at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | at[i];
    return value;
}

uint64_t GetU64(const uint8_t* at)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | at[i];
    return value;
}

// Joins bytes 0-7 with bytes 40-63 and leaves out the cipher header between them: its tag does not
// exist yet when encryption starts, and its salt already shapes the derived key. Both directions
// must build the same 32 bytes or the tag fails.
std::array<uint8_t, kAADSize> AssociatedData(const uint8_t* envelope)
{
    std::array<uint8_t, kAADSize> aad{};
    std::memcpy(aad.data(), envelope, 8);
    std::memcpy(aad.data() + 8, envelope + kNonceOffset, 24);
    return aad;
}

// Encrypt relies on the zero fill: it never writes the padding nor, for an empty input, the cipher
// header.
Cloud_Bytes MakeBlock(std::size_t size)
{
    auto block = std::make_shared<ZovMemoryBlock<unsigned char>>();
    block->Resize(size);
    block->SetSize(size);
    if (size > 0)
        std::memset(block->Data(), 0, size);
    return block;
}

// The 32 bytes an encryption hands its core with the first chunk: two random
// UUIDs (the second one's first half), a heap address and the time-stamp
// counter.
std::array<uint8_t, Cloud_EnvelopeCipher::kSeedSize> SeedMaterial()
{
    std::array<uint8_t, Cloud_EnvelopeCipher::kSeedSize> seed{};
    const auto first = Cloud_Random::GenerateUUIDv4();
    const auto second = Cloud_Random::GenerateUUIDv4();
    std::memcpy(seed.data(), first.data(), 16);
    std::memcpy(seed.data() + 16, second.data(), 8);
    void* probe = ::operator new(10);
    const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(probe));
    ::operator delete(probe);
    PutU32(seed.data() + 24, address);
    PutU32(seed.data() + 28, static_cast<uint32_t>(Cloud_Random::ReadTimeStampCounter()));
    return seed;
}

Cloud_Bytes Encrypt(Cloud_EnvelopeGeneration generation, const void* data, std::size_t size)
{
    // Size 100 is 4 past a whole block, so 28 bytes are added and the payload is 128. The outer
    // remainder turns a full 32 into 0 for sizes such as 64 or 0.
    const std::size_t padding = (kBlockSize - size % kBlockSize) % kBlockSize;
    // Compares by subtraction, since size + padding + 64 could itself wrap round to a small
    // allocation.
    if (size > SIZE_MAX - padding - kHeaderSize)
        throw std::bad_alloc();
    const std::size_t payload = size + padding;
    Cloud_Bytes envelope = MakeBlock(kHeaderSize + payload);
    uint8_t* out = envelope->Data();
    std::memcpy(out, kMagic, 4);
    PutU32(out + 4, kVersion);
    PutU64(out + kLengthOffset, size);
    if (size > 0)
        std::memcpy(out + kHeaderSize, data, size);

    auto seed = SeedMaterial();
    const auto nonce = Cloud_Random::GenerateUUIDv4();
    std::memcpy(out + kNonceOffset, nonce.data(), nonce.size());
    // An empty input ends here with a nonce but without loading a key; Decrypt expects the zero
    // cipher header this leaves.
    if (payload == 0)
        return envelope;

    const Cloud_EnvelopeKey::Key key = Cloud_EnvelopeKey::Load();
    const auto aad = AssociatedData(out);
    auto core = Cloud_EnvelopeCipher::Create(generation);
    uint8_t* header = out + kCipherHeaderOffset;
    core->BeginEncrypt(key, seed.data(), out + kNonceOffset, aad.data(), aad.size(), header);
    std::memset(seed.data(), 0, seed.size());
    uint8_t work[kChunkSize];
    for (std::size_t at = 0; at < payload;) {
        const std::size_t chunk = std::min(payload - at, kChunkSize);
        std::memcpy(work, out + kHeaderSize + at, chunk);
        core->Process(work, out + kHeaderSize + at, chunk);
        at += chunk;
    }
    core->FinishEncrypt(header);
    std::memset(work, 0, sizeof work);
    return envelope;
}

Cloud_Bytes Decrypt(Cloud_EnvelopeGeneration generation, const void* data, std::size_t size)
{
    if (!data || size < kHeaderSize)
        return nullptr;
    const auto* in = static_cast<const uint8_t*>(data);
    if (std::memcmp(in, kMagic, 4) != 0 || GetU32(in + 4) != kVersion)
        return nullptr;
    const uint64_t length = GetU64(in + kLengthOffset);
    const std::size_t payload = size - kHeaderSize;
    // Testing payload < length first keeps the subtraction from wrapping. Padding is at most 31
    // bytes: with a payload of 128, a length of 100 passes (28 over) and 96 is refused (32 over).
    if (payload < length || payload - length >= kBlockSize || payload % kBlockSize != 0)
        return nullptr;
    const uint8_t* header = in + kCipherHeaderOffset;
    if (payload == 0) {
        // An empty envelope carries no tag; its cipher header stays zero.
        for (std::size_t i = 0; i < Cloud_EnvelopeCipher::kHeaderSize; ++i)
            if (header[i] != 0)
                return nullptr;
        return MakeBlock(0);
    }

    const Cloud_EnvelopeKey::Key key = Cloud_EnvelopeKey::Load();
    const auto aad = AssociatedData(in);
    auto core = Cloud_EnvelopeCipher::Create(generation);
    core->BeginDecrypt(key, header, in + kNonceOffset, aad.data(), aad.size());
    Cloud_Bytes plain = MakeBlock(static_cast<std::size_t>(length));
    uint8_t work[kChunkSize];
    for (std::size_t at = 0; at < payload;) {
        const std::size_t chunk = std::min(payload - at, kChunkSize);
        core->Process(in + kHeaderSize + at, work, chunk);
        // Drops the padding: length 1030 has a payload of 1056, so the first chunk keeps all 1024
        // bytes and the second, 32 bytes long, keeps 6.
        const std::size_t keep = at + chunk <= length ? chunk
                                 : at < length        ? static_cast<std::size_t>(length - at)
                                                      : 0;
        if (keep > 0)
            std::memcpy(plain->Data() + at, work, keep);
        at += chunk;
    }
    std::memset(work, 0, sizeof work);
    // Until this check passes the bytes in plain are unverified. On failure they are wiped and the
    // caller gets null, not a partial text.
    if (!core->FinishDecrypt(header)) {
        if (length > 0)
            std::memset(plain->Data(), 0, static_cast<std::size_t>(length));
        return nullptr;
    }
    return plain;
}

} // namespace

Cloud_Bytes EncryptLegacyBlob(const void* data, std::size_t size)
{
    return Encrypt(Cloud_EnvelopeGeneration::eLegacy, data, size);
}

Cloud_Bytes EncryptBlob(const void* data, std::size_t size)
{
    return Encrypt(Cloud_EnvelopeGeneration::eCurrent, data, size);
}

Cloud_Bytes DecryptLegacyBlob(const void* data, std::size_t size)
{
    return Decrypt(Cloud_EnvelopeGeneration::eLegacy, data, size);
}

Cloud_Bytes DecryptBlob(const void* data, std::size_t size)
{
    return Decrypt(Cloud_EnvelopeGeneration::eCurrent, data, size);
}

std::string EncryptStringToBase64(std::string_view text)
{
    const Cloud_Bytes envelope = EncryptBlob(text.data(), text.size());
    return Base64Encode(envelope->Data(), static_cast<std::size_t>(envelope->Size()));
}

std::string DecryptStringFromBase64(std::string_view text)
{
    const auto bytes = Base64Decode(text);
    if (!bytes || bytes->Size() == 0)
        return {};
    const Cloud_Bytes plain = DecryptBlob(bytes->Data(), static_cast<std::size_t>(bytes->Size()));
    // A refused envelope and one that holds an empty text both come back as "", so the caller
    // cannot tell them apart. A key that cannot be loaded still throws.
    if (!plain || plain->Size() == 0)
        return {};
    return std::string(reinterpret_cast<const char*>(plain->Data()),
                       static_cast<std::size_t>(plain->Size()));
}
