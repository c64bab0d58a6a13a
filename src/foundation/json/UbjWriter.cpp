/*
 * Encodes values as UBJSON and sends the bytes to a stream or a callback, while a stack of entries
 * checks that each value fits its container. A value first passes BeginValue, which tests the
 * innermost entry, counts the value and decides about its marker; only then do bytes reach Emit,
 * the one outlet, which also counts them. BeginContainer pushes an entry and End pops it. Open
 * comes first, since it sets the target and resets the depth and the byte count; Close ends
 * whatever is still open.
 */
#include "foundation/json/UbjWriter.h"

#include <algorithm>
#include <cstring>

namespace {

// Compares magnitudes, so the lowest value of a signed width takes the next wider one: -128 has
// magnitude 128 and becomes int16, while 200 becomes uint8 and 0 int8.
UbjType IntegerWidth(int64_t value)
{
    // Negating in unsigned arithmetic avoids overflow for the lowest int64_t, whose magnitude
    // comes out as 2^63.
    const uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
    if (magnitude < 128)
        return UbjType::eInt8;
    if (value > 0 && magnitude < 256)
        return UbjType::eUint8;
    if (magnitude < 32768)
        return UbjType::eInt16;
    if (magnitude >= (uint64_t(1) << 31))
        return UbjType::eInt64;
    return UbjType::eInt32;
}

} // namespace

void UbjWriter::Open(ZovMemoryStream<char>& stream)
{
    // The other Open clears mStream, so the stream can only be set after it.
    Open(WriteCallback());
    mStream = &stream;
}

// The byte order is not reset and stays as SetLittleEndian left it. Entries above the root need no
// reset, because BeginContainer assigns each one when it is pushed.
void UbjWriter::Open(WriteCallback write, CloseCallback close, ErrorCallback error)
{
    mStream = nullptr;
    mWrite = std::move(write);
    mClose = std::move(close);
    mError = std::move(error);
    mEntries[0] = Entry();
    mDepth = 0;
    mBytesWritten = 0;
}

// Returns false in every case, so that a caller can report and refuse in one return statement.
bool UbjWriter::Fail(const char* message)
{
    if (mError)
        mError(message);
    return false;
}

void UbjWriter::Emit(const void* data, std::size_t size)
{
    // A stream takes precedence over the callback, and the callback is not called for zero bytes.
    if (mStream)
        mStream->Write(static_cast<const char*>(data), size);
    else if (mWrite && size)
        mWrite(data, size);
    mBytesWritten += size;
}

template <class T> void UbjWriter::EmitNumber(T value)
{
    if (sizeof(T) > 1 && mLittleEndian != UbjMachineIsLittleEndian())
        UbjSwapElements(&value, sizeof(T), 1);
    Emit(&value, sizeof(T));
}

// All checks come before the first change, so a refused value leaves the entry as it was. The root
// has no limits: values may follow one another there, each with its marker.
bool UbjWriter::BeginValue(UbjType type, bool& omitMarker)
{
    omitMarker = false;
    Entry& e = mEntries[mDepth];
    if (mDepth == 0)
        return true;
    if (e.mObject && e.mKeyExpected)
        return Fail("a key is expected");
    if (e.mCounted && e.mRemaining <= 0)
        return Fail("more elements than the container's count");
    // The match is exact: in an eInt32 array WriteInteger(5) fails, because it picks int8 for 5.
    if (e.mTyped && e.mType != type)
        return Fail("element of another type in a typed container");
    if (e.mCounted)
        --e.mRemaining;
    omitMarker = e.mTyped;
    // This value completes the pair, so the next thing due is a key.
    if (e.mObject)
        e.mKeyExpected = true;
    return true;
}

// Lengths and counts carry their own marker and are no elements of the
// container they belong to. Encodes one at out (9 bytes at most) and returns
// its size.
std::size_t UbjWriter::EncodeLength(uint8_t* out, uint64_t length) const
{
    // The width is chosen as for any integer: length 200 becomes 'U' and one byte, 300 becomes 'I'
    // and two.
    const int64_t value = int64_t(length);
    const UbjType width = IntegerWidth(value);
    const int size = UbjFixedSize(width);
    out[0] = UbjMarker(width);
    EncodeNumber(out + 1, &value, size);
    return std::size_t(1 + size);
}

// Copies the low size bytes of the integer at value (or the whole float) in
// the stream's order.
void UbjWriter::EncodeNumber(uint8_t* out, const void* value, int size) const
{
    // The value's own bytes are in the machine's order; narrower integers are
    // the low bytes of the 64-bit value given for lengths.
    const auto* bytes = static_cast<const uint8_t*>(value);
    // The low bytes come first on a little-endian machine and last on a big-endian one, where a
    // 2-byte length starts at offset 6 of the 8.
    if (UbjMachineIsLittleEndian()) {
        std::memcpy(out, bytes, std::size_t(size));
    } else {
        std::memcpy(out, bytes + (8 - size), std::size_t(size));
    }
    if (size > 1 && mLittleEndian != UbjMachineIsLittleEndian())
        UbjSwapElements(out, std::size_t(size), 1);
}

// An optional marker, the length and the bytes; short texts go out in one
// piece with their length.
void UbjWriter::EmitText(uint8_t marker, const char* text, std::size_t length)
{
    // The marker and the longest length take 10 bytes, so they fit whatever the text's size.
    uint8_t buffer[64];
    std::size_t used = 0;
    if (marker)
        buffer[used++] = marker;
    used += EncodeLength(buffer + used, length);
    // With a marker and a one-byte length 3 bytes are used, so a text of 61 bytes still goes out
    // in one piece and one of 62 takes two.
    if (length <= sizeof buffer - used) {
        if (length)
            std::memcpy(buffer + used, text, length);
        Emit(buffer, used + length);
        return;
    }
    Emit(buffer, used);
    Emit(text, length);
}

void UbjWriter::EmitLength(uint64_t length)
{
    uint8_t buffer[9];
    Emit(buffer, EncodeLength(buffer, length));
}

// Expects the payload in the stream's byte order already. The buffer holds one marker and at most
// 8 payload bytes.
bool UbjWriter::WriteScalar(UbjType type, const void* bytes, std::size_t size)
{
    bool omitMarker;
    if (!BeginValue(type, omitMarker))
        return false;
    // Marker and payload go out in one piece.
    uint8_t buffer[9];
    std::size_t used = 0;
    if (!omitMarker)
        buffer[used++] = UbjMarker(type);
    if (size)
        std::memcpy(buffer + used, bytes, size);
    Emit(buffer, used + size);
    return true;
}

bool UbjWriter::WriteNull()
{
    return WriteScalar(UbjType::eNull, nullptr, 0);
}

bool UbjWriter::WriteBool(bool value)
{
    return WriteScalar(value ? UbjType::eTrue : UbjType::eFalse, nullptr, 0);
}

// Each generated method swaps its own by-value copy when the stream's order differs from the
// machine's, so the caller's variable is untouched.
#define ZOV_UBJ_WRITE_NUMBER(Name, CType, Type)                                                    \
    bool UbjWriter::Name(CType value)                                                              \
    {                                                                                              \
        if (sizeof(CType) > 1 && mLittleEndian != UbjMachineIsLittleEndian())                      \
            UbjSwapElements(&value, sizeof(CType), 1);                                             \
        return WriteScalar(Type, &value, sizeof(CType));                                           \
    }

ZOV_UBJ_WRITE_NUMBER(WriteInt8, int8_t, UbjType::eInt8)
ZOV_UBJ_WRITE_NUMBER(WriteUint8, uint8_t, UbjType::eUint8)
ZOV_UBJ_WRITE_NUMBER(WriteInt16, int16_t, UbjType::eInt16)
ZOV_UBJ_WRITE_NUMBER(WriteInt32, int32_t, UbjType::eInt32)
ZOV_UBJ_WRITE_NUMBER(WriteInt64, int64_t, UbjType::eInt64)
ZOV_UBJ_WRITE_NUMBER(WriteFloat32, float, UbjType::eFloat32)
ZOV_UBJ_WRITE_NUMBER(WriteFloat64, double, UbjType::eFloat64)

#undef ZOV_UBJ_WRITE_NUMBER

bool UbjWriter::WriteInteger(int64_t value)
{
    switch (IntegerWidth(value)) {
    case UbjType::eInt8:
        return WriteInt8(int8_t(value));
    case UbjType::eUint8:
        return WriteUint8(uint8_t(value));
    case UbjType::eInt16:
        return WriteInt16(int16_t(value));
    case UbjType::eInt32:
        return WriteInt32(int32_t(value));
    default:
        return WriteInt64(value);
    }
}

bool UbjWriter::WriteString(const char* text, std::size_t length)
{
    bool omitMarker;
    if (!BeginValue(UbjType::eString, omitMarker))
        return false;
    // In a container typed as strings only the length and the text go out.
    EmitText(omitMarker ? 0 : 'S', text, length);
    return true;
}

bool UbjWriter::WriteKey(const char* key, std::size_t length)
{
    Entry& e = mEntries[mDepth];
    if (!e.mObject || !e.mKeyExpected)
        return Fail("no key is expected here");
    // BeginValue sets this again when the value arrives. A key needs no 'S', since nothing else
    // may stand in its place.
    e.mKeyExpected = false;
    EmitText(0, key, length);
    return true;
}

// The refusals that depend on depth or arguments come before BeginValue, because that call already
// counts the new container in its parent.
bool UbjWriter::BeginContainer(bool object, UbjType type, int64_t count)
{
    if (mDepth + 1 >= kMaxEntries)
        return Fail("containers nested too deep");
    // Typed elements of this kind write no bytes at all, so only a count can tell how many there
    // are.
    if (UbjHasNoPayload(type) && count < 0)
        return Fail("an uncounted container cannot hold payload-less elements");
    if (type == UbjType::eInvalid)
        return Fail("invalid element type");
    bool omitMarker;
    const UbjType self = object ? UbjType::eObject : UbjType::eArray;
    if (!BeginValue(self, omitMarker))
        return false;
    // A parent typed as arrays or objects drops just this marker; the type and count below are
    // still written for each child.
    if (!omitMarker)
        EmitMarker(object ? '{' : '[');
    if (type != UbjType::eMixed) {
        EmitMarker('$');
        EmitMarker(UbjMarker(type));
    }
    if (count >= 0) {
        EmitMarker('#');
        EmitLength(uint64_t(count));
    }
    Entry& e = mEntries[++mDepth];
    e = Entry();
    e.mCounted = count >= 0;
    e.mRemaining = count;
    e.mTyped = type != UbjType::eMixed;
    e.mType = type;
    e.mObject = object;
    e.mKeyExpected = object;
    return true;
}

bool UbjWriter::BeginArray(UbjType elementType, int64_t count)
{
    return BeginContainer(false, elementType, count);
}

bool UbjWriter::BeginObject(UbjType valueType, int64_t count)
{
    return BeginContainer(true, valueType, count);
}

bool UbjWriter::End()
{
    if (mDepth == 0)
        return Fail("no container is open");
    const Entry& e = mEntries[mDepth];
    // Between a key and its value mKeyExpected is false, so the object cannot end there.
    if (e.mObject && !e.mKeyExpected)
        return Fail("a value is expected");
    if (e.mCounted && e.mRemaining != 0)
        return Fail("fewer elements than the container's count");
    // A counted container ends by its count, and an end marker would be read as the next value.
    if (!e.mCounted)
        EmitMarker(e.mObject ? '}' : ']');
    --mDepth;
    return true;
}

// Counts as one element of the enclosing container and pushes no entry, since the whole array is
// written here and needs no End.
bool UbjWriter::WriteBuffer(UbjType elementType, const void* data, uint64_t count)
{
    const int size = UbjFixedSize(elementType);
    if (!UbjIsNumeric(elementType) || size <= 0)
        return Fail("typed buffers hold numbers only");
    bool omitMarker;
    if (!BeginValue(UbjType::eArray, omitMarker))
        return false;
    if (!omitMarker)
        EmitMarker('[');
    EmitMarker('$');
    EmitMarker(UbjMarker(elementType));
    EmitMarker('#');
    EmitLength(count);
    const std::size_t bytes = std::size_t(count) * std::size_t(size);
    if (size == 1 || mLittleEndian == UbjMachineIsLittleEndian()) {
        Emit(data, bytes);
        return true;
    }
    // Converted in blocks so no copy of the whole buffer is made.
    uint8_t block[4096];
    const auto* in = static_cast<const uint8_t*>(data);
    for (std::size_t done = 0; done < bytes;) {
        // 4096 is a multiple of 2, 4 and 8, so no element is split between blocks: 1000 doubles,
        // 8000 bytes, go out as 4096 and 3904.
        const std::size_t step = std::min(bytes - done, sizeof block);
        std::memcpy(block, in + done, step);
        UbjSwapElements(block, std::size_t(size), step / std::size_t(size));
        Emit(block, step);
        done += step;
    }
    return true;
}

// Works from the innermost container outwards so that the end markers nest correctly, and calls
// the close callback only after the last of them has been emitted.
std::size_t UbjWriter::Close()
{
    while (mDepth > 0) {
        const Entry& e = mEntries[mDepth];
        if (!e.mCounted)
            EmitMarker(e.mObject ? '}' : ']');
        --mDepth;
    }
    if (mClose)
        mClose();
    return mBytesWritten;
}
