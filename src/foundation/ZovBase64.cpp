/*
 * Converts between bytes and base64 text, three bytes to four characters at a time through a
 * 24-bit group. Encoding builds a string directly; decoding collects bytes in a memory stream and
 * gathers them into one block at the end.
 */
#include "foundation/ZovBase64.h"

#include "foundation/ZovMemoryStream.h"

#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet: gives the character's index there, or -1, which makes Base64Decode stop.
// '=' is among the -1 cases.
int Sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string Base64Encode(const void* data, std::size_t length)
{
    const auto* in = static_cast<const unsigned char*>(data);
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t group = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        out += kAlphabet[group >> 18];
        out += kAlphabet[(group >> 12) & 63];
        out += kAlphabet[(group >> 6) & 63];
        out += kAlphabet[group & 63];
    }
    // One or two bytes are left. "M" becomes "TQ==" and "Ma" becomes "TWE=".
    if (i < length) {
        const bool two = i + 1 < length;
        const uint32_t group = uint32_t(in[i]) << 16 | (two ? uint32_t(in[i + 1]) << 8 : 0);
        out += kAlphabet[group >> 18];
        out += kAlphabet[(group >> 12) & 63];
        out += two ? kAlphabet[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::shared_ptr<ZovMemoryBlock<unsigned char>> Base64Decode(std::string_view text)
{
    ZovMemoryStream<unsigned char> stream;
    uint32_t group = 0;
    int count = 0;
    for (char c : text) {
        const int value = Sextet(c);
        if (value < 0)
            break;
        group = group << 6 | uint32_t(value);
        if (++count == 4) {
            stream.Put(static_cast<unsigned char>(group >> 16));
            stream.Put(static_cast<unsigned char>(group >> 8));
            stream.Put(static_cast<unsigned char>(group));
            group = 0;
            count = 0;
        }
    }
    // Two leftover characters carry one byte and three carry two. The shift lines them up as a
    // full group: "TQ" gives 1232, shifted by 12 to 0x4D0000, whose top byte is 'M'.
    if (count >= 2) {
        group <<= 6 * (4 - count);
        stream.Put(static_cast<unsigned char>(group >> 16));
        if (count == 3)
            stream.Put(static_cast<unsigned char>(group >> 8));
    }
    return stream.Gather(0, stream.GetLength());
}
