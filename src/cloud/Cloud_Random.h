#pragma once
// The process's one random source for the data envelope: the kernel's random
// pool through getrandom, and the processor's time-stamp counter. Safe from
// any thread.

#include <array>
#include <cstddef>
#include <cstdint>

namespace Cloud_Random {

// Fills the bytes; interrupted reads are repeated. Throws std::system_error
// ("getrandom") when the pool cannot be read.
void Fill(void* data, std::size_t size);

// 16 random bytes as an RFC 4122 version-4 UUID (byte 6 high nibble 4, byte 8
// variant bits 10).
std::array<uint8_t, 16> GenerateUUIDv4();

// The processor's time-stamp counter (a monotonic counter where there is none).
uint64_t ReadTimeStampCounter();

// Replaces Fill's source, for tests that need the source to fail; null
// restores the kernel's pool.
using FillFunction = void (*)(void* data, std::size_t size);
void SetFillForTesting(FillFunction fill);

} // namespace Cloud_Random
