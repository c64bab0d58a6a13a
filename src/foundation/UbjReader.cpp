/*
 * Decodes a byte range into a UbjValue tree by recursive descent. ReadValue takes a marker byte
 * and hands its type to ReadPayload; for arrays and objects that goes on to ReadContainer for the
 * header and ReadElements for the body, which comes back to ReadPayload for elements it cannot
 * copy as a block. These methods share one cursor, mCurrent, which moves from mStart towards mEnd.
 * Open supplies the input and Close reports how much was used. A failed read does not rewind, so
 * the cursor may then stand in the middle of a value.
 */
#include "foundation/UbjReader.h"

#include <algorithm>
#include <cstring>

namespace {
// Storage reserved ahead for a counted container of decoded values; beyond
// this the vector grows as elements actually arrive.
constexpr std::size_t kReserveLimit = 1024;
} // namespace

void UbjReader::Open(const void* start, const void* end)
{
    mStart = static_cast<const uint8_t*>(start);
    mCurrent = mStart;
    mEnd = static_cast<const uint8_t*>(end);
    // A null start or an end before the start becomes an empty range. Remaining casts the
    // difference to an unsigned size, so a reversed range would otherwise look like a huge amount
    // of input.
    if (!mStart || mEnd < mStart)
        mStart = mCurrent = mEnd = nullptr;
}

std::size_t UbjReader::Close()
{
    // Taken before the pointers are cleared; a second Close therefore returns 0.
    const std::size_t consumed = std::size_t(mCurrent - mStart);
    mStart = mCurrent = mEnd = nullptr;
    return consumed;
}

bool UbjReader::Read(void* out, std::size_t size)
{
    // A short input fails before anything is copied or the cursor moves.
    if (size > Remaining())
        return false;
    // On an empty range the cursor is null, which memcpy does not accept even for zero bytes.
    if (size)
        std::memcpy(out, mCurrent, size);
    mCurrent += size;
    return true;
}

bool UbjReader::Peek(uint8_t& byte) const
{
    if (mCurrent >= mEnd)
        return false;
    byte = *mCurrent;
    return true;
}

template <class T> bool UbjReader::ReadNumber(T& out)
{
    if (!Read(&out, sizeof(T)))
        return false;
    // The raw bytes are in stream order. For example, 01 02 from a big-endian stream loads as
    // 0x0201 on a little-endian machine and is swapped to 0x0102, which is 258.
    if (sizeof(T) > 1 && mLittleEndian != UbjMachineIsLittleEndian())
        UbjSwapElements(&out, sizeof(T), 1);
    return true;
}

bool UbjReader::ReadValue(UbjValue& value)
{
    value = UbjValue();
    uint8_t marker;
    if (!Read(&marker, 1))
        return false;
    if (!ReadPayload(UbjTypeOfMarker(marker), value, 0)) {
        // Drops whatever part of the tree was built before the failure, so callers never see a
        // half-filled value.
        value = UbjValue();
        return false;
    }
    return true;
}

template <class T> bool UbjReader::ReadWidened(int64_t& out)
{
    T value;
    if (!ReadNumber(value))
        return false;
    // T decides the sign: the byte FF widens to -1 as int8_t but to 255 as uint8_t.
    out = value;
    return true;
}

bool UbjReader::ReadInteger(UbjType type, int64_t& out)
{
    switch (type) {
    case UbjType::eInt8:
        return ReadWidened<int8_t>(out);
    case UbjType::eUint8:
        return ReadWidened<uint8_t>(out);
    case UbjType::eInt16:
        return ReadWidened<int16_t>(out);
    case UbjType::eInt32:
        return ReadWidened<int32_t>(out);
    case UbjType::eInt64:
        return ReadNumber(out);
    default:
        return false;
    }
}

// A length or count: an integer value with its own marker. Any other value is
// read (so the stream stays in step) and counts as 0; a negative one fails.
bool UbjReader::ReadLength(int64_t& out, int depth)
{
    uint8_t marker;
    if (!Read(&marker, 1))
        return false;
    const UbjType type = UbjTypeOfMarker(marker);
    if (UbjIsInteger(type))
        return ReadInteger(type, out) && out >= 0;
    // For example, a float32 given as a count has its four bytes consumed and yields 0.
    UbjValue ignored;
    out = 0;
    return ReadPayload(type, ignored, depth);
}

bool UbjReader::ReadText(std::string& out, int depth)
{
    int64_t length;
    // ReadLength has already refused negative values, so the unsigned cast is exact. The
    // comparison must precede the assign, which would otherwise read past mEnd.
    if (!ReadLength(length, depth) || uint64_t(length) > Remaining())
        return false;
    out.assign(reinterpret_cast<const char*>(mCurrent), std::size_t(length));
    mCurrent += length;
    return true;
}

// Reads what follows a marker. The caller supplies the type, either from the value's own marker or
// from the container's $ type, so no marker is read here.
bool UbjReader::ReadPayload(UbjType type, UbjValue& value, int depth)
{
    value.mType = type;
    switch (type) {
    case UbjType::eNull:
    case UbjType::eNoop:
    case UbjType::eTrue:
    case UbjType::eFalse:
        return true;
    case UbjType::eChar:
        value.mText.resize(1);
        return Read(value.mText.data(), 1);
    case UbjType::eString:
    case UbjType::eHighPrecision:
        return ReadText(value.mText, depth);
    case UbjType::eInt8:
    case UbjType::eUint8:
    case UbjType::eInt16:
    case UbjType::eInt32:
    case UbjType::eInt64:
        return ReadInteger(type, value.mInteger);
    case UbjType::eFloat32: {
        float v;
        if (!ReadNumber(v))
            return false;
        value.mReal = v;
        return true;
    }
    case UbjType::eFloat64:
        return ReadNumber(value.mReal);
    case UbjType::eArray:
    case UbjType::eObject:
        return ReadContainer(type == UbjType::eObject, value, depth + 1);
    default:
        return false;
    }
}

bool UbjReader::ReadContainer(bool isObject, UbjValue& value, int depth)
{
    // An outermost container arrives with depth 1, so 256 nested levels are accepted and the 257th
    // fails.
    if (depth > kMaxDepth)
        return false;
    value.mContainer = std::make_unique<UbjContainer>();
    UbjContainer& c = *value.mContainer;

    uint8_t next;
    if (!Peek(next))
        return false;
    bool dimensioned = false;
    if (next == '$') {
        ++mCurrent;
        uint8_t marker;
        if (!Read(&marker, 1))
            return false;
        c.mElementType = UbjTypeOfMarker(marker);
        // Byte 0 maps to eMixed, which here means "no $ type"; accepting it would make a typed
        // container look untyped.
        if (c.mElementType == UbjType::eMixed || c.mElementType == UbjType::eInvalid)
            return false;
        // Looks again because the tests for '@' and '#' below need the byte after the element
        // type, not the '$'.
        if (!Peek(next))
            return false;
        if (!isObject && next == '@') {
            ++mCurrent;
            uint8_t dimensions;
            if (!Read(&dimensions, 1))
                return false;
            for (int i = 0; i < dimensions; ++i) {
                int64_t extent;
                if (!ReadLength(extent, depth))
                    return false;
                c.mDimensions.push_back(uint64_t(extent));
            }
            dimensioned = true;
        }
    }
    if (!dimensioned && next == '#') {
        ++mCurrent;
        int64_t count;
        if (!ReadLength(count, depth))
            return false;
        c.mCounted = true;
        c.mCount = uint64_t(count);
    }
    if (!c.mCounted && UbjHasNoPayload(c.mElementType))
        return false; // such elements could not be told from the end marker
    return ReadElements(isObject, c, depth);
}

bool UbjReader::ReadElements(bool isObject, UbjContainer& c, int depth)
{
    const UbjType type = c.mElementType;
    const bool typed = type != UbjType::eMixed;
    // 0 means the type alone is the whole value, and -1 means the size varies or the container is
    // untyped.
    const int fixedSize = typed ? UbjFixedSize(type) : -1;

    if (c.mCounted) {
        const uint64_t count = c.mCount;
        // Every element costs at least one byte, except the payload-less
        // elements of a typed array, which are not stored at all.
        if (!isObject && typed && fixedSize == 0) {
            // Five nulls, for example, leave mDimensions as {5} with no data and no values, so
            // even a huge count costs no memory.
            c.mDimensions.assign(1, count);
            return true;
        }
        if (!isObject && typed && fixedSize > 0 && type != UbjType::eChar) {
            // Dividing avoids an overflow that count * fixedSize could have. With 10 bytes left
            // and 4-byte elements the limit is 2, so a count of 3 fails.
            if (count > Remaining() / uint64_t(fixedSize))
                return false;
            const std::size_t bytes = std::size_t(count) * std::size_t(fixedSize);
            c.mData.assign(mCurrent, mCurrent + bytes);
            mCurrent += bytes;
            if (fixedSize > 1 && mLittleEndian != UbjMachineIsLittleEndian())
                UbjSwapElements(c.mData.data(), std::size_t(fixedSize), std::size_t(count));
            c.mDimensions.assign(1, count);
            return true;
        }
        if (count > Remaining())
            return false;
        // A count that passed the check above can still ask for far more memory than the input
        // holds, since a UbjValue is much larger than one byte.
        const std::size_t reserve = std::min<std::size_t>(std::size_t(count), kReserveLimit);
        c.mValues.reserve(reserve);
        if (isObject)
            c.mKeys.reserve(reserve);
    }

    for (uint64_t i = 0;; ++i) {
        // A counted container stops at its count and consumes no closing bracket; an uncounted one
        // consumes the bracket and learns its count from it.
        if (c.mCounted) {
            if (i == c.mCount)
                break;
        } else {
            uint8_t next;
            if (!Peek(next))
                return false;
            if (next == (isObject ? '}' : ']')) {
                ++mCurrent;
                c.mCount = i;
                break;
            }
        }
        if (isObject) {
            c.mKeys.emplace_back();
            if (!ReadText(c.mKeys.back(), depth))
                return false;
        }
        UbjType elementType = type;
        if (!typed) {
            uint8_t marker;
            if (!Read(&marker, 1))
                return false;
            elementType = UbjTypeOfMarker(marker);
        }
        c.mValues.emplace_back();
        // The reference to the last value stays valid during the recursion, because nested
        // elements go into the child's own vectors and not into this one.
        if (!ReadPayload(elementType, c.mValues.back(), depth))
            return false;
    }
    // Extents read after '@' are kept; otherwise the array gets one dimension holding its element
    // count.
    if (!isObject && c.mDimensions.empty())
        c.mDimensions.assign(1, c.mCount);
    return true;
}
