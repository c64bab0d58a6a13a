#pragma once
// Hexadecimal text of MD5 digests (name-based identifiers are read from it).

#include "foundation/ZovUID.h"

#include <string>
#include <string_view>

namespace boost::uuids::detail {
class md5;
}

// Finishes the computation and prints its 16 digest bytes as 32 lower-case
// hex digits, byte 0 first.
std::string GetMd5HexDigest(boost::uuids::detail::md5& md5);

// The same for the digest of text.
std::string GetMd5HexDigest(std::string_view text);

// The identifier whose 16 bytes are the MD5 digest of text (names of the
// temporary files of downloads are derived this way).
ZovUID GetMd5UID(std::string_view text);
