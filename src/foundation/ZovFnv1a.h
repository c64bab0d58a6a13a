#pragma once
// FNV-1a hashes of a text: 32-bit for the name lookups that compare hashes
// instead of texts, 64-bit for the feature keys registered under a hash. Bytes are taken as signed
// chars (sign-extended before the xor), so the values match those computed by the rest of the
// system.

#include <cstdint>
#include <string_view>

namespace Zov {

constexpr uint32_t kFnv1a32OffsetBasis = 2166136261u;
constexpr uint32_t kFnv1a32Prime = 16777619u;

constexpr uint32_t Fnv1a32(std::string_view text)
{
    uint32_t hash = kFnv1a32OffsetBasis;
    for (char c : text) {
        hash ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
        hash *= kFnv1a32Prime;
    }
    return hash;
}

constexpr uint64_t kFnv1a64OffsetBasis = 14695981039346656037ull;
constexpr uint64_t kFnv1a64Prime = 1099511628211ull;

constexpr uint64_t Fnv1a64(std::string_view text)
{
    uint64_t hash = kFnv1a64OffsetBasis;
    for (char c : text) {
        hash ^= static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(c)));
        hash *= kFnv1a64Prime;
    }
    return hash;
}

} // namespace Zov
