#pragma once
// The property-list value types the system's frameworks hand around (strings,
// numbers, booleans, data, arrays, dictionaries, null, dates and URLs), as
// reference-counted immutable objects shaped after CoreFoundation's: a
// creation function answers a reference the caller owns (+1), ZovCFRetain and
// ZovCFRelease change the count, getters never transfer ownership. Arrays and
// dictionaries keep their elements in insertion order. Any thread may use an
// object; the count is atomic.

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

enum ZovCFTypeID : int32_t {
    eZovCFType_String = 0,
    eZovCFType_Number,
    eZovCFType_Boolean,
    eZovCFType_Data,
    eZovCFType_Array,
    eZovCFType_Dictionary,
    eZovCFType_Null,
    eZovCFType_Date,
    eZovCFType_URL,
};

// The storage type a number was created with (the platform's numbering).
enum ZovCFNumberType : int32_t {
    eZovCFNumber_SInt8 = 1,
    eZovCFNumber_SInt16 = 2,
    eZovCFNumber_SInt32 = 3,
    eZovCFNumber_SInt64 = 4,
    eZovCFNumber_Float32 = 5,
    eZovCFNumber_Float64 = 6,
    eZovCFNumber_Char = 7,
    eZovCFNumber_Short = 8,
    eZovCFNumber_Int = 9,
    eZovCFNumber_Long = 10,
    eZovCFNumber_LongLong = 11,
    eZovCFNumber_Float = 12,
    eZovCFNumber_Double = 13,
    eZovCFNumber_CFIndex = 14,
    eZovCFNumber_NSInteger = 15,
    eZovCFNumber_CGFloat = 16,
};

class ZovCFObject;
using ZovCFTypeRef = const ZovCFObject*;

ZovCFTypeRef ZovCFRetain(ZovCFTypeRef ref);
void ZovCFRelease(ZovCFTypeRef ref);
ZovCFTypeID ZovCFGetTypeID(ZovCFTypeRef ref);

// Creation (+1 references). Text is UTF-8; invalid UTF-8 is refused (null).
ZovCFTypeRef ZovCFStringCreate(const std::string& utf8);
ZovCFTypeRef ZovCFNumberCreateInt(ZovCFNumberType type, int64_t value);
ZovCFTypeRef ZovCFNumberCreateReal(ZovCFNumberType type, double value);
ZovCFTypeRef ZovCFBooleanCreate(bool value);
ZovCFTypeRef ZovCFDataCreate(const void* bytes, size_t length);
ZovCFTypeRef ZovCFNullCreate();
// Seconds since 2001-01-01 00:00:00 UTC, as the platform counts dates.
ZovCFTypeRef ZovCFDateCreate(double absoluteTime);
// A URL from its text, optionally relative to a base URL (retained).
ZovCFTypeRef ZovCFURLCreate(const std::string& text, ZovCFTypeRef base = nullptr);
// A file URL for a path ("file://" and the percent-escaped path; a folder
// ends with "/").
ZovCFTypeRef ZovCFURLCreateFromPath(const std::string& path, bool isDirectory);
// Containers retain what is put into them.
ZovCFTypeRef ZovCFArrayCreate(const std::vector<ZovCFTypeRef>& elements);
ZovCFTypeRef
ZovCFDictionaryCreate(const std::vector<std::pair<ZovCFTypeRef, ZovCFTypeRef>>& entries);

// Getters; a reference of another type gives the neutral answer.
const std::string* ZovCFStringGetText(ZovCFTypeRef ref); // null unless a string
ZovCFNumberType ZovCFNumberGetType(ZovCFTypeRef ref);
// The number converted to the asked form; false unless a number.
[[nodiscard]] bool ZovCFNumberGetInt64(ZovCFTypeRef ref, int64_t& out);
[[nodiscard]] bool ZovCFNumberGetDouble(ZovCFTypeRef ref, double& out);
// True when the number is an integer type that fits 32 signed bits.
[[nodiscard]] bool ZovCFNumberGetInt32(ZovCFTypeRef ref, int32_t& out);
[[nodiscard]] bool ZovCFNumberIsFloatType(ZovCFTypeRef ref);
[[nodiscard]] bool ZovCFBooleanGetValue(ZovCFTypeRef ref);
const std::vector<uint8_t>* ZovCFDataGetBytes(ZovCFTypeRef ref);
double ZovCFDateGetAbsoluteTime(ZovCFTypeRef ref);
const std::string* ZovCFURLGetText(ZovCFTypeRef ref);
ZovCFTypeRef ZovCFURLGetBase(ZovCFTypeRef ref);
size_t ZovCFArrayGetCount(ZovCFTypeRef ref);
ZovCFTypeRef ZovCFArrayGetValueAtIndex(ZovCFTypeRef ref, size_t index);
size_t ZovCFDictionaryGetCount(ZovCFTypeRef ref);
// Keys and values in one call, in the order the dictionary holds them.
void ZovCFDictionaryGetKeysAndValues(ZovCFTypeRef ref, std::vector<ZovCFTypeRef>& keys,
                                     std::vector<ZovCFTypeRef>& values);
// The value under a string key; null when there is none.
ZovCFTypeRef ZovCFDictionaryGetValue(ZovCFTypeRef ref, const std::string& key);

// Holds one reference; releases it on destruction when owned.
class ZovCFRef {
public:
    ZovCFRef() = default;
    explicit ZovCFRef(ZovCFTypeRef ref, bool owned = true) : mRef(ref), mOwned(owned) {}
    ~ZovCFRef() { Reset(); }
    ZovCFRef(const ZovCFRef&) = delete;
    ZovCFRef& operator=(const ZovCFRef&) = delete;
    ZovCFRef(ZovCFRef&& other) noexcept : mRef(other.mRef), mOwned(other.mOwned)
    {
        other.mRef = nullptr;
        other.mOwned = false;
    }
    ZovCFRef& operator=(ZovCFRef&& other) noexcept
    {
        if (this != &other) {
            Reset();
            std::swap(mRef, other.mRef);
            std::swap(mOwned, other.mOwned);
        }
        return *this;
    }

    ZovCFTypeRef Get() const { return mRef; }
    explicit operator bool() const { return mRef != nullptr; }
    [[nodiscard]] bool Owned() const { return mOwned; }
    void Reset()
    {
        if (mRef && mOwned)
            ZovCFRelease(mRef);
        mRef = nullptr;
        mOwned = false;
    }

private:
    ZovCFTypeRef mRef = nullptr;
    uint8_t mOwned = false;
};
