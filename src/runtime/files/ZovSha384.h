#pragma once
// The SHA-384 digest of a file as lower-case hexadecimal text, with which
// installed files are checked against the hashes of the catalogue:
//
//     ZovSha384 sha;
//     if (!sha.UpdateFromFile(path)) ... // the file could not be read
//     sha.Finish();
//     std::string hex = sha.ToHexString();
//
// A digest whose input could not be read never looks like a digest: once
// UpdateFromFile has failed, ToHexString gives the empty text, so a
// comparison with an expected hash fails.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

// OpenSSL's EVP_MD_CTX.
struct evp_md_ctx_st;

class ZovSha384 {
public:
    static constexpr size_t kDigestSize = 48;
    // Files are fed to the hash in blocks of this many bytes.
    static constexpr size_t kReadBlockSize = 6144;
    // The block for long runs over many large files (a data folder check):
    // fewer reads per byte hashed.
    static constexpr size_t kLargeReadBlockSize = 64 * 1024;

    ZovSha384();
    ~ZovSha384();
    ZovSha384(const ZovSha384&) = delete;
    ZovSha384& operator=(const ZovSha384&) = delete;

    // Feeds the whole file. False when it cannot be opened or a read fails;
    // the digest is then marked failed. False, feeding nothing, after Finish.
    [[nodiscard]] bool UpdateFromFile(const std::string& path);
    // The same, reading through the caller's buffer (of any non-zero size),
    // which a caller digesting many files keeps from one file to the next.
    [[nodiscard]] bool UpdateFromFile(const std::string& path, std::span<unsigned char> buffer);
    // Feeds bytes held in memory; false, feeding nothing, after Finish.
    [[nodiscard]] bool Update(const void* data, size_t size);
    // Completes the digest; later calls do nothing.
    void Finish();

    // False once any input could not be read.
    [[nodiscard]] bool IsValid() const { return !mFailed; }
    const std::array<uint8_t, kDigestSize>& GetDigest() const { return mDigest; }
    // 96 lower-case hexadecimal characters, two per byte in byte order (all
    // zeros before Finish); the empty text when an input could not be read.
    std::string ToHexString() const;

private:
    struct ContextFree {
        void operator()(evp_md_ctx_st* context) const noexcept;
    };
    std::unique_ptr<evp_md_ctx_st, ContextFree> mState;
    std::array<uint8_t, kDigestSize> mDigest{};
    bool mFinished = false;
    bool mFailed = false;
};
