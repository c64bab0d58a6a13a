#pragma once
// UBJSON form of JSON values, as the network transport's frames carry them.
// Numeric binary values cross as typed counted arrays (raw bytes) and come
// back as binary values; every other value maps to its UBJSON counterpart.
// Containers are always written counted. Writing refuses, leaving the stream
// as it was, a value UBJSON cannot carry (an unsigned 64-bit number above the
// signed range, an unsigned 16- to 64-bit binary value, containers nested
// deeper than the writer's limit), so a caller never sends a wrong frame.

#include "foundation/json/ZovJsonDocument.h"
#include "foundation/ZovMemoryStream.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class UbjWriter;
struct UbjValue;

namespace ZovUBJSON {

// Byte order of multi-byte numbers (lengths and counts included).
enum EByteOrder : int {
    eByteOrder_BigEndian = 0,
    eByteOrder_LittleEndian = 1, // what the network transport uses
};

// A new document holding the first value of the bytes; empty when they do
// not decode. Bytes after the first value are ignored.
ZovJsonDocumentPtr ParseUBJShared(const void* bytes, std::size_t length, int byteOrder);

// Decodes the first value of the bytes into the document's root; false (root
// unchanged) when they do not decode.
[[nodiscard]] bool ReadDocument(const void* bytes, std::size_t length, ZovJsonDocument& document, int byteOrder);

// Builds the document's root from a decoded value; false (root unchanged)
// when some part of it has no JSON form.
[[nodiscard]] bool ParseUBJ(const UbjValue& value, ZovJsonDocument& document);

// Appends the value's UBJSON bytes to the stream; false, with the stream left
// as it was, when the value cannot be written.
[[nodiscard]] bool WriteUBJ(const ZovJsonValue& value, ZovMemoryStream<char>& stream, int byteOrder);

} // namespace ZovUBJSON

// Writes JSON values as UBJSON straight into a memory stream.
class UBJWriter {
public:
    explicit UBJWriter(ZovMemoryStream<char>& stream, bool littleEndian = false);
    ~UBJWriter();
    UBJWriter(const UBJWriter&) = delete;
    UBJWriter& operator=(const UBJWriter&) = delete;

    // False when some part of the value cannot be written; the bytes written
    // up to that point stay in the stream (WriteUBJ removes them).
    [[nodiscard]] bool WriteValue(const ZovJsonValue& value);
    [[nodiscard]] bool Int64(int64_t value);
    [[nodiscard]] bool Uint64(uint64_t value);
    [[nodiscard]] bool Binary(const ZovJsonValue& value);

private:
    std::unique_ptr<UbjWriter> mUBJWriter;
};
