/*
 * Computes a SHA-384 digest with OpenSSL, from files or from memory. Both UpdateFromFile forms end
 * in Update, so several inputs in a row form one digest over their joined bytes. The first failure
 * sets mFailed for good, and ToHexString then gives no text; Finish closes the object to further
 * input.
 */
#include "runtime/files/ZovSha384.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
// The digest's implementation, fetched once: an EVP_sha384() given to every
// init would look it up in the provider's tables again for each file.
const EVP_MD* Sha384Method()
{
    // Never freed, as it serves the whole process. A failed fetch is kept as well, so every later
    // object then starts out failed.
    static EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA384", nullptr);
    return method;
}
} // namespace

void ZovSha384::ContextFree::operator()(evp_md_ctx_st* context) const noexcept
{
    EVP_MD_CTX_free(context);
}

ZovSha384::ZovSha384() : mState(EVP_MD_CTX_new())
{
    // Without a context (no memory, no provider) every input fails.
    const EVP_MD* method = Sha384Method();
    if (!mState || method == nullptr || EVP_DigestInit_ex(mState.get(), method, nullptr) != 1) {
        mState.reset();
        mFailed = true;
    }
}

ZovSha384::~ZovSha384() = default;

bool ZovSha384::Update(const void* data, size_t size)
{
    // Late input is refused without setting mFailed, so a finished digest stays valid.
    if (mFinished)
        return false;
    if (!mState)
        return false;
    if (size != 0 && EVP_DigestUpdate(mState.get(), data, size) != 1) {
        mFailed = true;
        return false;
    }
    return true;
}

bool ZovSha384::UpdateFromFile(const std::string& path)
{
    unsigned char buffer[kReadBlockSize];
    return UpdateFromFile(path, buffer);
}

bool ZovSha384::UpdateFromFile(const std::string& path, std::span<unsigned char> buffer)
{
    if (mFinished)
        return false;
    // A read into an empty buffer returns 0, which would pass for the end of the file and hash it
    // as empty.
    if (buffer.empty()) {
        mFailed = true;
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        mFailed = true;
        return false;
    }
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            // A signal interrupted the read before any byte arrived, so trying again loses
            // nothing.
            if (errno == EINTR)
                continue;
            ok = false; // a folder, an I/O error
            break;
        }
        if (got == 0)
            break;
        // A read may return less than a full buffer; only the bytes received are hashed.
        if (!Update(buffer.data(), static_cast<size_t>(got))) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    // Blocks fed before the failure are already in the hash, so the digest cannot be used any
    // more.
    if (!ok)
        mFailed = true;
    return ok;
}

void ZovSha384::Finish()
{
    if (mFinished)
        return;
    mFinished = true;
    if (!mState)
        return;
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(mState.get(), mDigest.data(), &size) != 1 || size != kDigestSize)
        mFailed = true;
}

std::string ZovSha384::ToHexString() const
{
    if (mFailed)
        return {};
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(kDigestSize * 2);
    for (uint8_t byte : mDigest) {
        // High half first: 0xA7 gives "a" and then "7".
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0F]);
    }
    return hex;
}
