#pragma once
// 32-bit FNV-1a hash of a text, used by the name lookups that compare hashes
// instead of texts. Bytes are taken as signed chars (sign-extended before the
// xor), so the values match those computed by the rest of the system.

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

} // namespace Zov
