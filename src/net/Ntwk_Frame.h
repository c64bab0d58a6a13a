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

// True when the first frame of the bytes is all there; available (the bytes
// at hand) then becomes that frame's size. False, available unchanged, while
// the header or part of the body is still missing.
[[nodiscard]] bool IsFrameComplete(const void* bytes, uint64_t& available);

// The body length a frame header announces (the header must be complete).
uint32_t FrameBodyLength(const void* bytes);

// True when the first min(n, 4) bytes agree with the tag, so that a prefix
// shorter than the tag already decides; false for no bytes.
[[nodiscard]] bool StartsWithJSONTag(const void* bytes, std::size_t n);
[[nodiscard]] bool StartsWithUBJSONTag(const void* bytes, std::size_t n);

// True when the text "jsonrpc" occurs anywhere in the n bytes.
[[nodiscard]] bool IsJsonRpc(const void* bytes, std::size_t n);

} // namespace Ntwk
