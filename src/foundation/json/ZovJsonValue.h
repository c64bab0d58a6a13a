#pragma once
// The JSON value of the document model.
//
// A value is a 16-byte payload, a 32-bit flag word and a one-byte ownership
// mark. The low byte of the flag word is the kind; the bits above tell which
// number forms the value fits, whether a string or binary block was copied
// into an allocator and whether a string sits inline in the payload (up to 15
// bytes). Besides the seven JSON kinds there is an eighth, binary: a typed
// array of fixed-size numbers kept as one block.
//
// Storage for members, elements, texts and binary data always comes from the
// allocator of the document that owns the value; nothing is freed on its own.
// The interface follows the familiar rapidjson value API (Is/Get/Set, members,
// elements, Accept for handlers), with binary values and their handler events
// added.

#include "foundation/json/ZovJsonAllocator.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace ZovJson {

using SizeType = unsigned;

enum Type {
    kNullType = 0,
    kFalseType = 1,
    kTrueType = 2,
    kObjectType = 3,
    kArrayType = 4,
    kStringType = 5,
    kNumberType = 6,
    kBinaryType = 7,
};

// Element type of a binary value: the high nibble is the element kind, the low
// nibble the element size in bytes.
enum BinaryType : uint8_t {
    kBinaryInt8 = 0x11,
    kBinaryUint8 = 0x21,
    kBinaryInt16 = 0x32,
    kBinaryUint16 = 0x42,
    kBinaryInt32 = 0x54,
    kBinaryUint32 = 0x64,
    kBinaryInt64 = 0x78,
    kBinaryUint64 = 0x88,
    kBinaryFloat = 0x94,
    kBinaryDouble = 0xA8,
};

constexpr unsigned BinaryElementSize(unsigned code)
{
    return code & 0x0Fu;
}

// True for the ten element types above.
[[nodiscard]] constexpr bool IsKnownBinaryType(unsigned code)
{
    switch (code) {
    case kBinaryInt8:
    case kBinaryUint8:
    case kBinaryInt16:
    case kBinaryUint16:
    case kBinaryInt32:
    case kBinaryUint32:
    case kBinaryInt64:
    case kBinaryUint64:
    case kBinaryFloat:
    case kBinaryDouble:
        return true;
    default:
        return false;
    }
}

// The element type code of a C++ element type.
template <typename T> constexpr BinaryType BinaryTypeOf();
template <> constexpr BinaryType BinaryTypeOf<int8_t>()
{
    return kBinaryInt8;
}
template <> constexpr BinaryType BinaryTypeOf<uint8_t>()
{
    return kBinaryUint8;
}
template <> constexpr BinaryType BinaryTypeOf<int16_t>()
{
    return kBinaryInt16;
}
template <> constexpr BinaryType BinaryTypeOf<uint16_t>()
{
    return kBinaryUint16;
}
template <> constexpr BinaryType BinaryTypeOf<int32_t>()
{
    return kBinaryInt32;
}
template <> constexpr BinaryType BinaryTypeOf<uint32_t>()
{
    return kBinaryUint32;
}
template <> constexpr BinaryType BinaryTypeOf<int64_t>()
{
    return kBinaryInt64;
}
template <> constexpr BinaryType BinaryTypeOf<uint64_t>()
{
    return kBinaryUint64;
}
template <> constexpr BinaryType BinaryTypeOf<float>()
{
    return kBinaryFloat;
}
template <> constexpr BinaryType BinaryTypeOf<double>()
{
    return kBinaryDouble;
}

// A reference to text that outlives the value holding it (string literals,
// caller-owned buffers). Values made from it do not copy the text.
struct StringRefType {
    template <SizeType N>
    StringRefType(const char (&str)[N]) noexcept : s(str), length(N - 1) // NOLINT: literals convert
    {
    }
    explicit StringRefType(const char* str) noexcept
        : s(str), length(static_cast<SizeType>(std::strlen(str)))
    {
    }
    StringRefType(const char* str, SizeType len) noexcept : s(str), length(len) {}

    const char* s;
    SizeType length;
};

inline StringRefType StringRef(const char* str)
{
    return StringRefType(str);
}
inline StringRefType StringRef(const char* str, size_t length)
{
    return StringRefType(str, static_cast<SizeType>(length));
}
inline StringRefType StringRef(const std::string& str)
{
    return StringRefType(str.data(), static_cast<SizeType>(str.size()));
}

class Value;
struct Member;
class Document;

using MemberIterator = Member*;
using ConstMemberIterator = const Member*;
using ValueIterator = Value*;
using ConstValueIterator = const Value*;

template <typename T>
concept ScalarArgument = std::is_arithmetic_v<T>;

class Value {
public:
    using Ch = char;
    using AllocatorType = MemoryPoolAllocator;

    // Flag word bits.
    enum : uint32_t {
        kTypeMask = 0xFF,
        kBoolFlag = 0x100,
        kNumberFlag = 0x200,
        kIntFlag = 0x400,
        kUintFlag = 0x800,
        kInt64Flag = 0x1000,
        kUint64Flag = 0x2000,
        kDoubleFlag = 0x4000,
        kStringFlag = 0x100000,
        kCopyFlag = 0x200000,
        kInlineStrFlag = 0x400000,
        kBinaryFlag = 0x800000,

        kNullFlag = kNullType,
        kFalseFlag = kFalseType | kBoolFlag,
        kTrueFlag = kTrueType | kBoolFlag,
        kObjectFlag = kObjectType,
        kArrayFlag = kArrayType,
        kConstStringFlag = kStringType | kStringFlag,
        kCopyStringFlag = kStringType | kStringFlag | kCopyFlag,
        kShortStringFlag = kStringType | kStringFlag | kCopyFlag | kInlineStrFlag,
        kNumberDoubleFlag = kNumberType | kNumberFlag | kDoubleFlag,
        kNumberAnyFlag =
            kNumberType | kNumberFlag | kIntFlag | kUintFlag | kInt64Flag | kUint64Flag,
        kNumberNegativeIntFlag = kNumberType | kNumberFlag | kIntFlag | kInt64Flag,
        kNumberHighUintFlag = kNumberType | kNumberFlag | kUintFlag | kInt64Flag | kUint64Flag,
        kNumberInt64BaseFlag = kNumberType | kNumberFlag | kInt64Flag,
        kNumberUint64BaseFlag = kNumberType | kNumberFlag | kUint64Flag,
        kConstBinaryFlag = kBinaryType | kBinaryFlag,
        kCopyBinaryFlag = kBinaryType | kBinaryFlag | kCopyFlag,
    };

    static constexpr SizeType kMaxInlineLength = 15;
    static constexpr SizeType kDefaultObjectCapacity = 16;
    static constexpr SizeType kDefaultArrayCapacity = 16;

    // Construction. Copying needs an allocator (deep copy); plain copies are
    // not allowed, moves leave the source null.
    constexpr Value() noexcept : mData{}, mFlags(kNullFlag), mOwnership(1) {}
    explicit Value(Type type) noexcept;
    template <typename T>
    requires std::is_same_v<T, bool>
    explicit Value(T b) noexcept : mData{}, mFlags(b ? kTrueFlag : kFalseFlag), mOwnership(1) {}
    explicit Value(int i) noexcept : Value() { SetInt(i); }
    explicit Value(unsigned u) noexcept : Value() { SetUint(u); }
    explicit Value(int64_t i64) noexcept : Value() { SetInt64(i64); }
    explicit Value(uint64_t u64) noexcept : Value() { SetUint64(u64); }
    explicit Value(double d) noexcept : Value() { SetDouble(d); }
    explicit Value(float f) noexcept : Value() { SetDouble(static_cast<double>(f)); }
    Value(const char* s, SizeType length) noexcept : Value() { SetString(StringRef(s, length)); }
    explicit Value(StringRefType s) noexcept : Value() { SetString(s); }
    Value(const char* s, SizeType length, MemoryPoolAllocator& allocator) : Value()
    {
        SetString(s, length, allocator);
    }
    Value(const char* s, MemoryPoolAllocator& allocator) : Value() { SetString(s, allocator); }
    Value(const std::string& s, MemoryPoolAllocator& allocator) : Value()
    {
        SetString(s, allocator);
    }
    // Deep copy into the given allocator.
    Value(const Value& rhs, MemoryPoolAllocator& allocator) : Value() { CopyFrom(rhs, allocator); }
    Value(Value&& rhs) noexcept : mData(rhs.mData), mFlags(rhs.mFlags), mOwnership(rhs.mOwnership)
    {
        rhs.ResetToNull();
    }
    Value(const Value&) = delete;
    ~Value() = default;

    // Assignment moves (also from an lvalue, as in rapidjson).
    Value& operator=(Value& rhs) noexcept { return MoveFrom(rhs); }
    Value& operator=(Value&& rhs) noexcept { return MoveFrom(rhs); }
    Value& operator=(StringRefType str) noexcept { return SetString(str); }
    template <ScalarArgument T> Value& operator=(T value) noexcept { return SetScalar(value); }

    Value& Move() noexcept { return *this; }
    Value& Swap(Value& other) noexcept;
    friend void swap(Value& a, Value& b) noexcept { a.Swap(b); }

    // Deep copy (strings that reference outside text stay references; a binary
    // value copied by itself always gets its own copy of the data).
    Value& CopyFrom(const Value& rhs, MemoryPoolAllocator& allocator);
    // A shallow alias of rhs's content, nothing copied: the alias reads what
    // rhs holds and must not outlive it or be changed through. An object or
    // array alias has no spare room, so a member or element added to it
    // moves the alias to storage of its own and leaves rhs as it was.
    Value& SetAlias(const Value& rhs) noexcept
    {
        mData = rhs.mData;
        mFlags = rhs.mFlags;
        mOwnership = 0;
        if (mFlags == kObjectFlag)
            mData.o.capacity = mData.o.size;
        else if (mFlags == kArrayFlag)
            mData.a.capacity = mData.a.size;
        return *this;
    }

    // Kind and flags.
    Type GetType() const { return static_cast<Type>(mFlags & kTypeMask); }
    uint32_t GetFlags() const { return mFlags; }
    uint8_t GetOwnershipMark() const { return mOwnership; }
    // Code that places a shallow alias of another value's content sets 0.
    void SetOwnershipMark(uint8_t mark) { mOwnership = mark; }

    [[nodiscard]] bool IsNull() const { return mFlags == kNullFlag; }
    [[nodiscard]] bool IsFalse() const { return mFlags == kFalseFlag; }
    [[nodiscard]] bool IsTrue() const { return mFlags == kTrueFlag; }
    [[nodiscard]] bool IsBool() const { return (mFlags & kBoolFlag) != 0; }
    [[nodiscard]] bool IsObject() const { return mFlags == kObjectFlag; }
    [[nodiscard]] bool IsArray() const { return mFlags == kArrayFlag; }
    [[nodiscard]] bool IsNumber() const { return (mFlags & kNumberFlag) != 0; }
    [[nodiscard]] bool IsInt() const { return (mFlags & kIntFlag) != 0; }
    [[nodiscard]] bool IsUint() const { return (mFlags & kUintFlag) != 0; }
    [[nodiscard]] bool IsInt64() const { return (mFlags & kInt64Flag) != 0; }
    [[nodiscard]] bool IsUint64() const { return (mFlags & kUint64Flag) != 0; }
    [[nodiscard]] bool IsDouble() const { return (mFlags & kDoubleFlag) != 0; }
    [[nodiscard]] bool IsString() const { return (mFlags & kStringFlag) != 0; }
    [[nodiscard]] bool IsBinary() const { return (mFlags & kBinaryFlag) != 0; }
    [[nodiscard]] bool IsInlineString() const { return (mFlags & kInlineStrFlag) != 0; }

    // Null and booleans.
    Value& SetNull() noexcept
    {
        ResetToNull();
        return *this;
    }
    [[nodiscard]] bool GetBool() const { return mFlags == kTrueFlag; }
    Value& SetBool(bool b) noexcept
    {
        Reset(b ? kTrueFlag : kFalseFlag);
        return *this;
    }

    // Numbers. Getters expect the matching Is...() to hold; GetDouble also
    // converts integers.
    int GetInt() const { return static_cast<int32_t>(mData.n.i64); }
    unsigned GetUint() const { return static_cast<uint32_t>(mData.n.u64); }
    int64_t GetInt64() const { return mData.n.i64; }
    uint64_t GetUint64() const { return mData.n.u64; }
    double GetDouble() const;
    float GetFloat() const { return static_cast<float>(GetDouble()); }

    Value& SetInt(int i) noexcept;
    Value& SetUint(unsigned u) noexcept;
    Value& SetInt64(int64_t i64) noexcept;
    Value& SetUint64(uint64_t u64) noexcept;
    Value& SetDouble(double d) noexcept;
    Value& SetFloat(float f) noexcept { return SetDouble(static_cast<double>(f)); }

    // Strings. Every stored text is followed by a NUL after its length.
    const char* GetString() const { return (mFlags & kInlineStrFlag) ? mData.ss.str : mData.s.str; }
    SizeType GetStringLength() const
    {
        return (mFlags & kInlineStrFlag)
                   ? kMaxInlineLength - static_cast<unsigned char>(mData.ss.str[kMaxInlineLength])
                   : mData.s.length;
    }
    // References the text (no copy).
    Value& SetString(StringRefType s) noexcept;
    Value& SetString(const char* s, SizeType length) noexcept
    {
        return SetString(StringRef(s, length));
    }
    // Copies the text: inline up to 15 bytes, else into the allocator.
    Value& SetString(const char* s, SizeType length, MemoryPoolAllocator& allocator);
    Value& SetString(const char* s, MemoryPoolAllocator& allocator)
    {
        return SetString(s, static_cast<SizeType>(std::strlen(s)), allocator);
    }
    Value& SetString(const std::string& s, MemoryPoolAllocator& allocator)
    {
        return SetString(s.data(), static_cast<SizeType>(s.size()), allocator);
    }

    // Binary values.
    // References the data, which the caller keeps alive.
    Value& SetBinaryRef(const void* data, SizeType count, BinaryType type) noexcept;
    // Copies count elements into the allocator; with a null data pointer the
    // storage is reserved but left for the caller to fill (GetBinaryData).
    Value& SetBinary(const void* data, SizeType count, BinaryType type,
                     MemoryPoolAllocator& allocator);
    BinaryType GetBinaryType() const { return static_cast<BinaryType>(mData.b.type); }
    SizeType GetBinaryCount() const { return mData.b.count; }
    const void* GetBinaryData() const { return mData.b.data; }
    void* GetBinaryData() { return mData.b.data; }
    size_t GetBinaryByteSize() const
    {
        return static_cast<size_t>(mData.b.count) * BinaryElementSize(mData.b.type);
    }

    // Objects. Members keep insertion order; names are not checked for
    // uniqueness, lookup finds the first member with the same bytes.
    Value& SetObject() noexcept
    {
        Reset(kObjectFlag);
        return *this;
    }
    SizeType MemberCount() const { return mData.o.size; }
    SizeType MemberCapacity() const { return mData.o.capacity; }
    [[nodiscard]] bool ObjectEmpty() const { return mData.o.size == 0; }
    MemberIterator MemberBegin();
    MemberIterator MemberEnd();
    ConstMemberIterator MemberBegin() const;
    ConstMemberIterator MemberEnd() const;

    MemberIterator FindMember(const char* name, SizeType length);
    ConstMemberIterator FindMember(const char* name, SizeType length) const;
    MemberIterator FindMember(const char* name) { return FindMember(name, Length(name)); }
    ConstMemberIterator FindMember(const char* name) const
    {
        return FindMember(name, Length(name));
    }
    MemberIterator FindMember(const std::string& name)
    {
        return FindMember(name.data(), Size(name));
    }
    ConstMemberIterator FindMember(const std::string& name) const
    {
        return FindMember(name.data(), Size(name));
    }
    MemberIterator FindMember(const Value& name)
    {
        return FindMember(name.GetString(), name.GetStringLength());
    }
    ConstMemberIterator FindMember(const Value& name) const
    {
        return FindMember(name.GetString(), name.GetStringLength());
    }
    [[nodiscard]] bool HasMember(const char* name) const { return FindMember(name) != MemberEnd(); }
    [[nodiscard]] bool HasMember(const std::string& name) const { return FindMember(name) != MemberEnd(); }
    [[nodiscard]] bool HasMember(const Value& name) const { return FindMember(name) != MemberEnd(); }

    // The member's value; a missing member reports an assertion and yields a
    // null placeholder.
    template <typename T>
    requires std::is_same_v < std::remove_const_t<T>,
    char > Value& operator[](T* name) { return MemberOrNull(FindMember(name)); }
    template <typename T>
    requires std::is_same_v < std::remove_const_t<T>,
    char > const Value& operator[](T* name) const { return const_cast<Value&>(*this)[name]; }
    Value& operator[](const std::string& name) { return MemberOrNull(FindMember(name)); }
    const Value& operator[](const std::string& name) const
    {
        return const_cast<Value&>(*this)[name];
    }
    Value& operator[](const Value& name) { return MemberOrNull(FindMember(name)); }
    const Value& operator[](const Value& name) const { return const_cast<Value&>(*this)[name]; }

    // Appends a member (no uniqueness check); the name and value are moved in.
    Value& AddMember(Value& name, Value& value, MemoryPoolAllocator& allocator);
    Value& AddMember(Value&& name, Value&& value, MemoryPoolAllocator& allocator)
    {
        return AddMember(name, value, allocator);
    }
    Value& AddMember(Value& name, Value&& value, MemoryPoolAllocator& allocator)
    {
        return AddMember(name, value, allocator);
    }
    Value& AddMember(Value&& name, Value& value, MemoryPoolAllocator& allocator)
    {
        return AddMember(name, value, allocator);
    }
    Value& AddMember(StringRefType name, Value& value, MemoryPoolAllocator& allocator)
    {
        Value n(name);
        return AddMember(n, value, allocator);
    }
    Value& AddMember(StringRefType name, Value&& value, MemoryPoolAllocator& allocator)
    {
        return AddMember(name, value, allocator);
    }
    Value& AddMember(StringRefType name, StringRefType value, MemoryPoolAllocator& allocator)
    {
        Value v(value);
        return AddMember(name, v, allocator);
    }
    template <ScalarArgument T>
    Value& AddMember(StringRefType name, T value, MemoryPoolAllocator& allocator)
    {
        Value v;
        v.SetScalar(value);
        return AddMember(name, v, allocator);
    }
    void MemberReserve(SizeType capacity, MemoryPoolAllocator& allocator);

    // Removes a member by moving the last member into its place.
    bool RemoveMember(const char* name);
    bool RemoveMember(const std::string& name);
    bool RemoveMember(const Value& name);
    MemberIterator RemoveMember(MemberIterator m);
    // Removes members keeping the order of the rest.
    MemberIterator EraseMember(ConstMemberIterator pos);
    MemberIterator EraseMember(ConstMemberIterator first, ConstMemberIterator last);
    void RemoveAllMembers() { mData.o.size = 0; }

    // Arrays.
    Value& SetArray() noexcept
    {
        Reset(kArrayFlag);
        return *this;
    }
    SizeType Size() const { return mData.a.size; }
    SizeType Capacity() const { return mData.a.capacity; }
    [[nodiscard]] bool Empty() const { return mData.a.size == 0; }
    void Clear() { mData.a.size = 0; }
    Value& operator[](SizeType index) { return mData.a.elements[index]; }
    const Value& operator[](SizeType index) const { return mData.a.elements[index]; }
    ValueIterator Begin() { return mData.a.elements; }
    ValueIterator End() { return mData.a.elements + mData.a.size; }
    ConstValueIterator Begin() const { return mData.a.elements; }
    ConstValueIterator End() const { return mData.a.elements + mData.a.size; }
    Value& Reserve(SizeType capacity, MemoryPoolAllocator& allocator);
    Value& PushBack(Value& value, MemoryPoolAllocator& allocator);
    Value& PushBack(Value&& value, MemoryPoolAllocator& allocator)
    {
        return PushBack(value, allocator);
    }
    Value& PushBack(StringRefType value, MemoryPoolAllocator& allocator)
    {
        Value v(value);
        return PushBack(v, allocator);
    }
    template <ScalarArgument T> Value& PushBack(T value, MemoryPoolAllocator& allocator)
    {
        Value v;
        v.SetScalar(value);
        return PushBack(v, allocator);
    }
    Value& PopBack()
    {
        --mData.a.size;
        return *this;
    }
    ValueIterator Erase(ConstValueIterator pos) { return Erase(pos, pos + 1); }
    ValueIterator Erase(ConstValueIterator first, ConstValueIterator last);

    // Range views for range-for loops.
    template <typename V, typename It> struct Range {
        It first;
        It last;
        It begin() const { return first; }
        It end() const { return last; }
    };
    Range<Value, MemberIterator> GetObject() { return {MemberBegin(), MemberEnd()}; }
    Range<const Value, ConstMemberIterator> GetObject() const
    {
        return {MemberBegin(), MemberEnd()};
    }
    Range<Value, ValueIterator> GetArray() { return {Begin(), End()}; }
    Range<const Value, ConstValueIterator> GetArray() const { return {Begin(), End()}; }

    // Equality: objects member by member by name, arrays element by element,
    // numbers by value (as doubles when either is a double), binary values by
    // element size, count and bytes.
    bool operator==(const Value& rhs) const;
    bool operator!=(const Value& rhs) const { return !(*this == rhs); }
    bool operator==(const char* rhs) const { return *this == Value(StringRef(rhs)); }
    bool operator==(const std::string& rhs) const { return *this == Value(StringRef(rhs)); }
    template <ScalarArgument T> bool operator==(T rhs) const
    {
        Value v;
        v.SetScalar(rhs);
        return *this == v;
    }
    template <typename T> bool operator!=(const T& rhs) const { return !(*this == rhs); }

    // Sends the value's events to a handler. A binary value goes to the event
    // of its element type (an unknown type as an empty Int8Array); a handler
    // without typed-array events gets the elements as a plain array.
    template <typename Handler> bool Accept(Handler& handler) const;

protected:
    friend class Document;

    union Payload {
        struct {
            Member* members;
            SizeType size;
            SizeType capacity;
        } o;
        struct {
            Value* elements;
            SizeType size;
            SizeType capacity;
        } a;
        struct {
            const char* str;
            SizeType length;
            uint32_t unused;
        } s;
        struct {
            char str[16];
        } ss;
        union {
            int32_t i;
            uint32_t u;
            int64_t i64;
            uint64_t u64;
            double d;
        } n;
        struct {
            void* data;
            SizeType count;
            uint32_t type;
        } b;
    };

    void ResetToNull() noexcept
    {
        mData = Payload{};
        mFlags = kNullFlag;
        mOwnership = 1;
    }
    void Reset(uint32_t flags) noexcept
    {
        mData = Payload{};
        mFlags = flags;
        mOwnership = 1;
    }
    Value& MoveFrom(Value& rhs) noexcept
    {
        if (this != &rhs) {
            mData = rhs.mData;
            mFlags = rhs.mFlags;
            mOwnership = rhs.mOwnership;
            rhs.ResetToNull();
        }
        return *this;
    }
    template <typename T> Value& SetScalar(T value) noexcept
    {
        if constexpr (std::is_same_v<T, bool>)
            return SetBool(value);
        else if constexpr (std::is_floating_point_v<T>)
            return SetDouble(static_cast<double>(value));
        else if constexpr (std::is_signed_v<T>)
            return SetInt64(static_cast<int64_t>(value));
        else
            return SetUint64(static_cast<uint64_t>(value));
    }
    // Builder helpers: adopt count members (name, value pairs) or elements by
    // copying them into storage of exactly that size.
    void SetObjectRaw(Value* pairs, SizeType count, MemoryPoolAllocator& allocator);
    void SetArrayRaw(Value* values, SizeType count, MemoryPoolAllocator& allocator);
    void CopyValue(const Value& rhs, MemoryPoolAllocator& allocator, bool top);
    // Constructs `to` as a copy of a member name, member value or element.
    static void CopyMember(Value& to, const Value& from, MemoryPoolAllocator& allocator);
    Value& MemberOrNull(MemberIterator m);
    [[nodiscard]] bool RemoveFound(MemberIterator m);
    template <typename Handler> bool AcceptBinary(Handler& handler) const;
    static SizeType Length(const char* s) { return static_cast<SizeType>(std::strlen(s)); }
    static SizeType Size(const std::string& s) { return static_cast<SizeType>(s.size()); }

    Payload mData;
    uint32_t mFlags;
    uint8_t mOwnership;
};

static_assert(sizeof(Value) == 24, "payload, flag word and mark");

struct Member {
    Value name;
    Value value;
};

inline MemberIterator Value::MemberBegin()
{
    return mData.o.members;
}
inline MemberIterator Value::MemberEnd()
{
    return mData.o.members + mData.o.size;
}
inline ConstMemberIterator Value::MemberBegin() const
{
    return mData.o.members;
}
inline ConstMemberIterator Value::MemberEnd() const
{
    return mData.o.members + mData.o.size;
}

inline ConstMemberIterator Value::FindMember(const char* name, SizeType length) const
{
    ConstMemberIterator it = MemberBegin();
    const ConstMemberIterator end = MemberEnd();
    // The length and then the first byte rule out most other names before
    // their bytes are compared.
    for (; it != end; ++it) {
        if (it->name.GetStringLength() != length)
            continue;
        if (length == 0)
            break;
        const char* other = it->name.GetString();
        if (other[0] == name[0] && std::memcmp(other, name, length) == 0)
            break;
    }
    return it;
}

inline MemberIterator Value::FindMember(const char* name, SizeType length)
{
    return const_cast<MemberIterator>(std::as_const(*this).FindMember(name, length));
}

inline Value& Value::SetString(StringRefType s) noexcept
{
    mData = Payload{};
    mData.s.str = s.s;
    mData.s.length = s.length;
    mFlags = kConstStringFlag;
    mOwnership = 1;
    return *this;
}

inline Value& Value::SetString(const char* s, SizeType length, MemoryPoolAllocator& allocator)
{
    mData = Payload{};
    mOwnership = 1;
    if (length <= kMaxInlineLength) {
        if (length)
            std::memcpy(mData.ss.str, s, length);
        mData.ss.str[kMaxInlineLength] = static_cast<char>(kMaxInlineLength - length);
        mFlags = kShortStringFlag;
    } else {
        char* text = static_cast<char*>(allocator.Malloc(size_t(length) + 1));
        std::memcpy(text, s, length);
        text[length] = '\0';
        mData.s.str = text;
        mData.s.length = length;
        mFlags = kCopyStringFlag;
    }
    return *this;
}

inline Value& Value::SetInt(int i) noexcept
{
    mData = Payload{};
    mData.n.i64 = i;
    mFlags = i >= 0 ? kNumberAnyFlag : kNumberNegativeIntFlag;
    mOwnership = 1;
    return *this;
}

inline Value& Value::SetUint(unsigned u) noexcept
{
    mData = Payload{};
    mData.n.u64 = u;
    mFlags = (u & 0x80000000u) ? kNumberHighUintFlag : kNumberAnyFlag;
    mOwnership = 1;
    return *this;
}

inline Value& Value::SetInt64(int64_t i64) noexcept
{
    mData = Payload{};
    mData.n.i64 = i64;
    uint32_t flags = kNumberInt64BaseFlag;
    if (i64 >= 0) {
        flags |= kUint64Flag;
        if (static_cast<uint64_t>(i64) <= std::numeric_limits<uint32_t>::max())
            flags |= kUintFlag;
        if (i64 <= std::numeric_limits<int32_t>::max())
            flags |= kIntFlag;
    } else if (i64 >= std::numeric_limits<int32_t>::min()) {
        flags |= kIntFlag;
    }
    mFlags = flags;
    mOwnership = 1;
    return *this;
}

inline Value& Value::SetUint64(uint64_t u64) noexcept
{
    mData = Payload{};
    mData.n.u64 = u64;
    uint32_t flags = kNumberUint64BaseFlag;
    if (u64 <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        flags |= kInt64Flag;
    if (u64 <= std::numeric_limits<uint32_t>::max())
        flags |= kUintFlag;
    if (u64 <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        flags |= kIntFlag;
    mFlags = flags;
    mOwnership = 1;
    return *this;
}

inline Value& Value::SetDouble(double d) noexcept
{
    mData = Payload{};
    mData.n.d = d;
    mFlags = kNumberDoubleFlag;
    mOwnership = 1;
    return *this;
}

inline double Value::GetDouble() const
{
    if (mFlags & kDoubleFlag)
        return mData.n.d;
    if (mFlags & kInt64Flag)
        return static_cast<double>(mData.n.i64);
    if (mFlags & kUint64Flag)
        return static_cast<double>(mData.n.u64);
    return 0.0;
}

inline Value& Value::AddMember(Value& name, Value& value, MemoryPoolAllocator& allocator)
{
    if (mData.o.size >= mData.o.capacity)
        MemberReserve(mData.o.capacity == 0 ? kDefaultObjectCapacity
                                            : mData.o.capacity + (mData.o.capacity + 1) / 2,
                      allocator);
    Member& m = mData.o.members[mData.o.size++];
    new (&m.name) Value(std::move(name));
    new (&m.value) Value(std::move(value));
    return *this;
}

inline Value& Value::PushBack(Value& value, MemoryPoolAllocator& allocator)
{
    if (mData.a.size >= mData.a.capacity)
        Reserve(mData.a.capacity == 0 ? kDefaultArrayCapacity
                                      : mData.a.capacity + (mData.a.capacity + 1) / 2,
                allocator);
    new (&mData.a.elements[mData.a.size++]) Value(std::move(value));
    return *this;
}

template <typename Handler> bool Value::Accept(Handler& handler) const
{
    switch (GetType()) {
    case kNullType:
        return handler.Null();
    case kFalseType:
        return handler.Bool(false);
    case kTrueType:
        return handler.Bool(true);
    case kObjectType:
        if (!handler.StartObject())
            return false;
        for (ConstMemberIterator m = MemberBegin(), e = MemberEnd(); m != e; ++m) {
            if (!handler.Key(m->name.GetString(), m->name.GetStringLength(),
                             (m->name.mFlags & kCopyFlag) != 0))
                return false;
            if (!m->value.Accept(handler))
                return false;
        }
        return handler.EndObject(mData.o.size);
    case kArrayType:
        if (!handler.StartArray())
            return false;
        for (ConstValueIterator v = Begin(), e = End(); v != e; ++v)
            if (!v->Accept(handler))
                return false;
        return handler.EndArray(mData.a.size);
    case kStringType:
        return handler.String(GetString(), GetStringLength(), (mFlags & kCopyFlag) != 0);
    case kBinaryType:
        return AcceptBinary(handler);
    default:
        if (mFlags & kDoubleFlag)
            return handler.Double(mData.n.d);
        if (mFlags & kIntFlag)
            return handler.Int(static_cast<int>(mData.n.i64));
        if (mFlags & kUintFlag)
            return handler.Uint(static_cast<unsigned>(mData.n.u64));
        if (mFlags & kInt64Flag)
            return handler.Int64(mData.n.i64);
        return handler.Uint64(mData.n.u64);
    }
}

namespace Detail {

// Sends typed elements to a handler that has no typed-array events: as a
// plain array of numbers.
template <typename Handler, typename T>
[[nodiscard]] bool SendElements(Handler& handler, const T* data, SizeType count)
{
    if (!handler.StartArray())
        return false;
    for (SizeType i = 0; i < count; ++i) {
        T element;
        std::memcpy(&element, data + i, sizeof(T));
        bool ok;
        if constexpr (std::is_floating_point_v<T>)
            ok = handler.Double(static_cast<double>(element));
        else if constexpr (std::is_signed_v<T> && sizeof(T) < 8)
            ok = handler.Int(static_cast<int>(element));
        else if constexpr (sizeof(T) < 8)
            ok = handler.Uint(static_cast<unsigned>(element));
        else if constexpr (std::is_signed_v<T>)
            ok = handler.Int64(static_cast<int64_t>(element));
        else
            ok = handler.Uint64(static_cast<uint64_t>(element));
        if (!ok)
            return false;
    }
    return handler.EndArray(count);
}

template <typename Handler>
concept TypedArrayHandler = requires(Handler& h, const int8_t* p)
{
    {h.Int8Array(p, SizeType(0), false)};
};

} // namespace Detail

template <typename Handler> bool Value::AcceptBinary(Handler& handler) const
{
    const bool copy = (mFlags & kCopyFlag) != 0;
    const void* data = mData.b.data;
    const SizeType count = mData.b.count;
#define ZOV_JSON_SEND_ARRAY(code, type, event)                                                     \
    case code:                                                                                     \
        if constexpr (Detail::TypedArrayHandler<Handler>)                                          \
            return handler.event(static_cast<const type*>(data), count, copy);                     \
        else                                                                                       \
            return Detail::SendElements(handler, static_cast<const type*>(data), count);
    switch (mData.b.type) {
        ZOV_JSON_SEND_ARRAY(kBinaryInt8, int8_t, Int8Array)
        ZOV_JSON_SEND_ARRAY(kBinaryUint8, uint8_t, Uint8Array)
        ZOV_JSON_SEND_ARRAY(kBinaryInt16, int16_t, Int16Array)
        ZOV_JSON_SEND_ARRAY(kBinaryUint16, uint16_t, Uint16Array)
        ZOV_JSON_SEND_ARRAY(kBinaryInt32, int32_t, Int32Array)
        ZOV_JSON_SEND_ARRAY(kBinaryUint32, uint32_t, Uint32Array)
        ZOV_JSON_SEND_ARRAY(kBinaryInt64, int64_t, Int64Array)
        ZOV_JSON_SEND_ARRAY(kBinaryUint64, uint64_t, Uint64Array)
        ZOV_JSON_SEND_ARRAY(kBinaryFloat, float, FloatArray)
        ZOV_JSON_SEND_ARRAY(kBinaryDouble, double, DoubleArray)
    default:
        if constexpr (Detail::TypedArrayHandler<Handler>)
            return handler.Int8Array(static_cast<const int8_t*>(nullptr), 0, false);
        else
            return Detail::SendElements(handler, static_cast<const int8_t*>(nullptr), 0);
    }
#undef ZOV_JSON_SEND_ARRAY
}

} // namespace ZovJson

using ZovJsonValue = ZovJson::Value;
