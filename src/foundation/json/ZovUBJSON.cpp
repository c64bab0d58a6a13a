/*
 * Converts between JSON documents and UBJSON bytes in both directions. For reading, UbjReader or
 * the recursive Replay sends events to a DocumentSink, which turns them into builder calls while
 * ZovJsonDocument::Populate runs; success is then read from HasParseError. For writing,
 * WriteJsonValue walks a JSON value recursively and drives a UbjWriter, which has to be opened on
 * a stream first. One table pairs JSON binary kinds with UBJSON element types and serves both
 * directions. A false from a step ends the whole conversion, and WriteUBJ then cuts the stream
 * back to its earlier length.
 */
#include "foundation/json/ZovUBJSON.h"

#include "foundation/json/UbjReader.h"
#include "foundation/json/UbjWriter.h"
#include "foundation/ZovAssert.h"

#include <limits>

namespace {

using ZovJson::BinaryType;

// Searched by mUbj when reading and by mBinary when writing, so a new pair takes effect both ways.
// It then needs a case in SendBinary too, whose default treats the data as doubles.
struct BinaryMapping {
    BinaryType mBinary;
    UbjType mUbj;
};

// The binary kinds UBJSON has a typed array for.
constexpr BinaryMapping kBinaryMappings[] = {
    {ZovJson::kBinaryInt8, UbjType::eInt8},     {ZovJson::kBinaryUint8, UbjType::eUint8},
    {ZovJson::kBinaryInt16, UbjType::eInt16},   {ZovJson::kBinaryInt32, UbjType::eInt32},
    {ZovJson::kBinaryInt64, UbjType::eInt64},   {ZovJson::kBinaryFloat, UbjType::eFloat32},
    {ZovJson::kBinaryDouble, UbjType::eFloat64},
};

// Reports a value that has no JSON form as the conversion's failure.
bool ReportNoJsonForm()
{
    Zov::ReportAssert("false", "ParseUBJ", Zov::FileNameOf(__FILE__), __LINE__);
    Zov::BreakIfDebuggerAttached();
    return false;
}

// Turns UBJSON events into document builder events. No-op elements produce
// nothing (a member whose value is a no-op is left out); a counted array of
// nulls, booleans or texts and a high-precision number have no JSON form.
class DocumentSink {
public:
    explicit DocumentSink(ZovJsonDocument& document) : mDoc(document) {}

    bool Null() { return Value() && mDoc.Null(); }
    bool Noop()
    {
        // Dropping the name without calling Value keeps the member out of both the document and
        // the count: {"a": no-op, "b": 1} ends as an object of one member.
        mPendingKey = nullptr;
        return mDepth > 0; // alone it is no value
    }
    bool Bool(bool b) { return Value() && mDoc.Bool(b); }
    // A char becomes a number, not a one-letter text. The cast makes it signed, so byte 200
    // arrives as -56.
    bool Char(uint8_t c) { return Value() && mDoc.Int(static_cast<int8_t>(c)); }
    bool String(const char* text, std::size_t length)
    {
        // The length is tested first because the cast to SizeType would turn a longer one into a
        // wrong number.
        return length <= kMaxSize && Value() && mDoc.String(text, ZovJson::SizeType(length), true);
    }
    bool HighPrecision(const char*, std::size_t) { return ReportNoJsonForm(); }
    bool Integer(UbjType type, int64_t value)
    {
        if (!Value())
            return false;
        // The UBJSON type picks the builder call, not the size of the value. The int8, int16 and
        // int32 types share the plain Int call at the end.
        if (type == UbjType::eUint8)
            return mDoc.Uint(unsigned(value));
        if (type == UbjType::eInt64)
            return mDoc.Int64(value);
        return mDoc.Int(int(value));
    }
    bool Real(UbjType, double value) { return Value() && mDoc.Double(value); }
    bool Key(const char* text, std::size_t length)
    {
        if (length > kMaxSize)
            return false;
        // Keeps just the pointer, because a no-op may follow and then the name is not used. The
        // sender must keep the text alive until the value arrives.
        mPendingKey = text;
        mPendingKeyLength = length;
        return true;
    }
    bool BeginContainer(bool isObject, const UbjHeader& header)
    {
        const UbjType type = header.mElementType;
        // Relies on the order of UbjType: in a counted array, element types below eInt8 other than
        // eMixed are turned away.
        if (!isObject && header.mCounted && type != UbjType::eMixed && type < UbjType::eInt8)
            return false; // counted arrays of chars, strings or high-precision numbers
        // Value must run before the push, so that the container counts as one value of its parent.
        // For [1,[2,3]] both the outer and the inner count end at 2.
        if (!Value())
            return false;
        mCounts.push_back(0);
        ++mDepth;
        return isObject ? mDoc.StartObject() : mDoc.StartArray();
    }
    bool EndContainer(bool isObject)
    {
        // The builder gets the number of values produced, not the count in the header: an array
        // announced with 3 elements, one of them a no-op, ends with 2. Needs a matching
        // BeginContainer, as mCounts may not be empty here.
        const ZovJson::SizeType produced = mCounts.back();
        mCounts.pop_back();
        --mDepth;
        return isObject ? mDoc.EndObject(produced) : mDoc.EndArray(produced);
    }
    bool PayloadlessArray(const UbjHeader&) { return false; }
    bool NumberBlock(const UbjHeader& header, const uint8_t* data, bool swap)
    {
        // The whole array is one value of its parent, so Value runs once however many numbers it
        // holds.
        if (header.mCount > kMaxSize || !Value())
            return false;
        const UbjType type = header.mElementType;
        const int size = UbjFixedSize(type);
        if (swap) {
            // The input is const, so the bytes are swapped in a copy. Three int16 values make a
            // copy of 6 bytes, swapped in units of 2.
            mSwapped.assign(data, data + std::size_t(header.mCount) * std::size_t(size));
            UbjSwapElements(mSwapped.data(), std::size_t(size), std::size_t(header.mCount));
            data = mSwapped.data();
        }
        for (const BinaryMapping& m : kBinaryMappings)
            if (m.mUbj == type)
                return SendBinary(m.mBinary, data, ZovJson::SizeType(header.mCount));
        return false;
    }

private:
    static constexpr std::size_t kMaxSize = std::numeric_limits<ZovJson::SizeType>::max();

    // Before every value: the member name it belongs to, and its count.
    bool Value()
    {
        // Null means that no name is waiting, as for array elements and the root. Clearing it
        // after use makes one Key serve one value.
        if (mPendingKey) {
            if (!mDoc.Key(mPendingKey, ZovJson::SizeType(mPendingKeyLength), true))
                return false;
            mPendingKey = nullptr;
        }
        if (!mCounts.empty())
            ++mCounts.back();
        return true;
    }

    bool SendBinary(BinaryType type, const uint8_t* data, ZovJson::SizeType count)
    {
        switch (type) {
        case ZovJson::kBinaryInt8:
            return mDoc.Int8Array(reinterpret_cast<const int8_t*>(data), count, true);
        case ZovJson::kBinaryUint8:
            return mDoc.Uint8Array(data, count, true);
        case ZovJson::kBinaryInt16:
            return mDoc.Int16Array(reinterpret_cast<const int16_t*>(data), count, true);
        case ZovJson::kBinaryInt32:
            return mDoc.Int32Array(reinterpret_cast<const int32_t*>(data), count, true);
        case ZovJson::kBinaryInt64:
            return mDoc.Int64Array(reinterpret_cast<const int64_t*>(data), count, true);
        case ZovJson::kBinaryFloat:
            return mDoc.FloatArray(reinterpret_cast<const float*>(data), count, true);
        // Doubles: NumberBlock passes on kinds from the table, and the other six have cases above.
        default:
            return mDoc.DoubleArray(reinterpret_cast<const double*>(data), count, true);
        }
    }

    ZovJsonDocument& mDoc;
    std::vector<ZovJson::SizeType> mCounts; // values produced per open container
    // Tells a no-op inside a container from one at the root, which fails.
    int mDepth = 0;
    const char* mPendingKey = nullptr;
    std::size_t mPendingKeyLength = 0;
    std::vector<uint8_t> mSwapped;
};

// Replays a decoded tree as the events the reader would have sent.
bool Replay(const UbjValue& v, DocumentSink& sink)
{
    switch (v.mType) {
    case UbjType::eNull:
        return sink.Null();
    case UbjType::eNoop:
        return sink.Noop();
    case UbjType::eTrue:
    case UbjType::eFalse:
        return sink.Bool(v.mType == UbjType::eTrue);
    case UbjType::eChar:
        return sink.Char(v.mText.empty() ? 0 : uint8_t(v.mText[0]));
    case UbjType::eString:
        return sink.String(v.mText.data(), v.mText.size());
    case UbjType::eHighPrecision:
        return sink.HighPrecision(v.mText.data(), v.mText.size());
    case UbjType::eInt8:
    case UbjType::eUint8:
    case UbjType::eInt16:
    case UbjType::eInt32:
    case UbjType::eInt64:
        return sink.Integer(v.mType, v.mInteger);
    case UbjType::eFloat32:
    case UbjType::eFloat64:
        return sink.Real(v.mType, v.mReal);
    case UbjType::eArray:
    case UbjType::eObject: {
        if (!v.mContainer)
            return false;
        const UbjContainer& c = *v.mContainer;
        const bool isObject = v.mType == UbjType::eObject;
        UbjHeader header;
        header.mCounted = c.mCounted;
        header.mElementType = c.mElementType;
        header.mCount = c.mCount;
        // Both tests come before BeginContainer because such an array is sent as a single event,
        // without a begin and an end.
        if (!isObject && c.mCounted && UbjHasNoPayload(c.mElementType))
            return sink.PayloadlessArray(header);
        // No swap is asked for, so mData has to be in host byte order already.
        if (!isObject && c.mCounted && UbjIsNumeric(c.mElementType))
            return sink.NumberBlock(header, c.mData.data(), false);
        // Keys and values are parallel lists, and the loop indexes both by the number of values.
        if (!sink.BeginContainer(isObject, header) || (isObject && c.mKeys.size() != c.mValues.size()))
            return false;
        for (std::size_t i = 0; i < c.mValues.size(); ++i) {
            if (isObject && !sink.Key(c.mKeys[i].data(), c.mKeys[i].size()))
                return false;
            if (!Replay(c.mValues[i], sink))
                return false;
        }
        return sink.EndContainer(isObject);
    }
    default:
        return ReportNoJsonForm(); // mixed (a 0 marker) or an invalid marker
    }
}

} // namespace

// The writing of JSON values, shared by UBJWriter and WriteUBJ (which keeps
// its UbjWriter on the stack).
namespace {

void OpenOnStream(UbjWriter& w, ZovMemoryStream<char>& stream, bool littleEndian)
{
    w.Open(stream);
    w.SetLittleEndian(littleEndian);
}

bool Int64(UbjWriter& w, int64_t value)
{
    return w.WriteInteger(value);
}

// Named as UBJWriter's own, which the assertion reports.
bool Uint64(UbjWriter& w, uint64_t u64)
{
    // UBJSON has no unsigned 64-bit type: a larger value would read back
    // negative, so it is refused.
    ZOV_ASSERT(u64 <= std::numeric_limits<int64_t>::max());
    // Tested again after the assertion, so the refusal does not depend on what the assertion does.
    // 9223372036854775807 is the largest value written.
    if (u64 > uint64_t(std::numeric_limits<int64_t>::max()))
        return false;
    return w.WriteInteger(int64_t(u64));
}

bool Binary(UbjWriter& w, const ZovJsonValue& value)
{
    const unsigned code = value.GetBinaryType();
    for (const BinaryMapping& m : kBinaryMappings)
        if (m.mBinary == code)
            return w.WriteBuffer(m.mUbj, value.GetBinaryData(), value.GetBinaryCount());
    // Sent as the signed type of the same width, a uint16 of 65535 would read back as -1, so these
    // kinds are refused.
    if (code == ZovJson::kBinaryUint16 || code == ZovJson::kBinaryUint32 ||
        code == ZovJson::kBinaryUint64) {
        ZOV_ASSERT(false); // no unsigned typed arrays wider than a byte
        return false;
    }
    return w.WriteBuffer(UbjType::eInt8, nullptr, 0); // unknown kind: empty
}

bool WriteJsonValue(UbjWriter& w, const ZovJsonValue& value)
{
    switch (value.GetType()) {
    case ZovJson::kNullType:
        return w.WriteNull();
    case ZovJson::kFalseType:
        return w.WriteBool(false);
    case ZovJson::kTrueType:
        return w.WriteBool(true);
    case ZovJson::kObjectType:
        // The count goes out ahead of the members, so the loop has to write exactly that many. A
        // member that fails therefore ends the whole value instead of being skipped.
        if (!w.BeginObject(UbjType::eMixed, value.MemberCount()))
            return false;
        for (const auto& member : value.GetObject()) {
            if (!w.WriteKey(member.name.GetString(), member.name.GetStringLength()) ||
                !WriteJsonValue(w, member.value))
                return false;
        }
        return w.End();
    case ZovJson::kArrayType:
        if (!w.BeginArray(UbjType::eMixed, value.Size()))
            return false;
        for (const auto& element : value.GetArray())
            if (!WriteJsonValue(w, element))
                return false;
        return w.End();
    case ZovJson::kStringType:
        return w.WriteString(value.GetString(), value.GetStringLength());
    case ZovJson::kNumberType:
        if (value.IsDouble())
            return w.WriteFloat64(value.GetDouble());
        // An integer outside the signed range falls through to Uint64, which refuses it.
        if (value.IsInt64())
            return Int64(w, value.GetInt64());
        return Uint64(w, value.GetUint64());
    default:
        if (value.IsBinary())
            return Binary(w, value);
        return false;
    }
}

} // namespace

namespace ZovUBJSON {

bool ParseUBJ(const UbjValue& value, ZovJsonDocument& document)
{
    auto replay = [&value](ZovJsonDocument& d) {
        DocumentSink sink(d);
        return Replay(value, sink);
    };
    document.Populate(replay);
    return !document.HasParseError();
}

bool ReadDocument(const void* bytes, std::size_t length, ZovJsonDocument& document, int byteOrder)
{
    // A null pointer with length 0 goes on to the reader as empty input.
    if (!bytes && length)
        return false;
    UbjReader reader;
    const auto* start = static_cast<const uint8_t*>(bytes);
    reader.Open(start, start + length);
    // A byteOrder other than eByteOrder_LittleEndian means big endian, here and in WriteUBJ.
    reader.SetLittleEndian(byteOrder == eByteOrder_LittleEndian);
    // Decoded straight into the document: no intermediate tree is built.
    auto decode = [&reader](ZovJsonDocument& d) {
        DocumentSink sink(d);
        return reader.Parse(sink);
    };
    document.Populate(decode);
    reader.Close();
    return !document.HasParseError();
}

ZovJsonDocumentPtr ParseUBJShared(const void* bytes, std::size_t length, int byteOrder)
{
    auto document = std::make_shared<ZovJsonDocument>();
    if (!ReadDocument(bytes, length, *document, byteOrder))
        return {};
    return document;
}

bool WriteUBJ(const ZovJsonValue& value, ZovMemoryStream<char>& stream, int byteOrder)
{
    // The stream may already hold earlier data, so a failure cuts back to this length and not to
    // zero.
    const uint64_t start = stream.GetLength();
    UbjWriter writer;
    OpenOnStream(writer, stream, byteOrder == eByteOrder_LittleEndian);
    const bool ok = WriteJsonValue(writer, value);
    writer.Close();
    if (!ok)
        stream.Truncate(start);
    return ok;
}

} // namespace ZovUBJSON

// The writer goes on using the stream after this call, so the stream must outlive the object.
UBJWriter::UBJWriter(ZovMemoryStream<char>& stream, bool littleEndian) : mUBJWriter(new UbjWriter)
{
    ZOV_ASSERT(mUBJWriter);
    OpenOnStream(*mUBJWriter, stream, littleEndian);
}

// Defined here, where UbjWriter is a complete type, because unique_ptr needs that to delete it.
UBJWriter::~UBJWriter()
{
    mUBJWriter->Close();
}

bool UBJWriter::Int64(int64_t value)
{
    // The leading :: is needed: inside the class the plain name finds this method instead of the
    // shared function.
    return ::Int64(*mUBJWriter, value);
}

bool UBJWriter::Uint64(uint64_t u64)
{
    return ::Uint64(*mUBJWriter, u64);
}

bool UBJWriter::Binary(const ZovJsonValue& value)
{
    return ::Binary(*mUBJWriter, value);
}

bool UBJWriter::WriteValue(const ZovJsonValue& value)
{
    return WriteJsonValue(*mUBJWriter, value);
}
