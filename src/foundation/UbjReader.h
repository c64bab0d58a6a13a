#pragma once
// Reader of the UBJSON byte format over memory. It decodes one value at a
// time into a UbjValue tree of the format's own types. Every length and count
// is checked against the input still unread before anything is allocated for
// it, and containers nest at most kMaxDepth levels, so hostile input is a
// read failure, never a crash or a huge allocation.

#include "foundation/UbjTypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct UbjContainer;

// One decoded value.
struct UbjValue {
    UbjType mType = UbjType::eInvalid;
    int64_t mInteger = 0;                    // integer types, widened
    double mReal = 0;                        // float32 and float64
    std::string mText;                       // char, string, high-precision: all stored bytes
    std::unique_ptr<UbjContainer> mContainer; // array and object
};

struct UbjContainer {
    bool mCounted = false;
    UbjType mElementType = UbjType::eMixed; // the $ type, eMixed when untyped
    uint64_t mCount = 0;                    // elements (or members) read
    // A counted container of fixed-size numbers keeps its elements as one
    // block, each in its natural form in the machine's byte order.
    std::vector<uint8_t> mData;
    // Every other container keeps decoded elements, typed ones included
    // (null, no-op, true and false elements of a counted array store nothing).
    std::vector<UbjValue> mValues;
    std::vector<std::string> mKeys;     // objects: one per value
    std::vector<uint64_t> mDimensions;  // arrays: the count, or what @ gave
};

class UbjReader {
public:
    static constexpr int kMaxDepth = 256;

    void Open(const void* start, const void* end);
    void SetLittleEndian(bool littleEndian) { mLittleEndian = littleEndian; }

    // Decodes the next value; false (value cleared) when the input is cut,
    // malformed or nested too deep.
    bool ReadValue(UbjValue& value);
    static void FreeValue(UbjValue& value) { value = UbjValue(); }

    // The number of bytes consumed.
    std::size_t Close();

private:
    bool Read(void* out, std::size_t size);
    bool Peek(uint8_t& byte) const;
    std::size_t Remaining() const { return std::size_t(mEnd - mCurrent); }
    template <class T> bool ReadNumber(T& out);
    template <class T> bool ReadWidened(int64_t& out);

    bool ReadPayload(UbjType type, UbjValue& value, int depth);
    bool ReadInteger(UbjType type, int64_t& out);
    bool ReadLength(int64_t& out, int depth);
    bool ReadText(std::string& out, int depth);
    bool ReadContainer(bool isObject, UbjValue& value, int depth);
    bool ReadElements(bool isObject, UbjContainer& container, int depth);

    const uint8_t* mStart = nullptr;
    const uint8_t* mCurrent = nullptr;
    const uint8_t* mEnd = nullptr;
    bool mLittleEndian = false;
};
