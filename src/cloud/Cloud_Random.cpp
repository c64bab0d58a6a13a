/*
 * Supplies random bytes, version-4 UUIDs and a tick counter. Fill uses the test source when one is
 * set and the kernel otherwise, and GenerateUUIDv4 builds on Fill, so a failing source reaches
 * both.
 */
#include "cloud/Cloud_Random.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>

#include <sys/random.h>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace {

std::atomic<Cloud_Random::FillFunction> sFillForTesting{nullptr};

void FillFromKernel(void* data, std::size_t size)
{
    auto* out = static_cast<unsigned char*>(data);
    while (size > 0) {
        // getrandom may deliver fewer bytes than asked, so the loop moves on by what it got until
        // nothing is left.
        const ssize_t got = ::getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        out += got;
        size -= static_cast<std::size_t>(got);
    }
}

} // namespace

namespace Cloud_Random {

void Fill(void* data, std::size_t size)
{
    // The pointer is loaded once, so a change between the test and the call cannot make it null.
    if (const FillFunction fill = sFillForTesting.load()) {
        fill(data, size);
        return;
    }
    FillFromKernel(data, size);
}

std::array<uint8_t, 16> GenerateUUIDv4()
{
    std::array<uint8_t, 16> id{};
    Fill(id.data(), id.size());
    // For example 0xAB becomes 0x4B here, and 0xFF in byte 8 becomes 0xBF.
    id[6] = static_cast<uint8_t>((id[6] & 0x0F) | 0x40);
    id[8] = static_cast<uint8_t>((id[8] & 0x3F) | 0x80);
    return id;
}

uint64_t ReadTimeStampCounter()
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

void SetFillForTesting(FillFunction fill)
{
    sFillForTesting.store(fill);
}

} // namespace Cloud_Random
