#include "foundation/json/ZovJsonFingerprint.h"

#include <cstring>

namespace {

__extension__ using Product = unsigned __int128;

uint64_t Load(const char* bytes)
{
    uint64_t word;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
}

uint64_t Load4(const char* bytes)
{
    uint32_t word;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
}

uint64_t Byte(const char* bytes, size_t at)
{
    return uint64_t{static_cast<unsigned char>(bytes[at])} << (8 * at);
}

// Up to 8 bytes, zero-padded, read without a byte past them: two 4-byte
// reads that may overlap, or for three bytes or fewer the first, middle and
// last (a byte read twice lands in the same place).
uint64_t LoadShort(const char* bytes, size_t size)
{
    if (size >= 8)
        return Load(bytes);
    if (size >= 4)
        return Load4(bytes) | (Load4(bytes + size - 4) << (8 * (size - 4)));
    if (size == 0)
        return 0;
    return Byte(bytes, 0) | Byte(bytes, size / 2) | Byte(bytes, size - 1);
}

} // namespace

inline uint64_t ZovJsonFingerprint::Fold(uint64_t a, uint64_t b)
{
    const Product product = static_cast<Product>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

inline void ZovJsonFingerprint::Step(uint64_t first, uint64_t second)
{
    mLow = Fold(first ^ mLow ^ 0xA0761D6478BD642Full, second ^ 0xE7037ED1A0B428DBull);
    mHigh = Fold(first ^ 0x8EBC6AF09C88C6E3ull, second ^ mHigh ^ 0x589965CC75374CC3ull);
}

void ZovJsonFingerprint::AddWord(uint64_t word)
{
    Step(Head(kWordKind, 0), word);
}

void ZovJsonFingerprint::AddText(std::string_view text)
{
    // The head and the first 8 bytes, then 16 at a time; the length in the
    // head tells the padding of the last block from written zeros.
    const char* bytes = text.data();
    size_t left = text.size();
    const size_t first = left < 8 ? left : 8;
    Step(Head(kTextKind, left), LoadShort(bytes, first));
    bytes += first;
    left -= first;
    for (; left >= 16; left -= 16, bytes += 16)
        Step(Load(bytes), Load(bytes + 8));
    if (left != 0) {
        const size_t low = left < 8 ? left : 8;
        Step(LoadShort(bytes, low), LoadShort(bytes + low, left - low));
    }
}

bool ZovJsonFingerprint::AddJson(const ZovJson::Value& value)
{
    const ZovJson::Type kind = value.GetType();
    switch (kind) {
    case ZovJson::kNullType:
    case ZovJson::kFalseType:
    case ZovJson::kTrueType:
        Step(Head(kind, 0), 0);
        return true;
    case ZovJson::kNumberType:
        // The flags tell the number forms apart; the payload holds the bits.
        Step(Head(kind, value.GetFlags()), value.GetUint64());
        return true;
    case ZovJson::kStringType:
        AddText(std::string_view(value.GetString(), value.GetStringLength()));
        return true;
    case ZovJson::kArrayType:
        Step(Head(kind, value.Size()), 0);
        for (const ZovJson::Value& element : value.GetArray())
            if (!AddJson(element))
                return false;
        return true;
    case ZovJson::kObjectType:
        Step(Head(kind, value.MemberCount()), 0);
        for (const auto& member : value.GetObject()) {
            AddText(std::string_view(member.name.GetString(), member.name.GetStringLength()));
            if (!AddJson(member.value))
                return false;
        }
        return true;
    case ZovJson::kBinaryType:
        return false;
    }
    return false;
}

ZovJsonFingerprint::Value ZovJsonFingerprint::Result() const
{
    return Value{Fold(mLow ^ 0x1D8E4E27C47D124Full, mHigh ^ 0xD6E8FEB86659FD93ull),
                 Fold(mHigh ^ 0x9E3779B97F4A7C15ull, mLow ^ 0xC2B2AE3D27D4EB4Full)};
}
