#include "runtime/files/ZovSha384.h"

#include <tomcrypt.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

ZovSha384::ZovSha384() : mState(std::make_unique<hash_state>())
{
    sha384_init(mState.get());
}

ZovSha384::~ZovSha384() = default;

bool ZovSha384::Update(const void* data, size_t size)
{
    if (mFinished)
        return false;
    if (size != 0 && sha384_process(mState.get(), static_cast<const unsigned char*>(data),
                                    static_cast<unsigned long>(size)) != CRYPT_OK) {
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
            if (errno == EINTR)
                continue;
            ok = false; // a folder, an I/O error
            break;
        }
        if (got == 0)
            break;
        if (!Update(buffer.data(), static_cast<size_t>(got))) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    if (!ok)
        mFailed = true;
    return ok;
}

void ZovSha384::Finish()
{
    if (mFinished)
        return;
    mFinished = true;
    if (sha384_done(mState.get(), mDigest.data()) != CRYPT_OK)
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
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0F]);
    }
    return hex;
}
