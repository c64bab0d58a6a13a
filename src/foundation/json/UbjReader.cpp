/*
 * Decodes UBJSON bytes from memory into a tree that owns its data. Open sets the range, ReadValue
 * runs Parse with a TreeBuilder as the sink, and Close reports how far the cursor got. Parse walks
 * the input through ReadInteger, ReadText and ReadHeader, which share and advance that cursor, and
 * the builder turns each event into a node under the innermost open container.
 */
#include "foundation/json/UbjReader.h"

#include <algorithm>

namespace {

// Builds the UbjValue tree from the events.
class TreeBuilder {
public:
    explicit TreeBuilder(UbjValue& root) : mRoot(root) {}

    bool Null() { return Add(UbjType::eNull) != nullptr; }
    bool Noop() { return Add(UbjType::eNoop) != nullptr; }
    bool Bool(bool b) { return Add(b ? UbjType::eTrue : UbjType::eFalse) != nullptr; }
    bool Char(uint8_t c)
    {
        Add(UbjType::eChar)->mText.assign(1, char(c));
        return true;
    }
    bool String(const char* text, std::size_t length)
    {
        Add(UbjType::eString)->mText.assign(text, length);
        return true;
    }
    bool HighPrecision(const char* text, std::size_t length)
    {
        Add(UbjType::eHighPrecision)->mText.assign(text, length);
        return true;
    }
    bool Integer(UbjType type, int64_t value)
    {
        Add(type)->mInteger = value;
        return true;
    }
    bool Real(UbjType type, double value)
    {
        Add(type)->mReal = value;
        return true;
    }
    bool Key(const char* text, std::size_t length)
    {
        // The key arrives before its value, so key and value end up at the same index.
        mOpen.back()->mKeys.emplace_back(text, length);
        return true;
    }
    bool BeginContainer(bool isObject, const UbjHeader& header)
    {
        UbjContainer& c = Open(isObject, header);
        // The count was checked against the input: reserving it costs no more
        // than a valid input of this size would.
        if (header.mCounted) {
            c.mValues.reserve(std::size_t(header.mCount));
            if (isObject)
                c.mKeys.reserve(std::size_t(header.mCount));
        }
        mOpen.push_back(&c);
        return true;
    }
    bool EndContainer(bool isObject)
    {
        UbjContainer& c = *mOpen.back();
        mOpen.pop_back();
        // An uncounted container came with a count of 0, so the real number is set here: an array
        // closed after three elements gets count 3 and dimensions {3}.
        c.mCount = c.mValues.size();
        if (!isObject && c.mDimensions.empty())
            c.mDimensions.assign(1, c.mCount);
        return true;
    }
    bool PayloadlessArray(const UbjHeader& header)
    {
        // Not pushed on mOpen, because no EndContainer follows: five nulls leave count 5,
        // dimensions {5} and no values.
        Open(false, header).mDimensions.assign(1, header.mCount);
        return true;
    }
    bool NumberBlock(const UbjHeader& header, const uint8_t* data, bool swap)
    {
        UbjContainer& c = Open(false, header);
        const int size = UbjFixedSize(header.mElementType);
        // Copied first, since swapping works in place and the input is const. Three 16-bit
        // elements take 6 bytes; ReadContainer has already checked that the block fits the input.
        c.mData.assign(data, data + std::size_t(header.mCount) * std::size_t(size));
        if (swap)
            UbjSwapElements(c.mData.data(), std::size_t(size), std::size_t(header.mCount));
        c.mDimensions.assign(1, header.mCount);
        return true;
    }

private:
    UbjValue* Add(UbjType type)
    {
        // With nothing open the value is the root. The pointer holds only until the next value
        // joins the same container, as mValues may reallocate, so callers fill it at once.
        UbjValue* v = mOpen.empty() ? &mRoot : &mOpen.back()->mValues.emplace_back();
        v->mType = type;
        return v;
    }
    UbjContainer& Open(bool isObject, const UbjHeader& header)
    {
        UbjValue* v = Add(isObject ? UbjType::eObject : UbjType::eArray);
        v->mContainer = std::make_unique<UbjContainer>();
        UbjContainer& c = *v->mContainer;
        c.mCounted = header.mCounted;
        c.mElementType = header.mElementType;
        c.mCount = header.mCount;
        c.mDimensions = header.mDimensions;
        return c;
    }

    UbjValue& mRoot;
    // Innermost container last. The pointers survive growth of a parent's mValues because each
    // container sits in its own heap block and only the unique_ptr to it moves.
    std::vector<UbjContainer*> mOpen;
};

} // namespace

void UbjReader::Open(const void* start, const void* end)
{
    mStart = static_cast<const uint8_t*>(start);
    mCurrent = mStart;
    mEnd = static_cast<const uint8_t*>(end);
    // A null or reversed range becomes an empty one; otherwise Remaining() would wrap to a huge
    // size.
    if (!mStart || mEnd < mStart)
        mStart = mCurrent = mEnd = nullptr;
}

std::size_t UbjReader::Close()
{
    // Taken before the reset. After a failed read it counts the bytes up to where the cursor
    // stopped.
    const std::size_t consumed = std::size_t(mCurrent - mStart);
    mStart = mCurrent = mEnd = nullptr;
    return consumed;
}

bool UbjReader::ReadValue(UbjValue& value)
{
    value = UbjValue();
    TreeBuilder builder(value);
    if (!Parse(builder)) {
        // Drops the partly built tree.
        value = UbjValue();
        return false;
    }
    return true;
}

bool UbjReader::ReadInteger(UbjType type, int64_t& out)
{
    switch (type) {
    case UbjType::eInt8:
        return ReadWidened<int8_t>(out);
    case UbjType::eUint8:
        // Signedness matters in widening: byte 0xFF gives 255 here but -1 as eInt8.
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

// A length, count or dimension: an integer value with its own marker. Any
// other marker fails the read, as does a negative value; a value of another
// type is never read in its place, so no length can nest another.
bool UbjReader::ReadLength(int64_t& out)
{
    uint8_t marker;
    if (!Read(&marker, 1))
        return false;
    const UbjType type = UbjTypeOfMarker(marker);
    // The type is tested before any payload is read. Callers rely on the sign check when they cast
    // to unsigned.
    return UbjIsInteger(type) && ReadInteger(type, out) && out >= 0;
}

bool UbjReader::ReadText(const char*& text, std::size_t& length)
{
    int64_t size;
    // Compared in 64 bits before narrowing to size_t, so an oversized length cannot be truncated
    // into one that fits.
    if (!ReadLength(size) || uint64_t(size) > Remaining())
        return false;
    // Points into the input without copying, so it is valid only as long as that memory.
    text = reinterpret_cast<const char*>(mCurrent);
    length = std::size_t(size);
    mCurrent += length;
    return true;
}

bool UbjReader::ReadHeader(bool isObject, UbjHeader& header)
{
    uint8_t next;
    if (!Peek(next))
        return false;
    // Peeked, not consumed: in a plain container this byte already belongs to the first element,
    // the first key or the end marker.
    if (next == '$') {
        ++mCurrent;
        uint8_t marker;
        if (!Read(&marker, 1))
            return false;
        header.mElementType = UbjTypeOfMarker(marker);
        // ReadContainer takes eMixed to mean untyped, so a declared type must not be eMixed.
        if (header.mElementType == UbjType::eMixed || header.mElementType == UbjType::eInvalid)
            return false;
        // Refreshes the lookahead so that the tests below see the byte after the element type.
        if (!Peek(next))
            return false;
        if (!isObject && next == '@') {
            ++mCurrent;
            uint8_t dimensions;
            if (!Read(&dimensions, 1))
                return false;
            for (int i = 0; i < dimensions; ++i) {
                int64_t extent;
                if (!ReadLength(extent))
                    return false;
                header.mDimensions.push_back(uint64_t(extent));
            }
        }
    }
    if (header.mDimensions.empty() && next == '#') {
        ++mCurrent;
        int64_t count;
        if (!ReadLength(count))
            return false;
        header.mCounted = true;
        header.mCount = uint64_t(count);
    }
    // Uncounted payload-less elements could not be told from the end marker.
    return header.mCounted || !UbjHasNoPayload(header.mElementType);
}
