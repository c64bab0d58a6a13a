/*
 * Converts between UBJSON bytes and JSON documents in both directions. Reading turns the bytes
 * into a UbjValue tree and then replays that tree as builder events into the document. Writing
 * walks a JSON value recursively and passes each piece to a UbjWriter, whose output is appended to
 * a memory stream. Both directions share one table of typed-array kinds. A failure at any depth
 * travels up as false, and a failed write is cut off the stream again.
 */
#include "foundation/ZovUBJSON.h"

#include "foundation/UbjReader.h"
#include "foundation/UbjWriter.h"
#include "foundation/ZovAssert.h"

#include <limits>

namespace {

using ZovJson::BinaryType;

// Pairs a document's binary kind with a UBJSON element type. Reading searches by mUbj and writing
// by mBinary, so a new entry takes effect both ways and also needs its own case in SendBinary.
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

// Sends a decoded value to the document builder as events.
class Converter {
public:
    explicit Converter(const UbjValue& root) : mRoot(root) {}
    bool operator()(ZovJsonDocument& document) { return Convert(mRoot, document); }

private:
    // Calls itself through ConvertArray and ConvertObject, so stack use grows with the nesting of
    // the value. The first event or value that fails ends the whole walk.
    static bool Convert(const UbjValue& v, ZovJsonDocument& d)
    {
        switch (v.mType) {
        case UbjType::eNull:
            return d.Null();
        case UbjType::eTrue:
            return d.Bool(true);
        case UbjType::eFalse:
            return d.Bool(false);
        // A char becomes its signed code as a number: 'A' gives 65 and the byte 0x80 gives -128.
        // An empty text gives 0.
        case UbjType::eChar:
            return d.Int(static_cast<int8_t>(v.mText.empty() ? 0 : v.mText[0]));
        case UbjType::eString:
            // The length is checked before it is narrowed to SizeType, so an oversized text fails
            // instead of being shortened.
            return v.mText.size() <= std::numeric_limits<ZovJson::SizeType>::max() &&
                   d.String(v.mText.data(), ZovJson::SizeType(v.mText.size()), true);
        case UbjType::eInt8:
        case UbjType::eInt16:
        case UbjType::eInt32:
            return d.Int(static_cast<int>(v.mInteger));
        case UbjType::eUint8:
            return d.Uint(static_cast<unsigned>(v.mInteger));
        case UbjType::eInt64:
            return d.Int64(v.mInteger);
        case UbjType::eFloat32:
        case UbjType::eFloat64:
            return d.Double(v.mReal);
        // An array or object value without its container is a failure, not an empty array or
        // object.
        case UbjType::eArray:
            return v.mContainer && ConvertArray(*v.mContainer, d);
        case UbjType::eObject:
            return v.mContainer && ConvertObject(*v.mContainer, d);
        case UbjType::eNoop: // inside containers it is dropped; alone it is no value
            return false;
        default:
            // High-precision numbers, mixed and invalid markers: reported as
            // the conversion's failure.
            Zov::ReportAssert("false", "ParseUBJ", Zov::FileNameOf(__FILE__), __LINE__);
            Zov::BreakIfDebuggerAttached();
            return false;
        }
    }

    static bool ConvertArray(const UbjContainer& c, ZovJsonDocument& d)
    {
        const UbjType type = c.mElementType;
        // Leans on the order of UbjType: kinds declared before eInt8 count as non-numeric here, so
        // reordering that enumeration would change which arrays are refused.
        if (c.mCounted && type != UbjType::eMixed && type < UbjType::eInt8)
            return false; // counted arrays of nulls, booleans or texts have no JSON form
        // Counted numeric arrays are taken as one raw block from mData, not from mValues. The
        // element count is the byte length over the element size: 12 bytes of eInt32 make 3
        // elements.
        if (c.mCounted && UbjIsNumeric(type)) {
            const int size = UbjFixedSize(type);
            const uint64_t count = c.mData.size() / std::size_t(size);
            if (count > std::numeric_limits<ZovJson::SizeType>::max())
                return false;
            for (const BinaryMapping& m : kBinaryMappings)
                if (m.mUbj == type)
                    return SendBinary(d, m.mBinary, c.mData.data(), ZovJson::SizeType(count));
            // A numeric type without an entry in the table has no binary kind to go to, so the
            // conversion fails.
            return false;
        }
        if (!d.StartArray())
            return false;
        // Counts what was really sent, since no-ops are skipped: the elements 1, no-op, 2 end the
        // array with a count of 2.
        ZovJson::SizeType produced = 0;
        for (const UbjValue& element : c.mValues) {
            if (element.mType == UbjType::eNoop)
                continue;
            if (!Convert(element, d))
                return false;
            ++produced;
        }
        return d.EndArray(produced);
    }

    static bool ConvertObject(const UbjContainer& c, ZovJsonDocument& d)
    {
        // Keys and values are matched by index, so lists of different length cannot be paired and
        // are refused.
        if (!d.StartObject() || c.mKeys.size() != c.mValues.size())
            return false;
        ZovJson::SizeType produced = 0;
        for (std::size_t i = 0; i < c.mValues.size(); ++i) {
            const UbjValue& value = c.mValues[i];
            if (value.mType == UbjType::eNoop)
                continue; // the member is left out
            const std::string& key = c.mKeys[i];
            if (!d.Key(key.data(), ZovJson::SizeType(key.size()), true) || !Convert(value, d))
                return false;
            ++produced;
        }
        return d.EndObject(produced);
    }

    // The count is in elements, not bytes. The casts only reinterpret the block, so its bytes must
    // already have the layout of the target type.
    static bool SendBinary(ZovJsonDocument& d, BinaryType type, const uint8_t* data,
                           ZovJson::SizeType count)
    {
        switch (type) {
        case ZovJson::kBinaryInt8:
            return d.Int8Array(reinterpret_cast<const int8_t*>(data), count, true);
        case ZovJson::kBinaryUint8:
            return d.Uint8Array(data, count, true);
        case ZovJson::kBinaryInt16:
            return d.Int16Array(reinterpret_cast<const int16_t*>(data), count, true);
        case ZovJson::kBinaryInt32:
            return d.Int32Array(reinterpret_cast<const int32_t*>(data), count, true);
        case ZovJson::kBinaryInt64:
            return d.Int64Array(reinterpret_cast<const int64_t*>(data), count, true);
        case ZovJson::kBinaryFloat:
            return d.FloatArray(reinterpret_cast<const float*>(data), count, true);
        // Stands for kBinaryDouble, the one table entry without a case above. A kind added to the
        // table but not here would be sent as doubles.
        default:
            return d.DoubleArray(reinterpret_cast<const double*>(data), count, true);
        }
    }

    // Held by reference, so the tree must outlive the converter; ParseUBJ keeps the converter only
    // for its own call.
    const UbjValue& mRoot;
};

} // namespace

namespace ZovUBJSON {

bool ParseUBJ(const UbjValue& value, ZovJsonDocument& document)
{
    Converter converter(value);
    // Populate runs the converter with the document as receiver of the events. The outcome is then
    // read from the document's error state.
    document.Populate(converter);
    return !document.HasParseError();
}

bool ReadDocument(const void* bytes, std::size_t length, ZovJsonDocument& document, int byteOrder)
{
    // A null pointer is accepted with length 0 and reaches the reader as empty input.
    if (!bytes && length)
        return false;
    UbjReader reader;
    const auto* start = static_cast<const uint8_t*>(bytes);
    reader.Open(start, start + length);
    // Must be set before the first value is read. Any byteOrder other than eByteOrder_LittleEndian
    // turns little-endian reading off.
    reader.SetLittleEndian(byteOrder == eByteOrder_LittleEndian);
    UbjValue value;
    // If the bytes cannot be read, ParseUBJ is not called and the document stays as it was.
    const bool ok = reader.ReadValue(value) && ParseUBJ(value, document);
    // Done on success and failure alike, and only after ParseUBJ, which still walks the tree.
    UbjReader::FreeValue(value);
    reader.Close();
    return ok;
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
    // Remembers where this write begins, so a failure removes only its own bytes and leaves what
    // the stream held before.
    const uint64_t start = stream.GetLength();
    bool ok;
    {
        // The inner scope destroys the writer, and so closes it, before the stream may be
        // truncated. Anything that closing still hands over is then cut off as well.
        UBJWriter writer(stream, byteOrder == eByteOrder_LittleEndian);
        ok = writer.WriteValue(value);
    }
    if (!ok)
        stream.Truncate(start);
    return ok;
}

} // namespace ZovUBJSON

UBJWriter::UBJWriter(ZovMemoryStream<char>& stream, bool littleEndian)
    : mUBJWriter(std::make_unique<UbjWriter>())
{
    ZOV_ASSERT(mUBJWriter);
    // The callback holds the stream by reference, so the stream must outlive the writer, including
    // the Close call in the destructor.
    mUBJWriter->Open([&stream](const void* data, std::size_t size) {
        stream.Write(static_cast<const char*>(data), size);
    });
    mUBJWriter->SetLittleEndian(littleEndian);
}

UBJWriter::~UBJWriter()
{
    mUBJWriter->Close();
}

bool UBJWriter::Int64(int64_t value)
{
    return mUBJWriter->WriteInteger(value);
}

bool UBJWriter::Uint64(uint64_t u64)
{
    // UBJSON has no unsigned 64-bit type: a larger value would read back
    // negative, so it is refused.
    ZOV_ASSERT(u64 <= std::numeric_limits<int64_t>::max());
    // The cast keeps the comparison unsigned on both sides. One number above 9223372036854775807
    // makes the whole WriteValue call fail.
    if (u64 > uint64_t(std::numeric_limits<int64_t>::max()))
        return false;
    return mUBJWriter->WriteInteger(int64_t(u64));
}

bool UBJWriter::Binary(const ZovJsonValue& value)
{
    const unsigned code = value.GetBinaryType();
    for (const BinaryMapping& m : kBinaryMappings)
        if (m.mBinary == code)
            return mUBJWriter->WriteBuffer(m.mUbj, value.GetBinaryData(), value.GetBinaryCount());
    if (code == ZovJson::kBinaryUint16 || code == ZovJson::kBinaryUint32 ||
        code == ZovJson::kBinaryUint64) {
        ZOV_ASSERT(false); // no unsigned typed arrays wider than a byte
        return false;
    }
    // An unknown kind does not fail the write; its place is taken by an empty int8 array.
    return mUBJWriter->WriteBuffer(UbjType::eInt8, nullptr, 0); // unknown kind: empty
}

bool UBJWriter::WriteValue(const ZovJsonValue& value)
{
    UbjWriter& w = *mUBJWriter;
    switch (value.GetType()) {
    case ZovJson::kNullType:
        return w.WriteNull();
    case ZovJson::kFalseType:
        return w.WriteBool(false);
    case ZovJson::kTrueType:
        return w.WriteBool(true);
    case ZovJson::kObjectType:
        // The member count is announced before the members, and the loop then writes one key and
        // one value for each of them.
        if (!w.BeginObject(UbjType::eMixed, value.MemberCount()))
            return false;
        for (const auto& member : value.GetObject()) {
            // Returning here leaves the object without its End call; WriteUBJ drops the partial
            // output.
            if (!w.WriteKey(member.name.GetString(), member.name.GetStringLength()) ||
                !WriteValue(member.value))
                return false;
        }
        return w.End();
    case ZovJson::kArrayType:
        if (!w.BeginArray(UbjType::eMixed, value.Size()))
            return false;
        for (const auto& element : value.GetArray())
            if (!WriteValue(element))
                return false;
        return w.End();
    case ZovJson::kStringType:
        return w.WriteString(value.GetString(), value.GetStringLength());
    case ZovJson::kNumberType:
        // Order matters: doubles first, then whatever fits a signed 64-bit integer. Only larger
        // numbers, such as 9223372036854775808, reach Uint64, which refuses them.
        if (value.IsDouble())
            return w.WriteFloat64(value.GetDouble());
        if (value.IsInt64())
            return Int64(value.GetInt64());
        return Uint64(value.GetUint64());
    default:
        // Binary values are recognised by IsBinary, not by one of the type cases above; anything
        // else unknown fails.
        if (value.IsBinary())
            return Binary(value);
        return false;
    }
}
