/*
 * Maps value types to their one-byte stream markers and back, gives payload sizes, and reverses
 * the byte order of numbers. One array in enumerator order serves both directions: it is indexed
 * by type, and a 256-entry table built from it at compile time answers the reverse lookup. The
 * functions keep no state, so calls may come in any order.
 */
#include "foundation/json/UbjTypes.h"

namespace {

// Indexed by UbjType, so the order must match the enum: index 11 is 'l' for eInt32.
constexpr uint8_t kMarkers[] = {0,   'Z', 'N', 'T', 'F', 'C', 'S', 'H', 'i',
                                'U', 'I', 'l', 'L', 'd', 'D', '[', '{', 0};

struct MarkerTable {
    UbjType mTypes[256];
    constexpr MarkerTable() : mTypes()
    {
        for (auto& type : mTypes)
            type = UbjType::eInvalid;
        // Leaves out eMixed and eInvalid, which share the marker 0; byte 0 is settled after the
        // loop.
        for (int i = 1; i < int(UbjType::eInvalid); ++i)
            mTypes[kMarkers[i]] = UbjType(i);
        mTypes[0] = UbjType::eMixed;
    }
};

constexpr MarkerTable kTable;

} // namespace

uint8_t UbjMarker(UbjType type)
{
    // The bound keeps a value cast from outside the enum from reading past the array.
    return type <= UbjType::eInvalid ? kMarkers[int(type)] : 0;
}

UbjType UbjTypeOfMarker(uint8_t marker)
{
    return kTable.mTypes[marker];
}

int UbjFixedSize(UbjType type)
{
    switch (type) {
    case UbjType::eNull:
    case UbjType::eNoop:
    case UbjType::eTrue:
    case UbjType::eFalse:
        return 0;
    case UbjType::eChar:
    case UbjType::eInt8:
    case UbjType::eUint8:
        return 1;
    case UbjType::eInt16:
        return 2;
    case UbjType::eInt32:
    case UbjType::eFloat32:
        return 4;
    case UbjType::eInt64:
    case UbjType::eFloat64:
        return 8;
    default:
        return -1;
    }
}

namespace {

template <class T, T (*Swap)(T)> void SwapEach(uint8_t* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i, bytes += sizeof(T)) {
        T value;
        // Going through a local copy lets the elements sit at unaligned addresses.
        __builtin_memcpy(&value, bytes, sizeof(T));
        value = Swap(value);
        __builtin_memcpy(bytes, &value, sizeof(T));
    }
}

// A compiler builtin can only be called, not passed as a template argument, hence these wrappers.
uint16_t Swap16(uint16_t v) { return __builtin_bswap16(v); }
uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
uint64_t Swap64(uint64_t v) { return __builtin_bswap64(v); }

} // namespace

void UbjSwapElements(void* data, std::size_t size, std::size_t count)
{
    auto* bytes = static_cast<uint8_t*>(data);
    // Any other size, 1 included, leaves the data as it is.
    if (size == 2)
        SwapEach<uint16_t, Swap16>(bytes, count);
    else if (size == 4)
        SwapEach<uint32_t, Swap32>(bytes, count);
    else if (size == 8)
        SwapEach<uint64_t, Swap64>(bytes, count);
}
