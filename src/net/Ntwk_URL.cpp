#include "net/Ntwk_URL.h"

#include <stdexcept>
#include <vector>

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

// Splits at every separator, empty pieces included.
void SplitAll(const std::string& text, char separator, std::vector<std::string>& pieces)
{
    pieces.clear();
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = text.find(separator, start);
        if (end == std::string::npos) {
            pieces.emplace_back(text, start);
            return;
        }
        pieces.emplace_back(text, start, end - start);
        start = end + 1;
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
    const std::string query = mPath.substr(mark + 1);
    std::vector<std::string> pieces;
    std::vector<std::string> parts;
    SplitAll(query, '&', pieces);
    Params params;
    for (const std::string& piece : pieces) {
        SplitAll(piece, '=', parts);
        if (parts.size() == 2)
            params[Decode(parts[0])] = Decode(parts[1]);
    }
    // Only a query that decoded completely changes the URL.
    mPath.erase(mark);
    for (auto& [key, value] : params)
        mParams[key] = std::move(value);
}

std::string Ntwk_URL::ToString() const
{
    if (mParams.empty())
        return mPath;
    std::string text = mPath;
    char separator = '?';
    for (const auto& [key, value] : mParams) {
        text += separator;
        text += Encode(key);
        text += '=';
        text += Encode(value);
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
    out.reserve(text.size());
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            if (text.size() - i < 3)
                throw std::out_of_range("unexpected end of stream");
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string Ntwk_URL::Encode(const std::string& text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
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
    return out;
}
