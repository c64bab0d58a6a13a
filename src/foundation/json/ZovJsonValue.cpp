/*
 * Implements the parts of the JSON value that build, copy, shrink and compare it, with storage
 * taken from a pool allocator passed in by the caller. Deep copies start in CopyFrom and alternate
 * between CopyValue, which fills one value, and CopyMember, which constructs each child, down to
 * the leaves. Removal and erasure only rearrange entries and lower the size, so capacity and pool
 * memory stay as they were. Code here relies on a value holding no pointer into itself, which lets
 * whole entries be relocated as raw bytes.
 */
#include "foundation/json/ZovJsonValue.h"

#include "foundation/ZovAssert.h"

namespace ZovJson {

Value::Value(Type type) noexcept : Value()
{
    switch (type) {
    case kNullType:
        break;
    case kFalseType:
        mFlags = kFalseFlag;
        break;
    case kTrueType:
        mFlags = kTrueFlag;
        break;
    case kObjectType:
        mFlags = kObjectFlag;
        break;
    case kArrayType:
        mFlags = kArrayFlag;
        break;
    case kStringType:
        mFlags = kShortStringFlag;
        // The last byte holds 15 minus the length, so an empty text stores 15. At the full 15
        // bytes it becomes 0 and doubles as the terminating NUL.
        mData.ss.str[kMaxInlineLength] = static_cast<char>(kMaxInlineLength);
        break;
    case kNumberType:
        // The payload is already zero, so this is the integer 0, readable through each integer
        // getter.
        mFlags = kNumberAnyFlag;
        break;
    case kBinaryType:
        mFlags = kConstBinaryFlag;
        mData.b.type = kBinaryUint8;
        break;
    }
}

Value& Value::Swap(Value& other) noexcept
{
    std::swap(mData, other.mData);
    std::swap(mFlags, other.mFlags);
    // The mark travels with the content it describes, so an alias stays marked as one after the
    // swap.
    std::swap(mOwnership, other.mOwnership);
    return *this;
}

Value& Value::CopyFrom(const Value& rhs, MemoryPoolAllocator& allocator)
{
    if (this != &rhs)
        CopyValue(rhs, allocator, true);
    return *this;
}

namespace {

// Whether a value below the top owns nothing in a pool and is copied as it
// stands: literals, numbers, texts held by reference or inside the value
// itself, binary data held by reference.
bool CopiesAsItStands(uint32_t flags, Type type)
{
    // Containers never carry kCopyFlag, so without this test they would pass the next one and the
    // copy would share their storage.
    if (type == kObjectType || type == kArrayType)
        return false;
    return (flags & Value::kCopyFlag) == 0 || (flags & Value::kInlineStrFlag) != 0;
}

} // namespace

// The target is raw pool memory, so it is constructed before anything is assigned. The ownership
// mark stays 1 even when the source is an alias marked 0. Recursion through CopyValue goes as deep
// as the nesting.
void Value::CopyMember(Value& to, const Value& from, MemoryPoolAllocator& allocator)
{
    new (&to) Value();
    if (CopiesAsItStands(from.mFlags, from.GetType())) {
        to.mData = from.mData;
        to.mFlags = from.mFlags;
    } else {
        to.CopyValue(from, allocator, false);
    }
}

// The new storage is filled before Reset, so a value nested inside rhs can receive a copy of rhs
// that still includes its own old content.
void Value::CopyValue(const Value& rhs, MemoryPoolAllocator& allocator, bool top)
{
    switch (rhs.GetType()) {
    case kObjectType: {
        const SizeType count = rhs.mData.o.size;
        Member* members = nullptr;
        if (count) {
            members = static_cast<Member*>(allocator.Malloc(sizeof(Member) * count));
            for (SizeType i = 0; i < count; ++i) {
                CopyMember(members[i].name, rhs.mData.o.members[i].name, allocator);
                CopyMember(members[i].value, rhs.mData.o.members[i].value, allocator);
            }
        }
        Reset(kObjectFlag);
        mData.o.members = members;
        mData.o.size = count;
        // Spare room is not copied. A copy with 4 members grows to 4 + (4 + 1) / 2 = 6 on the next
        // AddMember; an empty one has no storage and starts at 16.
        mData.o.capacity = count;
        break;
    }
    case kArrayType: {
        const SizeType count = rhs.mData.a.size;
        Value* elements = nullptr;
        if (count) {
            elements = static_cast<Value*>(allocator.Malloc(sizeof(Value) * count));
            for (SizeType i = 0; i < count; ++i)
                CopyMember(elements[i], rhs.mData.a.elements[i], allocator);
        }
        Reset(kArrayFlag);
        mData.a.elements = elements;
        mData.a.size = count;
        mData.a.capacity = count;
        break;
    }
    case kStringType:
        // Only an exact match is a reference to outside text, which must then outlive the copy
        // too. Other strings go through SetString, which picks inline or pool storage by length.
        if (rhs.mFlags == kConstStringFlag) {
            mData = rhs.mData;
            mFlags = rhs.mFlags;
            mOwnership = 1;
        } else {
            SetString(rhs.GetString(), rhs.GetStringLength(), allocator);
        }
        break;
    case kBinaryType:
        // Referenced data is duplicated only for the value CopyFrom was called on. Inside an
        // object or array it stays a reference.
        if (top || (rhs.mFlags & kCopyFlag)) {
            SetBinary(rhs.mData.b.data, rhs.mData.b.count,
                      static_cast<BinaryType>(rhs.mData.b.type), allocator);
        } else {
            mData = rhs.mData;
            mFlags = rhs.mFlags;
            mOwnership = 1;
        }
        break;
    default:
        mData = rhs.mData;
        mFlags = rhs.mFlags;
        mOwnership = 1;
        break;
    }
}

Value& Value::SetBinaryRef(const void* data, SizeType count, BinaryType type) noexcept
{
    Reset(kConstBinaryFlag);
    // Owned and referenced blocks share one non-const pointer field, so writing through
    // GetBinaryData would change the caller's buffer.
    mData.b.data = const_cast<void*>(data);
    mData.b.count = count;
    mData.b.type = type;
    return *this;
}

Value& Value::SetBinary(const void* data, SizeType count, BinaryType type,
                        MemoryPoolAllocator& allocator)
{
    // The low nibble of the type is the element size: 3 elements of kBinaryInt16 (0x32) take 3 * 2
    // = 6 bytes.
    const size_t bytes = static_cast<size_t>(count) * BinaryElementSize(type);
    void* storage = nullptr;
    if (count && bytes) {
        storage = allocator.Malloc(bytes); // rounded up to a multiple of 8
        if (data)
            std::memcpy(storage, data, bytes);
    }
    // Reset comes after the copy because data may point at this value's own inline text, which
    // Reset clears.
    Reset(kCopyBinaryFlag);
    mData.b.data = storage;
    mData.b.count = count;
    mData.b.type = type;
    return *this;
}

void Value::MemberReserve(SizeType capacity, MemoryPoolAllocator& allocator)
{
    if (capacity <= mData.o.capacity)
        return;
    // Realloc is given the old size by capacity, not by used members. Iterators and references
    // taken earlier may point at the old block afterwards.
    mData.o.members = static_cast<Member*>(allocator.Realloc(
        mData.o.members, sizeof(Member) * mData.o.capacity, sizeof(Member) * capacity));
    mData.o.capacity = capacity;
}

Value& Value::Reserve(SizeType capacity, MemoryPoolAllocator& allocator)
{
    // Requests at or below the current capacity do nothing, so this never shrinks. PushBack calls
    // it when full, going from 16 to 16 + 17 / 2 = 24.
    if (capacity > mData.a.capacity) {
        mData.a.elements = static_cast<Value*>(allocator.Realloc(
            mData.a.elements, sizeof(Value) * mData.a.capacity, sizeof(Value) * capacity));
        mData.a.capacity = capacity;
    }
    return *this;
}

// Needs a valid member of a non-empty object. Removing b from a, b, c, d gives a, d, c. The
// returned position holds the moved member, so a loop must test it again before advancing.
MemberIterator Value::RemoveMember(MemberIterator m)
{
    MemberIterator last = MemberEnd() - 1;
    if (m != last) {
        m->name = last->name;
        m->value = last->value;
    }
    --mData.o.size;
    return m;
}

// MemberEnd is how FindMember reports a missing name. With duplicate names only the first match
// goes.
bool Value::RemoveFound(MemberIterator m)
{
    if (m == MemberEnd())
        return false;
    RemoveMember(m);
    return true;
}

bool Value::RemoveMember(const char* name)
{
    return RemoveFound(FindMember(name));
}

bool Value::RemoveMember(const std::string& name)
{
    return RemoveFound(FindMember(name));
}

bool Value::RemoveMember(const Value& name)
{
    return RemoveFound(FindMember(name));
}

MemberIterator Value::EraseMember(ConstMemberIterator pos)
{
    return EraseMember(pos, pos + 1);
}

MemberIterator Value::EraseMember(ConstMemberIterator first, ConstMemberIterator last)
{
    // Rebuilds a mutable iterator from the offset, without casting away const.
    MemberIterator pos = MemberBegin() + (first - MemberBegin());
    const auto removed = static_cast<SizeType>(last - first);
    if (removed) {
        // Source and target can overlap, hence memmove. Erasing positions 1 and 2 of five members
        // moves the last two to position 1 and leaves a size of 3.
        std::memmove(static_cast<void*>(pos), static_cast<const void*>(last),
                     sizeof(Member) * static_cast<size_t>(MemberEnd() - last));
        mData.o.size -= removed;
    }
    return pos;
}

ValueIterator Value::Erase(ConstValueIterator first, ConstValueIterator last)
{
    ValueIterator pos = Begin() + (first - Begin());
    const auto removed = static_cast<SizeType>(last - first);
    if (removed) {
        std::memmove(static_cast<void*>(pos), static_cast<const void*>(last),
                     sizeof(Value) * static_cast<size_t>(End() - last));
        // Slots past the new size still hold stale bytes of moved elements and must not be read;
        // PushBack constructs over them.
        mData.a.size -= removed;
    }
    return pos;
}

// Here count is the number of pairs, so 3 reads six consecutive values, laid out name then value
// as in Member. The sources are not nulled and afterwards share their storage with the new
// members, so the caller must let go of them.
void Value::SetObjectRaw(Value* pairs, SizeType count, MemoryPoolAllocator& allocator)
{
    Reset(kObjectFlag);
    if (count) {
        auto* members = static_cast<Member*>(allocator.Malloc(sizeof(Member) * count));
        std::memcpy(static_cast<void*>(members), static_cast<const void*>(pairs),
                    sizeof(Member) * count);
        mData.o.members = members;
    }
    mData.o.size = count;
    mData.o.capacity = count;
}

void Value::SetArrayRaw(Value* values, SizeType count, MemoryPoolAllocator& allocator)
{
    // Runs before the values are read, so this value must not itself be among them.
    Reset(kArrayFlag);
    if (count) {
        auto* elements = static_cast<Value*>(allocator.Malloc(sizeof(Value) * count));
        std::memcpy(static_cast<void*>(elements), static_cast<const void*>(values),
                    sizeof(Value) * count);
        mData.a.elements = elements;
    }
    mData.a.size = count;
    mData.a.capacity = count;
}

Value& Value::MemberOrNull(MemberIterator m)
{
    if (m != MemberEnd())
        return m->value;
    // The negated literal is always false, so every missing member fails the assertion.
    ZOV_ASSERT(!"member exists");
    // A fresh null each time, so a caller that wrote into it sees no old content.
    static thread_local Value sNullPlaceholder;
    // Misses on one thread share this object, so a reference kept from an earlier miss is reset
    // too.
    sNullPlaceholder.ResetToNull();
    return sNullPlaceholder;
}

bool Value::operator==(const Value& rhs) const
{
    if (GetType() != rhs.GetType())
        return false;
    switch (GetType()) {
    case kObjectType: {
        if (mData.o.size != rhs.mData.o.size)
            return false;
        for (ConstMemberIterator m = MemberBegin(), e = MemberEnd(); m != e; ++m) {
            // Lookup by name makes member order irrelevant, at the cost of a linear search for
            // each member.
            ConstMemberIterator other = rhs.FindMember(m->name);
            if (other == rhs.MemberEnd() || m->value != other->value)
                return false;
        }
        return true;
    }
    case kArrayType:
        if (mData.a.size != rhs.mData.a.size)
            return false;
        for (SizeType i = 0; i < mData.a.size; ++i)
            if (mData.a.elements[i] != rhs.mData.a.elements[i])
                return false;
        return true;
    case kStringType: {
        const SizeType length = GetStringLength();
        if (length != rhs.GetStringLength())
            return false;
        const char* a = GetString();
        const char* b = rhs.GetString();
        return a == b || length == 0 || std::memcmp(a, b, length) == 0;
    }
    case kNumberType:
        // An integer compared with a double is converted first, so 3 equals 3.0, while integers
        // beyond 2^53 may be rounded.
        if (IsDouble() || rhs.IsDouble()) {
            const double a = GetDouble();
            const double b = rhs.GetDouble();
            // False when either side is NaN, so a NaN number does not equal itself.
            return a >= b && a <= b;
        }
        return mData.n.u64 == rhs.mData.n.u64;
    case kBinaryType: {
        // Only the element size has to agree, so int16 and uint16 blocks with the same bytes are
        // equal. Floating-point blocks also compare by bytes, which makes 0.0 and -0.0 differ.
        if (BinaryElementSize(mData.b.type) != BinaryElementSize(rhs.mData.b.type) ||
            mData.b.count != rhs.mData.b.count)
            return false;
        const size_t bytes = GetBinaryByteSize();
        return bytes == 0 || mData.b.data == rhs.mData.b.data ||
               (mData.b.data && rhs.mData.b.data &&
                std::memcmp(mData.b.data, rhs.mData.b.data, bytes) == 0);
    }
    default:
        // Null, false and true have no content beyond their type, which already matched.
        return true;
    }
}

} // namespace ZovJson
