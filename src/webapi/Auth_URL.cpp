/*
 * Keeps a base text and its query parameters apart and joins them only when the full URL is asked
 * for. GetURL rebuilds the full text on each call, so it carries the parameters changed since the
 * last one; the reference it returns will show a later rebuild's text too.
 */
#include "webapi/Auth_URL.h"

#include <utility>

Auth_URL::Auth_URL(std::string base, bool allowRepeatedKeys)
    : mBase(std::move(base)), mAllowRepeatedKeys(allowRepeatedKeys)
{
}

void Auth_URL::AddParameter(const std::string& key, const std::string& value, bool replace)
{
    if (replace)
        mParameters.erase(key);
    else if (!mAllowRepeatedKeys && mParameters.count(key) != 0)
        return;
    // A multimap inserts equal keys after the ones it holds.
    mParameters.emplace(key, value);
}

std::string Auth_URL::GetParameter(const std::string& key) const
{
    const auto found = mParameters.find(key);
    return found == mParameters.end() ? std::string() : found->second;
}

const std::string& Auth_URL::GetURL(bool withParameters)
{
    UpdateFullURL();
    return withParameters ? mFull : mBase;
}

void Auth_URL::UpdateFullURL()
{
    std::string full = mBase;
    char separator = '?';
    for (const auto& [key, value] : mParameters) {
        full += separator;
        full += EncodeQueryText(key);
        full += '=';
        full += EncodeQueryText(value);
        separator = '&';
    }
    mFull = std::move(full);
}

std::string Auth_URL::EncodeQueryText(const std::string& text)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned, so that a byte from 0x80 up does not turn negative and index in front of kHex.
    for (const unsigned char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                           c == ':' || c == '@' || c == '/';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High half first: a space, 0x20, comes out as %20 and an ampersand, 0x26, as %26.
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}
