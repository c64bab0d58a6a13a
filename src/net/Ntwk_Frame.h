#pragma once
// Tagged frames: one JSON or UBJSON message behind a four-byte tag ("JSON" or
// "UBJS") and a 32-bit little-endian body length. A JSON body is the message
// text and one NUL (counted in the length); a UBJSON body has no NUL.
//
// Also the tests with which a connection recognises and cuts frames and
// JSON-RPC text in the bytes it has received so far.

#include "foundation/json/ZovJsonDocument.h"
#include "foundation/ZovMemoryStream.h"
#include "foundation/json/ZovUBJSON.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

using Ntwk_Stream = ZovMemoryStream<char>;
using Ntwk_StreamPtr = std::shared_ptr<Ntwk_Stream>;

namespace Ntwk {

constexpr std::size_t kFrameHeaderSize = 8;
constexpr char kJSONTag[4] = {'J', 'S', 'O', 'N'};
constexpr char kUBJSONTag[4] = {'U', 'B', 'J', 'S'};

// A "JSON" frame: the value's text in the ZovVar::ToStream encoding (0 and 1
// compact, 2 and 3 indented), one NUL, the length patched in last.
Ntwk_StreamPtr WriteJSONFrame(const ZovJsonValue& value, int encoding);

// A "UBJS" frame of the value's UBJSON bytes (little-endian numbers unless
// told otherwise). A value UBJSON cannot carry is reported as a failed
// assertion and gives an empty stream, so no broken frame goes out.
Ntwk_StreamPtr WriteUBJSONFrame(const ZovJsonValue& value,
                                int byteOrder = ZovUBJSON::eByteOrder_LittleEndian);

// The document of a whole frame (header included in length), or empty when
// the bytes are too short, carry the other tag or do not parse. The JSON text
// ends at its NUL or at the end of the bytes, whichever comes first.
ZovJsonDocumentPtr ReadJSONFrame(const void* bytes, uint64_t length);
ZovJsonDocumentPtr ReadUBJSONFrame(const void* bytes, uint64_t length,
                                   int byteOrder = ZovUBJSON::eByteOrder_LittleEndian);

// Inline, as the framer asks these of every message it receives.

// The body length a frame header announces (the header must be complete).
inline uint32_t FrameBodyLength(const void* bytes)
{
    const auto* header = static_cast<const unsigned char*>(bytes);
    return static_cast<uint32_t>(header[4]) | static_cast<uint32_t>(header[5]) << 8 |
           static_cast<uint32_t>(header[6]) << 16 | static_cast<uint32_t>(header[7]) << 24;
}

// True when the first frame of the bytes is all there; available (the bytes
// at hand) then becomes that frame's size. False, available unchanged, while
// the header or part of the body is still missing.
[[nodiscard]] inline bool IsFrameComplete(const void* bytes, uint64_t& available)
{
    if (!bytes || available < kFrameHeaderSize)
        return false;
    const uint64_t frameSize = uint64_t(FrameBodyLength(bytes)) + kFrameHeaderSize;
    if (available < frameSize)
        return false;
    available = frameSize;
    return true;
}

// True when the first min(n, 4) bytes agree with the tag, so that a prefix
// shorter than the tag already decides; false for no bytes.
[[nodiscard]] inline bool StartsWithTag(const void* bytes, std::size_t n, const char (&tag)[4])
{
    if (!bytes || n == 0)
        return false;
    if (n < 4)
        return std::memcmp(bytes, tag, n) == 0;
    uint32_t head = 0;
    uint32_t wanted = 0;
    std::memcpy(&head, bytes, 4);
    std::memcpy(&wanted, tag, 4);
    return head == wanted;
}
[[nodiscard]] inline bool StartsWithJSONTag(const void* bytes, std::size_t n)
{
    return StartsWithTag(bytes, n, kJSONTag);
}
[[nodiscard]] inline bool StartsWithUBJSONTag(const void* bytes, std::size_t n)
{
    return StartsWithTag(bytes, n, kUBJSONTag);
}

// True when the text "jsonrpc" occurs anywhere in the n bytes.
[[nodiscard]] bool IsJsonRpc(const void* bytes, std::size_t n);

} // namespace Ntwk
