/*
 * Hashes text with Boost's MD5 and prints the digest as hex; the identifier form is parsed from
 * that same hex text.
 */
#include "foundation/ZovMD5.h"

#include <boost/uuid/detail/md5.hpp>

std::string GetMd5HexDigest(boost::uuids::detail::md5& md5)
{
    boost::uuids::detail::md5::digest_type digest;
    md5.get_digest(digest);
    // Each digest word holds four digest bytes, the first in its top bits.
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(32);
    // Shifts 28 down to 0 take a word's eight hex digits from the top, keeping leading zeros:
    // 0x0123abcd prints as 0123abcd.
    for (unsigned int word : digest)
        for (int shift = 28; shift >= 0; shift -= 4)
            text += kDigits[(word >> shift) & 15];
    return text;
}

std::string GetMd5HexDigest(std::string_view text)
{
    boost::uuids::detail::md5 md5;
    md5.process_bytes(text.data(), text.size());
    return GetMd5HexDigest(md5);
}

ZovUID GetMd5UID(std::string_view text)
{
    return ZovUID::FromString(GetMd5HexDigest(text));
}
