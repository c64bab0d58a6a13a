/*
 * Builds and reads tagged frames in memory. A writer starts a stream with the tag and four zero
 * bytes, appends the body, and only then fills in the length, since the body's size is not known
 * until it has been written. A reader checks the tag, steps over the header and parses what
 * remains. Readers take the body's extent from the length they are given, not from the header, so
 * the caller has to cut the frame first.
 */
#include "net/Ntwk_Frame.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovVar.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace Ntwk {

namespace {

Ntwk_StreamPtr StartFrame(const char (&tag)[4])
{
    auto stream = Ntwk_Stream::Make();
    static constexpr char kPlaceholder[4] = {0, 0, 0, 0};
    stream->Write(tag, 4);
    stream->Write(kPlaceholder, 4);
    return stream;
}

// The header sits in the first chunk, which holds at least 4096 bytes.
void PatchLength(Ntwk_Stream& stream)
{
    // For the value {} written compactly, the stream holds 8 + 2 + 1 = 11 bytes, so the body is 3
    // and the header gets 03 00 00 00.
    const uint64_t body = stream.GetLength() - kFrameHeaderSize;
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(body, UINT32_MAX));
    ZOV_ASSERT(body <= UINT32_MAX);
    char* header = stream.GetChunks().front()->Data();
    // Written byte by byte, low byte first, so the order does not depend on the machine: 300
    // becomes 2C 01 00 00.
    header[4] = static_cast<char>(length & 0xFF);
    header[5] = static_cast<char>((length >> 8) & 0xFF);
    header[6] = static_cast<char>((length >> 16) & 0xFF);
    header[7] = static_cast<char>((length >> 24) & 0xFF);
}

bool HasTag(const void* bytes, uint64_t length, const char (&tag)[4])
{
    // At least one body byte is required, so a bare header of 8 bytes is refused and the readers
    // never parse an empty body.
    return bytes && length > kFrameHeaderSize && std::memcmp(bytes, tag, 4) == 0;
}

} // namespace

Ntwk_StreamPtr WriteJSONFrame(const ZovJsonValue& value, int encoding)
{
    Ntwk_StreamPtr stream = StartFrame(kJSONTag);
    ZovVar::ToStream(value, *stream, encoding);
    // The NUL goes in before PatchLength, as the length has to count it.
    stream->Put('\0');
    PatchLength(*stream);
    return stream;
}

Ntwk_StreamPtr WriteUBJSONFrame(const ZovJsonValue& value, int byteOrder)
{
    Ntwk_StreamPtr stream = StartFrame(kUBJSONTag);
    if (!ZovUBJSON::WriteUBJ(value, *stream, byteOrder)) {
        ZOV_ASSERT(!"value has no UBJSON form");
        // The first stream may already hold part of a body behind a zero length, so it is dropped
        // for a fresh one. Callers recognise the failure by the empty stream, not by a null
        // pointer.
        return Ntwk_Stream::Make();
    }
    PatchLength(*stream);
    return stream;
}

ZovJsonDocumentPtr ReadJSONFrame(const void* bytes, uint64_t length)
{
    if (!HasTag(bytes, length, kJSONTag))
        return {};
    const char* text = static_cast<const char*>(bytes) + kFrameHeaderSize;
    const uint64_t available = length - kFrameHeaderSize;
    auto document = std::make_shared<ZovJsonDocument>();
    // A NUL ends the text for the parse as the end of the bytes does, so the
    // frame's NUL (or one before it) need not be looked for first.
    document->Parse(text, available);
    if (document->HasParseError())
        return {};
    return document;
}

ZovJsonDocumentPtr ReadUBJSONFrame(const void* bytes, uint64_t length, int byteOrder)
{
    if (!HasTag(bytes, length, kUBJSONTag))
        return {};
    return ZovUBJSON::ParseUBJShared(static_cast<const char*>(bytes) + kFrameHeaderSize,
                                     static_cast<std::size_t>(length - kFrameHeaderSize),
                                     byteOrder);
}

bool IsJsonRpc(const void* bytes, std::size_t n)
{
    if (!bytes || n == 0)
        return false;
    // The view is bounded by n, so the bytes need no NUL. This is a plain text search, not a
    // parse: a text cut off at "jsonr" answers false until the rest is there.
    const std::string_view text(static_cast<const char*>(bytes), n);
    return text.find("jsonrpc") != std::string_view::npos;
}

} // namespace Ntwk
