#include "net/Ntwk_URL.h"

#include <stdexcept>
#include <string_view>

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

bool IsUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '/' || c == '_' || c == '~';
}

// Appends the decoded text; throws on a truncated escape. Runs without '+'
// or '%' are appended whole.
void DecodeInto(std::string_view text, std::string& out)
{
    out.reserve(out.size() + text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t run = i;
        while (run < text.size() && text[run] != '+' && text[run] != '%')
            ++run;
        out.append(text.data() + i, run - i);
        if (run == text.size())
            break;
        if (text[run] == '+') {
            out += ' ';
            i = run + 1;
            continue;
        }
        if (text.size() - run < 3)
            throw std::out_of_range("unexpected end of stream");
        out += static_cast<char>(HexDigit(text[run + 1]) * 16 + HexDigit(text[run + 2]));
        i = run + 3;
    }
}

void EncodeInto(const std::string& text, std::string& out)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsUnreserved(byte)) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
}

} // namespace

Ntwk_URL::Ntwk_URL(const std::string& text, bool parse) : mPath(text)
{
    if (parse)
        ParseQuery();
}

Ntwk_URL::Ntwk_URL(const char* text, bool parse) : Ntwk_URL(std::string(text ? text : ""), parse) {}

Ntwk_URL::Ntwk_URL(const std::string& path, const Params& params) : mPath(path), mParams(params) {}

Ntwk_URL::Ntwk_URL(const char* path, const Params& params)
    : Ntwk_URL(std::string(path ? path : ""), params)
{
}

bool Ntwk_URL::TryParse(const std::string& text, Ntwk_URL& out)
{
    try {
        out = Ntwk_URL(text, true);
        return true;
    } catch (const std::out_of_range&) {
        out = Ntwk_URL();
        return false;
    }
}

void Ntwk_URL::ParseQuery()
{
    const std::string::size_type mark = mPath.find('?');
    if (mark == std::string::npos)
        return;
    const std::string_view query = std::string_view(mPath).substr(mark + 1);
    // Decoded into a map of its own first: a query that fails to decode
    // leaves the URL as it was.
    Params params;
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        const std::string_view piece = query.substr(start, end - start);
        const std::size_t equals = piece.find('=');
        if (equals != std::string_view::npos &&
            piece.find('=', equals + 1) == std::string_view::npos) {
            std::string key;
            std::string value;
            DecodeInto(piece.substr(0, equals), key);
            DecodeInto(piece.substr(equals + 1), value);
            // Queries are written in key order, so the end is nearly always
            // the place: one comparison instead of a search. A repeated key
            // still replaces the earlier value.
            params.insert_or_assign(params.end(), std::move(key), std::move(value));
        }
        start = end + 1;
    }
    mPath.erase(mark);
    if (mParams.empty())
        mParams.swap(params);
    else
        for (auto& [key, value] : params)
            mParams.insert_or_assign(key, std::move(value));
}

std::string Ntwk_URL::ToString() const
{
    if (mParams.empty())
        return mPath;
    std::string text = mPath;
    char separator = '?';
    for (const auto& [key, value] : mParams) {
        text += separator;
        EncodeInto(key, text);
        text += '=';
        EncodeInto(value, text);
        separator = '&';
    }
    return text;
}

bool Ntwk_URL::GetParam(const std::string& key, std::string& value) const
{
    const auto it = mParams.find(key);
    if (it == mParams.end())
        return false;
    value = it->second;
    return true;
}

std::string Ntwk_URL::Decode(const std::string& text)
{
    std::string out;
    DecodeInto(text, out);
    return out;
}

std::string Ntwk_URL::Encode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    EncodeInto(text, out);
    return out;
}
