/*
 * Maps between UBJSON marker bytes and UbjType, gives the payload size of a type and reverses byte
 * order in place. kMarkers is the single source for both directions: UbjMarker indexes it
 * directly, and the reverse table is built from it at compile time.
 */
#include "foundation/UbjTypes.h"

namespace {

// Entry i is the marker of UbjType(i), so the order must follow the enum; 0 stands for a type
// without a marker.
constexpr uint8_t kMarkers[] = {0,   'Z', 'N', 'T', 'F', 'C', 'S', 'H', 'i',
                                'U', 'I', 'l', 'L', 'd', 'D', '[', '{', 0};

struct MarkerTable {
    UbjType mTypes[256];
    constexpr MarkerTable() : mTypes()
    {
        // Bytes that are no marker must come out as eInvalid, so the whole table is filled before
        // the known ones are set.
        for (auto& type : mTypes)
            type = UbjType::eInvalid;
        for (int i = 1; i < int(UbjType::eInvalid); ++i)
            mTypes[kMarkers[i]] = UbjType(i);
        mTypes[0] = UbjType::eMixed;
    }
};

constexpr MarkerTable kTable;

} // namespace

uint8_t UbjMarker(UbjType type)
{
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
    // A type whose size depends on its data gives -1, distinct from the 0 of types with no
    // payload.
    default:
        return -1;
    }
}

// Sizes other than 2, 4 and 8 leave the data unchanged. Elements go through memcpy because the
// block need not be aligned for them.
void UbjSwapElements(void* data, std::size_t size, std::size_t count)
{
    auto* bytes = static_cast<uint8_t*>(data);
    switch (size) {
    case 2:
        for (std::size_t i = 0; i < count; ++i, bytes += 2) {
            uint16_t v;
            __builtin_memcpy(&v, bytes, 2);
            v = __builtin_bswap16(v);
            __builtin_memcpy(bytes, &v, 2);
        }
        break;
    case 4:
        for (std::size_t i = 0; i < count; ++i, bytes += 4) {
            uint32_t v;
            __builtin_memcpy(&v, bytes, 4);
            v = __builtin_bswap32(v);
            __builtin_memcpy(bytes, &v, 4);
        }
        break;
    case 8:
        for (std::size_t i = 0; i < count; ++i, bytes += 8) {
            uint64_t v;
            __builtin_memcpy(&v, bytes, 8);
            v = __builtin_bswap64(v);
            __builtin_memcpy(bytes, &v, 8);
        }
        break;
    default:
        break;
    }
}
