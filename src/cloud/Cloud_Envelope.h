#pragma once
// The data envelope: small secrets (passwords, tokens, campaign records) as
// encrypted blocks. An envelope is a 64-byte header and the payload:
//
//   0-3   "ZVNP"              40-55  nonce (a random version-4 UUID)
//   4-7   version 1 (u32 LE)  56-63  plain length L (u64 LE)
//   8-39  cipher header (salt and tag, Cloud_EnvelopeCipher)
//   64-   L plain bytes and zero padding to a multiple of 32, encrypted
//
// Two generations share the framing and differ in their cipher core; nothing
// in an envelope tells them apart, and each opens only its own: the other
// generation's envelope, a damaged one or one made with another user's key
// fails the tag and is refused. Keys come from the user's envelope key file
// (Cloud_EnvelopeKey). Safe from any thread.

#include "foundation/ZovMemoryBlock.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

using Cloud_Bytes = std::shared_ptr<ZovMemoryBlock<unsigned char>>;

namespace Cloud_Envelope {
constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kBlockSize = 32;
constexpr std::size_t kChunkSize = 1024;
constexpr uint32_t kVersion = 1;
} // namespace Cloud_Envelope

// Encrypt: always an envelope of 64 + L rounded up to 32 bytes. Throws when
// the random source or the key file fails (std::system_error,
// Cloud_EnvelopeKeyError) or memory runs out.
Cloud_Bytes EncryptLegacyBlob(const void* data, std::size_t size);
Cloud_Bytes EncryptBlob(const void* data, std::size_t size);

// Decrypt: exactly L bytes, or empty when the envelope is refused (too short,
// wrong magic or version, a length that does not fit the payload, a payload
// that is not whole 32-byte blocks, a failed tag). Throws only when the key
// cannot be had or memory runs out.
Cloud_Bytes DecryptLegacyBlob(const void* data, std::size_t size);
Cloud_Bytes DecryptBlob(const void* data, std::size_t size);

// The current generation as standard base64 text; decrypting text that is not
// an envelope in base64 gives "". The plain text may hold zero bytes.
std::string EncryptStringToBase64(std::string_view text);
std::string DecryptStringFromBase64(std::string_view text);
