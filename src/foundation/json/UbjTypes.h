#pragma once
// Types and markers of the UBJSON byte format.

#include <cstddef>
#include <cstdint>

enum class UbjType : uint8_t {
    eMixed = 0, // no fixed type (the byte 0 reads as this)
    eNull,
    eNoop,
    eTrue,
    eFalse,
    eChar,
    eString,
    eHighPrecision,
    eInt8,
    eUint8,
    eInt16,
    eInt32,
    eInt64,
    eFloat32,
    eFloat64,
    eArray,
    eObject,
    eInvalid,
};

// The marker byte written for a type (0 for mixed and invalid).
uint8_t UbjMarker(UbjType type);

// The type a marker byte stands for; eInvalid for an unknown byte.
UbjType UbjTypeOfMarker(uint8_t marker);

// Payload bytes of a fixed-size type: 0 for null, no-op, true and false,
// 1 to 8 for char and the numbers, -1 for every other type.
int UbjFixedSize(UbjType type);

[[nodiscard]] inline bool UbjIsInteger(UbjType type)
{
    return type >= UbjType::eInt8 && type <= UbjType::eInt64;
}

[[nodiscard]] inline bool UbjIsNumeric(UbjType type)
{
    return type >= UbjType::eInt8 && type <= UbjType::eFloat64;
}

[[nodiscard]] inline bool UbjHasNoPayload(UbjType type)
{
    return type >= UbjType::eNull && type <= UbjType::eFalse;
}

// Byte order of multi-byte numbers in a stream, against the machine's.
[[nodiscard]] inline bool UbjMachineIsLittleEndian()
{
    return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
}

// Reverses the bytes of count elements of size bytes each, in place.
void UbjSwapElements(void* data, std::size_t size, std::size_t count);
