#pragma once
// The cipher cores of the data envelope, one AEAD per generation: the legacy
// generation AES-256-GCM, the current one ChaCha20-Poly1305. Each envelope
// gets its own key and IV, derived with HKDF-SHA-256 from the user's envelope
// key, a 16-byte salt drawn from the envelope's seed material and the
// envelope's nonce. The 32-byte cipher header holds the salt (bytes 0-15) and
// the tag (16-31); the tag covers the payload and, as associated data, the
// other header fields (magic, version, nonce, length). A wrong key, another
// generation's envelope or any changed byte fails the tag.
//
// One core transforms one envelope: Begin, Process for each chunk in order
// (any length; the running byte count is the core's state), then Finish.

#include "cloud/Cloud_EnvelopeKey.h"

#include <cstddef>
#include <cstdint>
#include <memory>

enum class Cloud_EnvelopeGeneration { eLegacy, eCurrent };

class Cloud_EnvelopeCipher {
public:
    static constexpr std::size_t kHeaderSize = 32;
    static constexpr std::size_t kSaltSize = 16;
    static constexpr std::size_t kTagSize = 16;
    static constexpr std::size_t kNonceSize = 16;
    static constexpr std::size_t kSeedSize = 32;

    static std::unique_ptr<Cloud_EnvelopeCipher> Create(Cloud_EnvelopeGeneration generation);
    virtual ~Cloud_EnvelopeCipher() = default;

    // Encryption: the salt comes from the seed and goes into header[0..16).
    void BeginEncrypt(const Cloud_EnvelopeKey::Key& key, const uint8_t* seed, const uint8_t* nonce,
                      const uint8_t* aad, std::size_t aadSize, uint8_t* header);
    // Decryption: the salt is read from header[0..16).
    void BeginDecrypt(const Cloud_EnvelopeKey::Key& key, const uint8_t* header,
                      const uint8_t* nonce, const uint8_t* aad, std::size_t aadSize);
    // in and out may be the same place.
    void Process(const uint8_t* in, uint8_t* out, std::size_t size);
    // Writes the tag into header[16..32).
    void FinishEncrypt(uint8_t* header);
    // True when the computed tag equals header[16..32) (constant time).
    bool FinishDecrypt(const uint8_t* header);

    // Bytes transformed since Begin.
    uint64_t Running() const { return mRunning; }

protected:
    Cloud_EnvelopeCipher() = default;
    virtual const char* Label() const = 0;
    virtual void Start(const uint8_t* key, const uint8_t* iv, const uint8_t* aad,
                       std::size_t aadSize, bool encrypt) = 0;
    virtual void Transform(const uint8_t* in, uint8_t* out, std::size_t size) = 0;
    virtual void Tag(uint8_t* tag) = 0;

private:
    void Begin(const Cloud_EnvelopeKey::Key& key, const uint8_t* salt, const uint8_t* nonce,
               const uint8_t* aad, std::size_t aadSize, bool encrypt);
    uint64_t mRunning = 0;
};
