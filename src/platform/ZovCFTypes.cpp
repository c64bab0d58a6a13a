/*
 * Implements reference-counted property-list values: one object class whose type tag says which
 * alternative of a variant payload it holds. A new object starts with a count of one, owned by the
 * caller; containers and URLs retain what they refer to and release it in the destructor. After
 * creation only the count changes, and an object can refer only to objects made before it, so
 * reference cycles cannot form. Accessors check the tag before touching the payload and answer a
 * neutral default on a mismatch. The pointers they return are borrowed.
 */
#include "platform/ZovCFTypes.h"

#include <cmath>
#include <limits>
#include <variant>

namespace {

// isFloat decides which field counts: real when it is set, integer otherwise. Integers also keep a
// double copy in real, while floats leave integer at 0.
struct Number {
    ZovCFNumberType type;
    bool isFloat;
    int64_t integer;
    double real;
};

struct Url {
    std::string text;
    ZovCFTypeRef base;
};

// Shared by arrays and dictionaries. An array uses values only; in a dictionary keys[i] belongs to
// values[i], so both stay the same length.
struct Entries {
    std::vector<ZovCFTypeRef> keys;
    std::vector<ZovCFTypeRef> values;
};

// Decodes each sequence to its code point instead of checking the byte pattern alone. E2 82 AC
// starts as 2, becomes 0x82, then 0x20AC, and passes.
bool IsValidUtf8(const std::string& s)
{
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t extra = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            if (i + k >= n)
                return false;
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms, values past the Unicode range and surrogates. C0 80 decodes to
        // 0, below the two-byte minimum of 0x80, and ED A0 80 decodes to 0xD800, so both fail.
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

bool IsFloatType(ZovCFNumberType type)
{
    switch (type) {
    case eZovCFNumber_Float32:
    case eZovCFNumber_Float64:
    case eZovCFNumber_Float:
    case eZovCFNumber_Double:
    case eZovCFNumber_CGFloat:
        return true;
    default:
        return false;
    }
}

// Integers keep the range of their storage type, as the platform stores them.
int64_t Narrow(ZovCFNumberType type, int64_t value)
{
    switch (type) {
    case eZovCFNumber_SInt8:
    case eZovCFNumber_Char:
        // Values out of range wrap: 300 becomes 300 - 256 = 44.
        return static_cast<int8_t>(value);
    case eZovCFNumber_SInt16:
    case eZovCFNumber_Short:
        return static_cast<int16_t>(value);
    case eZovCFNumber_SInt32:
    case eZovCFNumber_Int:
        return static_cast<int32_t>(value);
    default:
        return value;
    }
}

} // namespace

class ZovCFObject {
public:
    using Payload = std::variant<std::string, Number, bool, std::vector<uint8_t>, Entries,
                                 std::monostate, double, Url>;

    ZovCFObject(ZovCFTypeID type, Payload payload) : mType(type), mPayload(std::move(payload)) {}
    // Releasing a container can free its children in turn, so deep nesting recurses. Null children
    // do no harm because ZovCFRelease ignores them.
    ~ZovCFObject()
    {
        if (auto* e = std::get_if<Entries>(&mPayload)) {
            for (ZovCFTypeRef k : e->keys)
                ZovCFRelease(k);
            for (ZovCFTypeRef v : e->values)
                ZovCFRelease(v);
        } else if (auto* u = std::get_if<Url>(&mPayload)) {
            ZovCFRelease(u->base);
        }
    }

    ZovCFTypeID mType;
    Payload mPayload;
    mutable std::atomic<int64_t> mCount{1};
};

ZovCFTypeRef ZovCFRetain(ZovCFTypeRef ref)
{
    // Relaxed order is enough, because the caller already holds a reference and the increment
    // publishes nothing.
    if (ref)
        ref->mCount.fetch_add(1, std::memory_order_relaxed);
    return ref;
}

void ZovCFRelease(ZovCFTypeRef ref)
{
    // fetch_sub returns the count before the decrease, so 1 means this was the last reference. The
    // acquire-release order makes other threads' earlier use of the object complete before it is
    // deleted.
    if (ref && ref->mCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete ref;
}

ZovCFTypeID ZovCFGetTypeID(ZovCFTypeRef ref)
{
    return ref ? ref->mType : eZovCFType_Null;
}

ZovCFTypeRef ZovCFStringCreate(const std::string& utf8)
{
    if (!IsValidUtf8(utf8))
        return nullptr;
    return new ZovCFObject(eZovCFType_String, utf8);
}

ZovCFTypeRef ZovCFNumberCreateInt(ZovCFNumberType type, int64_t value)
{
    // Each number creator forwards only when the type belongs to the other, so the two cannot call
    // each other endlessly.
    if (IsFloatType(type))
        return ZovCFNumberCreateReal(type, static_cast<double>(value));
    const int64_t stored = Narrow(type, value);
    return new ZovCFObject(eZovCFType_Number,
                           Number{type, false, stored, static_cast<double>(stored)});
}

ZovCFTypeRef ZovCFNumberCreateReal(ZovCFNumberType type, double value)
{
    if (!IsFloatType(type)) {
        const double clamped = std::isfinite(value) ? value : 0.0;
        return ZovCFNumberCreateInt(type, static_cast<int64_t>(clamped));
    }
    const bool single = type == eZovCFNumber_Float32 || type == eZovCFNumber_Float;
    // A single-precision type stores the rounded value, so 0.1 reads back as about 0.100000001.
    const double stored = single ? static_cast<double>(static_cast<float>(value)) : value;
    return new ZovCFObject(eZovCFType_Number, Number{type, true, 0, stored});
}

ZovCFTypeRef ZovCFBooleanCreate(bool value)
{
    return new ZovCFObject(eZovCFType_Boolean, value);
}

ZovCFTypeRef ZovCFDataCreate(const void* bytes, size_t length)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    return new ZovCFObject(eZovCFType_Data, std::vector<uint8_t>(p, p + length));
}

ZovCFTypeRef ZovCFNullCreate()
{
    return new ZovCFObject(eZovCFType_Null, std::monostate{});
}

ZovCFTypeRef ZovCFDateCreate(double absoluteTime)
{
    return new ZovCFObject(eZovCFType_Date, absoluteTime);
}

ZovCFTypeRef ZovCFURLCreate(const std::string& text, ZovCFTypeRef base)
{
    if (text.empty() || !IsValidUtf8(text))
        return nullptr;
    // The text is not parsed here. A null base is allowed, and ZovCFRetain passes it through.
    return new ZovCFObject(eZovCFType_URL, Url{text, ZovCFRetain(base)});
}

ZovCFTypeRef ZovCFURLCreateFromPath(const std::string& path, bool isDirectory)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text = "file://";
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '_' || c == '.' ||
                           c == '~';
        if (plain) {
            text += static_cast<char>(c);
        } else {
            text += '%';
            text += kHex[c >> 4];
            text += kHex[c & 15];
        }
    }
    if (isDirectory && (text.empty() || text.back() != '/'))
        text += '/';
    return new ZovCFObject(eZovCFType_URL, Url{text, nullptr});
}

ZovCFTypeRef ZovCFArrayCreate(const std::vector<ZovCFTypeRef>& elements)
{
    Entries e;
    // Null elements are kept, so indexes match the input.
    for (ZovCFTypeRef v : elements)
        e.values.push_back(ZovCFRetain(v));
    return new ZovCFObject(eZovCFType_Array, std::move(e));
}

ZovCFTypeRef
ZovCFDictionaryCreate(const std::vector<std::pair<ZovCFTypeRef, ZovCFTypeRef>>& entries)
{
    Entries e;
    for (const auto& [k, v] : entries) {
        // Unlike in arrays, a null on either side drops the pair. Duplicate keys are kept, and
        // ZovCFDictionaryGetValue finds the first.
        if (!k || !v)
            continue;
        e.keys.push_back(ZovCFRetain(k));
        e.values.push_back(ZovCFRetain(v));
    }
    return new ZovCFObject(eZovCFType_Dictionary, std::move(e));
}

const std::string* ZovCFStringGetText(ZovCFTypeRef ref)
{
    return ref && ref->mType == eZovCFType_String ? &std::get<std::string>(ref->mPayload) : nullptr;
}

// A reference that is not a number answers eZovCFNumber_SInt32, which looks like a real answer, so
// check the type ID first.
ZovCFNumberType ZovCFNumberGetType(ZovCFTypeRef ref)
{
    return ref && ref->mType == eZovCFType_Number ? std::get<Number>(ref->mPayload).type
                                                  : eZovCFNumber_SInt32;
}

bool ZovCFNumberGetInt64(ZovCFTypeRef ref, int64_t& out)
{
    if (!ref || ref->mType != eZovCFType_Number)
        return false;
    const Number& n = std::get<Number>(ref->mPayload);
    if (!n.isFloat) {
        out = n.integer;
        return true;
    }
    if (!std::isfinite(n.real))
        return false;
    // Casting a double outside the int64_t range is undefined, so the limits, 2 to the power 63
    // either way, are tested first. 2.9 gives 2, and 1e19 gives the largest int64_t.
    out = n.real >= 9.2233720368547758e18    ? std::numeric_limits<int64_t>::max()
          : n.real <= -9.2233720368547758e18 ? std::numeric_limits<int64_t>::min()
                                             : static_cast<int64_t>(n.real);
    return true;
}

bool ZovCFNumberGetDouble(ZovCFTypeRef ref, double& out)
{
    if (!ref || ref->mType != eZovCFType_Number)
        return false;
    const Number& n = std::get<Number>(ref->mPayload);
    out = n.isFloat ? n.real : static_cast<double>(n.integer);
    return true;
}

// Stricter than ZovCFNumberGetInt64, refusing where that one converts. 5.0 held as a float type
// fails, as does 3000000000, and out stays unchanged.
bool ZovCFNumberGetInt32(ZovCFTypeRef ref, int32_t& out)
{
    if (!ref || ref->mType != eZovCFType_Number)
        return false;
    const Number& n = std::get<Number>(ref->mPayload);
    if (n.isFloat || n.integer < std::numeric_limits<int32_t>::min() ||
        n.integer > std::numeric_limits<int32_t>::max())
        return false;
    out = static_cast<int32_t>(n.integer);
    return true;
}

bool ZovCFNumberIsFloatType(ZovCFTypeRef ref)
{
    return ref && ref->mType == eZovCFType_Number && std::get<Number>(ref->mPayload).isFloat;
}

bool ZovCFBooleanGetValue(ZovCFTypeRef ref)
{
    return ref && ref->mType == eZovCFType_Boolean && std::get<bool>(ref->mPayload);
}

const std::vector<uint8_t>* ZovCFDataGetBytes(ZovCFTypeRef ref)
{
    return ref && ref->mType == eZovCFType_Data ? &std::get<std::vector<uint8_t>>(ref->mPayload)
                                                : nullptr;
}

double ZovCFDateGetAbsoluteTime(ZovCFTypeRef ref)
{
    return ref && ref->mType == eZovCFType_Date ? std::get<double>(ref->mPayload) : 0.0;
}

const std::string* ZovCFURLGetText(ZovCFTypeRef ref)
{
    return ref && ref->mType == eZovCFType_URL ? &std::get<Url>(ref->mPayload).text : nullptr;
}

ZovCFTypeRef ZovCFURLGetBase(ZovCFTypeRef ref)
{
    return ref && ref->mType == eZovCFType_URL ? std::get<Url>(ref->mPayload).base : nullptr;
}

namespace {
// Arrays and dictionaries share one payload type, so only the tag can tell them apart; std::get
// would accept either.
const Entries* EntriesOf(ZovCFTypeRef ref, ZovCFTypeID type)
{
    return ref && ref->mType == type ? &std::get<Entries>(ref->mPayload) : nullptr;
}
} // namespace

size_t ZovCFArrayGetCount(ZovCFTypeRef ref)
{
    const Entries* e = EntriesOf(ref, eZovCFType_Array);
    return e ? e->values.size() : 0;
}

ZovCFTypeRef ZovCFArrayGetValueAtIndex(ZovCFTypeRef ref, size_t index)
{
    const Entries* e = EntriesOf(ref, eZovCFType_Array);
    return e && index < e->values.size() ? e->values[index] : nullptr;
}

size_t ZovCFDictionaryGetCount(ZovCFTypeRef ref)
{
    const Entries* e = EntriesOf(ref, eZovCFType_Dictionary);
    return e ? e->values.size() : 0;
}

// Copies the pointers without retaining them, so they are good only while the dictionary lives
// unless the caller retains them.
void ZovCFDictionaryGetKeysAndValues(ZovCFTypeRef ref, std::vector<ZovCFTypeRef>& keys,
                                     std::vector<ZovCFTypeRef>& values)
{
    keys.clear();
    values.clear();
    if (const Entries* e = EntriesOf(ref, eZovCFType_Dictionary)) {
        keys = e->keys;
        values = e->values;
    }
}

ZovCFTypeRef ZovCFDictionaryGetValue(ZovCFTypeRef ref, const std::string& key)
{
    const Entries* e = EntriesOf(ref, eZovCFType_Dictionary);
    if (!e)
        return nullptr;
    for (size_t i = 0; i < e->keys.size(); ++i) {
        const std::string* k = ZovCFStringGetText(e->keys[i]);
        if (k && *k == key)
            return e->values[i];
    }
    return nullptr;
}
