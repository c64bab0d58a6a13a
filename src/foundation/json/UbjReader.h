#pragma once
// Reader of the UBJSON byte format over memory. It decodes one value at a
// time, either into a UbjValue tree of the format's own types (ReadValue) or
// as a stream of events to a sink (Parse), which is how documents are built
// without an intermediate tree. Every length and count is checked against the
// input still unread before anything is allocated for it, a length or count
// must be an integer value (anything else fails the read), and containers
// nest at most kMaxDepth levels, the only recursion, so hostile input is a
// read failure, never a crash or a huge allocation.

#include "foundation/json/UbjTypes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

struct UbjContainer;

// One decoded value.
struct UbjValue {
    UbjType mType = UbjType::eInvalid;
    int64_t mInteger = 0;                     // integer types, widened
    double mReal = 0;                         // float32 and float64
    std::string mText;                        // char, string, high-precision: all stored bytes
    std::unique_ptr<UbjContainer> mContainer; // array and object
};

// What the bytes after '[' or '{' say about the container.
struct UbjHeader {
    bool mCounted = false;
    UbjType mElementType = UbjType::eMixed; // the $ type, eMixed when untyped
    uint64_t mCount = 0;                    // counted containers only
    std::vector<uint64_t> mDimensions;      // what @ gave, else empty
};

struct UbjContainer {
    bool mCounted = false;
    UbjType mElementType = UbjType::eMixed;
    uint64_t mCount = 0; // elements (or members) read
    // A counted array of fixed-size numbers keeps its elements as one block,
    // each in its natural form in the machine's byte order.
    std::vector<uint8_t> mData;
    // Every other container keeps decoded elements, typed ones included
    // (null, no-op, true and false elements of a counted array store nothing).
    std::vector<UbjValue> mValues;
    std::vector<std::string> mKeys;    // objects: one per value
    std::vector<uint64_t> mDimensions; // arrays: the count, or what @ gave
};

// The events Parse sends (each returns false to stop the read):
//   Null(), Noop(), Bool(bool), Char(uint8_t), String(const char*, size_t),
//   HighPrecision(const char*, size_t), Integer(UbjType, int64_t),
//   Real(UbjType, double), Key(const char*, size_t),
//   BeginContainer(bool isObject, const UbjHeader&), EndContainer(bool isObject),
//   PayloadlessArray(const UbjHeader&) for a counted array of null, no-op,
//   true or false elements, and NumberBlock(const UbjHeader&, const uint8_t*
//   data, bool swap) for a counted array of fixed-size numbers (data in the
//   stream's order; swap tells whether that differs from the machine's).
// Texts point into the input and are not NUL-terminated.
class UbjReader {
public:
    static constexpr int kMaxDepth = 256;

    void Open(const void* start, const void* end);
    void SetLittleEndian(bool littleEndian) { mLittleEndian = littleEndian; }

    // Decodes the next value; false (value cleared) when the input is cut,
    // malformed or nested too deep.
    bool ReadValue(UbjValue& value);
    static void FreeValue(UbjValue& value) { value = UbjValue(); }

    // Sends the next value's events to the sink; false when the input is
    // cut, malformed or nested too deep, or the sink stopped.
    template <class Sink> bool Parse(Sink& sink)
    {
        uint8_t marker;
        return Read(&marker, 1) && ReadPayload(UbjTypeOfMarker(marker), sink, 0);
    }

    // The number of bytes consumed.
    std::size_t Close();

private:
    bool Read(void* out, std::size_t size)
    {
        if (size > Remaining())
            return false;
        if (size)
            std::memcpy(out, mCurrent, size);
        mCurrent += size;
        return true;
    }
    bool Peek(uint8_t& byte) const
    {
        if (mCurrent >= mEnd)
            return false;
        byte = *mCurrent;
        return true;
    }
    std::size_t Remaining() const { return std::size_t(mEnd - mCurrent); }
    bool Swapped() const { return mLittleEndian != UbjMachineIsLittleEndian(); }
    template <class T> bool ReadNumber(T& out)
    {
        if (!Read(&out, sizeof(T)))
            return false;
        if (sizeof(T) > 1 && Swapped())
            UbjSwapElements(&out, sizeof(T), 1);
        return true;
    }
    template <class T> bool ReadWidened(int64_t& out)
    {
        T value;
        if (!ReadNumber(value))
            return false;
        out = value;
        return true;
    }
    bool ReadInteger(UbjType type, int64_t& out);
    bool ReadLength(int64_t& out);
    bool ReadText(const char*& text, std::size_t& length);
    bool ReadHeader(bool isObject, UbjHeader& header);

    template <class Sink> bool ReadPayload(UbjType type, Sink& sink, int depth);
    template <class Sink> bool ReadContainer(bool isObject, Sink& sink, int depth);

    const uint8_t* mStart = nullptr;
    const uint8_t* mCurrent = nullptr;
    const uint8_t* mEnd = nullptr;
    bool mLittleEndian = false;
};

template <class Sink> bool UbjReader::ReadPayload(UbjType type, Sink& sink, int depth)
{
    switch (type) {
    case UbjType::eNull:
        return sink.Null();
    case UbjType::eNoop:
        return sink.Noop();
    case UbjType::eTrue:
    case UbjType::eFalse:
        return sink.Bool(type == UbjType::eTrue);
    case UbjType::eChar: {
        uint8_t c;
        return Read(&c, 1) && sink.Char(c);
    }
    case UbjType::eString:
    case UbjType::eHighPrecision: {
        const char* text;
        std::size_t length;
        if (!ReadText(text, length))
            return false;
        return type == UbjType::eString ? sink.String(text, length)
                                        : sink.HighPrecision(text, length);
    }
    case UbjType::eInt8:
    case UbjType::eUint8:
    case UbjType::eInt16:
    case UbjType::eInt32:
    case UbjType::eInt64: {
        int64_t value;
        return ReadInteger(type, value) && sink.Integer(type, value);
    }
    case UbjType::eFloat32: {
        float value;
        return ReadNumber(value) && sink.Real(type, double(value));
    }
    case UbjType::eFloat64: {
        double value;
        return ReadNumber(value) && sink.Real(type, value);
    }
    case UbjType::eArray:
    case UbjType::eObject:
        return ReadContainer(type == UbjType::eObject, sink, depth + 1);
    default:
        return false; // mixed (a 0 marker) and unknown markers
    }
}

template <class Sink> bool UbjReader::ReadContainer(bool isObject, Sink& sink, int depth)
{
    if (depth > kMaxDepth)
        return false;
    UbjHeader header;
    if (!ReadHeader(isObject, header))
        return false;
    const UbjType type = header.mElementType;
    const bool typed = type != UbjType::eMixed;
    const int fixedSize = typed ? UbjFixedSize(type) : -1;

    if (header.mCounted && !isObject && typed && fixedSize == 0)
        return sink.PayloadlessArray(header); // nothing to read, nothing stored
    if (header.mCounted && !isObject && typed && fixedSize > 0 && type != UbjType::eChar) {
        if (header.mCount > Remaining() / uint64_t(fixedSize))
            return false;
        const uint8_t* data = mCurrent;
        mCurrent += std::size_t(header.mCount) * std::size_t(fixedSize);
        return sink.NumberBlock(header, data, fixedSize > 1 && Swapped());
    }
    // Every element of what is left costs at least one byte.
    if (header.mCounted && header.mCount > Remaining())
        return false;
    if (!sink.BeginContainer(isObject, header))
        return false;
    const uint8_t endMarker = isObject ? '}' : ']';
    for (uint64_t i = 0;; ++i) {
        if (header.mCounted) {
            if (i == header.mCount)
                break;
        } else {
            uint8_t next;
            if (!Peek(next))
                return false;
            if (next == endMarker) {
                ++mCurrent;
                break;
            }
        }
        if (isObject) {
            const char* key;
            std::size_t length;
            if (!ReadText(key, length) || !sink.Key(key, length))
                return false;
        }
        UbjType elementType = type;
        if (!typed) {
            uint8_t marker;
            if (!Read(&marker, 1))
                return false;
            elementType = UbjTypeOfMarker(marker);
        }
        if (!ReadPayload(elementType, sink, depth))
            return false;
    }
    return sink.EndContainer(isObject);
}
