/*
 * Derives a key and IV for one envelope and runs its payload through LibTomCrypt, with either
 * cipher behind the same interface. The base class keeps the shared protocol: it makes or reads
 * the salt, derives the secrets and places or compares the tag, and it calls the core's Start,
 * Transform and Tag for the cipher itself. A library error becomes an exception, while a tag that
 * does not match is a plain false.
 */
#include "cloud/Cloud_EnvelopeCipher.h"

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <tomcrypt.h>

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kIVSize = 12;

struct Registry {
    int aes = -1;
    int sha256 = -1;
};

// An index stays -1 when LibTomCrypt lacks the algorithm. The test sits outside call_once, so
// later calls throw as well instead of handing out a bad index.
const Registry& Registered()
{
    static Registry registry;
    static std::once_flag once;
    std::call_once(once, [] {
        register_cipher(&aes_desc);
        register_hash(&sha256_desc);
        registry.aes = find_cipher("aes");
        registry.sha256 = find_hash("sha256");
    });
    if (registry.aes < 0 || registry.sha256 < 0)
        throw std::runtime_error("envelope cipher: AES or SHA-256 missing from LibTomCrypt");
    return registry;
}

void Check(int result, const char* step)
{
    if (result != CRYPT_OK)
        throw std::runtime_error(std::string("envelope cipher: ") + step + ": " +
                                 error_to_string(result));
}

// Wiped when it goes.
template <std::size_t N> struct Secret {
    uint8_t bytes[N] = {};
    // Runs on every way out of the scope, so the secret is wiped also when Check throws.
    ~Secret() { zeromem(bytes, N); }
};

class GcmCore final : public Cloud_EnvelopeCipher {
public:
    ~GcmCore() override { zeromem(mState.get(), sizeof(gcm_state)); }

private:
    // The label enters the key derivation byte for byte: changing it, even by a space, makes
    // envelopes already written with this core unreadable. Its number is not the header's version,
    // which is 1 for both cores.
    const char* Label() const override { return "ZVNP envelope 1 AES-256-GCM"; }
    void Start(const uint8_t* key, const uint8_t* iv, const uint8_t* aad, std::size_t aadSize,
               bool encrypt) override
    {
        mDirection = encrypt ? GCM_ENCRYPT : GCM_DECRYPT;
        // LibTomCrypt needs this order: key, IV, associated data, then the payload and last the
        // tag.
        Check(gcm_init(mState.get(), Registered().aes, key, kKeySize), "gcm_init");
        Check(gcm_add_iv(mState.get(), iv, kIVSize), "gcm_add_iv");
        Check(gcm_add_aad(mState.get(), aad, aadSize), "gcm_add_aad");
    }
    void Transform(const uint8_t* in, uint8_t* out, std::size_t size) override
    {
        // gcm_process reads pt and writes ct when encrypting, the other way
        // round when decrypting.
        if (mDirection == GCM_ENCRYPT) {
            // The text is encrypted in place in out. memcpy must not get overlapping buffers, so
            // it is skipped when both are the same.
            if (in != out)
                std::memcpy(out, in, size);
            Check(gcm_process(mState.get(), out, size, out, mDirection), "gcm_process");
        } else {
            // gcm_process takes its ct buffer as non-const, so the received bytes go in as a copy;
            // this also lets in and out be the same place.
            std::vector<uint8_t> copy(in, in + size);
            Check(gcm_process(mState.get(), out, size, copy.data(), mDirection), "gcm_process");
        }
    }
    void Tag(uint8_t* tag) override
    {
        // Goes in as the room at tag and comes back as the number of bytes written.
        unsigned long size = kTagSize;
        Check(gcm_done(mState.get(), tag, &size), "gcm_done");
    }

    std::unique_ptr<gcm_state> mState = std::make_unique<gcm_state>();
    int mDirection = GCM_ENCRYPT;
};

class ChaChaCore final : public Cloud_EnvelopeCipher {
public:
    ~ChaChaCore() override { zeromem(&mState, sizeof mState); }

private:
    const char* Label() const override { return "ZVNP envelope 2 ChaCha20-Poly1305"; }
    void Start(const uint8_t* key, const uint8_t* iv, const uint8_t* aad, std::size_t aadSize,
               bool encrypt) override
    {
        mEncrypt = encrypt;
        Check(chacha20poly1305_init(&mState, key, kKeySize), "chacha20poly1305_init");
        Check(chacha20poly1305_setiv(&mState, iv, kIVSize), "chacha20poly1305_setiv");
        Check(chacha20poly1305_add_aad(&mState, aad, aadSize), "chacha20poly1305_add_aad");
    }
    void Transform(const uint8_t* in, uint8_t* out, std::size_t size) override
    {
        // Unlike gcm_process, these calls take input, length and output in that order for both
        // directions.
        if (mEncrypt)
            Check(chacha20poly1305_encrypt(&mState, in, size, out), "chacha20poly1305_encrypt");
        else
            Check(chacha20poly1305_decrypt(&mState, in, size, out), "chacha20poly1305_decrypt");
    }
    void Tag(uint8_t* tag) override
    {
        unsigned long size = kTagSize;
        Check(chacha20poly1305_done(&mState, tag, &size), "chacha20poly1305_done");
    }

    chacha20poly1305_state mState{};
    bool mEncrypt = true;
};

} // namespace

std::unique_ptr<Cloud_EnvelopeCipher>
Cloud_EnvelopeCipher::Create(Cloud_EnvelopeGeneration generation)
{
    if (generation == Cloud_EnvelopeGeneration::eLegacy)
        return std::make_unique<GcmCore>();
    return std::make_unique<ChaChaCore>();
}

void Cloud_EnvelopeCipher::Begin(const Cloud_EnvelopeKey::Key& key, const uint8_t* salt,
                                 const uint8_t* nonce, const uint8_t* aad, std::size_t aadSize,
                                 bool encrypt)
{
    // info = the core's label and the envelope's nonce: every envelope and
    // every generation derives keys of its own.
    std::vector<uint8_t> info(Label(), Label() + std::strlen(Label()));
    // The label went in without its closing zero, so info is 27 + 16 = 43 bytes for the legacy
    // core and 33 + 16 = 49 for the current one.
    info.insert(info.end(), nonce, nonce + kNonceSize);
    Secret<kKeySize + kIVSize> derived;
    Check(hkdf(Registered().sha256, salt, kSaltSize, info.data(), info.size(), key.data(),
               key.size(), derived.bytes, sizeof derived.bytes),
          "hkdf");
    mRunning = 0;
    // Of the 44 derived bytes, 0-31 are the key and 32-43 the IV.
    Start(derived.bytes, derived.bytes + kKeySize, aad, aadSize, encrypt);
}

void Cloud_EnvelopeCipher::BeginEncrypt(const Cloud_EnvelopeKey::Key& key, const uint8_t* seed,
                                        const uint8_t* nonce, const uint8_t* aad,
                                        std::size_t aadSize, uint8_t* header)
{
    // The salt: the seed material condensed by SHA-256 (the seed itself is
    // never stored).
    Secret<32> digest;
    hash_state state;
    const int sha = Registered().sha256;
    Check(hash_descriptor[sha].init(&state), "sha256 init");
    Check(hash_descriptor[sha].process(&state, seed, kSeedSize), "sha256 process");
    Check(hash_descriptor[sha].done(&state, digest.bytes), "sha256 done");
    // Begin reads the salt from the header, so it has to be there first. Only the first 16 of the
    // 32 digest bytes are used.
    std::memcpy(header, digest.bytes, kSaltSize);
    std::memset(header + kSaltSize, 0, kTagSize);
    Begin(key, header, nonce, aad, aadSize, true);
}

void Cloud_EnvelopeCipher::BeginDecrypt(const Cloud_EnvelopeKey::Key& key, const uint8_t* header,
                                        const uint8_t* nonce, const uint8_t* aad,
                                        std::size_t aadSize)
{
    Begin(key, header, nonce, aad, aadSize, false);
}

void Cloud_EnvelopeCipher::Process(const uint8_t* in, uint8_t* out, std::size_t size)
{
    Transform(in, out, size);
    // Counted after Transform, so a chunk that throws is not added.
    mRunning += size;
}

void Cloud_EnvelopeCipher::FinishEncrypt(uint8_t* header)
{
    Tag(header + kSaltSize);
}

bool Cloud_EnvelopeCipher::FinishDecrypt(const uint8_t* header)
{
    // The decrypt calls of this LibTomCrypt do not check the tag: compute it
    // and compare it with the one received.
    uint8_t computed[kTagSize];
    Tag(computed);
    // mem_neq gives 0 when all 16 bytes agree. On false the caller must throw away what Process
    // has already written.
    return mem_neq(computed, header + kSaltSize, kTagSize) == 0;
}
