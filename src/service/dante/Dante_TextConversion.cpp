/*
 * Converts between UTF-8 and UTF-16 one code point at a time and refuses malformed input instead
 * of replacing it. Both directions clear the output first and build into a local string, so a
 * failure returns false with an empty output, not a partial one. The log helper turns such a
 * failure into a question mark.
 */
#include "service/dante/Dante_TextConversion.h"

#include <cstdint>

namespace {

// The code point starting at in[i] (advancing i), or false.
bool NextUtf8(const std::string& in, size_t& i, char32_t& cp)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        cp = lead;
        ++i;
        return true;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
        // The smallest code point that needs this length. It exposes overlong forms: C0 80 decodes
        // to 0, which is below 0x80.
        min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
        min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
        min = 0x10000;
    } else {
        // A continuation byte (0x80 to 0xBF) or 0xF8 and above cannot start a sequence.
        return false;
    }
    // Checked before the loop, which would otherwise read past the end of a cut-off sequence.
    if (i + length > in.size())
        return false;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return false;
        // Each continuation byte adds six bits: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 = 0xE9.
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Surrogate values are refused too, since they are not characters by themselves.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    i += length;
    return true;
}

} // namespace

bool Dante_Utf8ToUtf16(const std::string& in, std::u16string& out)
{
    out.clear();
    std::u16string result;
    for (size_t i = 0; i < in.size();) {
        char32_t cp = 0;
        if (!NextUtf8(in, i, cp))
            return false;
        if (cp >= 0x10000) {
            // The remaining 20 bits are split into two halves: U+1F600 leaves 0xF600, giving D83D
            // and DE00.
            cp -= 0x10000;
            result.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            result.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            result.push_back(static_cast<char16_t>(cp));
        }
    }
    out = std::move(result);
    return true;
}

bool Dante_Utf16ToUtf8(const std::u16string& in, std::string& out)
{
    out.clear();
    std::string result;
    for (size_t i = 0; i < in.size(); ++i) {
        char32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF)
                return false;
            // Also steps over the low surrogate, so the loop does not meet it again as a lone one.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[++i] - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        if (cp < 0x80) {
            result.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            result.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            result.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            result.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            result.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            result.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            result.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    out = std::move(result);
    return true;
}

std::string Dante_Utf16ForLog(const std::u16string& in)
{
    std::string text;
    // An empty input converts successfully and stays empty.
    return Dante_Utf16ToUtf8(in, text) ? text : std::string("?");
}
