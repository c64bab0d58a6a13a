#pragma once
// Ntwk_URL: the path of a protocol message with its query parameters.
//
// The text form is the path, then "?key=value" pairs joined by '&'. Parsing
// the query splits the path at its first '?'; every piece with exactly one
// '=' becomes a decoded key and value (a later key wins), other pieces are
// dropped. Keys and values are percent-encoded on the way out ('/' and the
// unreserved characters stay as they are); the path is written unchanged.
//
// A '%' without two characters after it cannot be decoded: the throwing
// forms raise std::out_of_range("unexpected end of stream"); TryParse answers
// false instead.

#include <map>
#include <string>

class Ntwk_URL {
public:
    using Params = std::map<std::string, std::string>;

    Ntwk_URL() = default;
    // The text becomes the path; with parse set the query is split off.
    Ntwk_URL(const std::string& text, bool parse);
    Ntwk_URL(const char* text, bool parse);
    Ntwk_URL(const std::string& path, const Params& params);
    Ntwk_URL(const char* path, const Params& params);

    // Parses a URL text with its query; false (out left empty) on an escape
    // that cannot be decoded. Never throws.
    [[nodiscard]] static bool TryParse(const std::string& text, Ntwk_URL& out);

    // Splits the query off the path (see above). Throws on a truncated escape.
    void ParseQuery();

    // The path and the encoded query in key order.
    std::string ToString() const;

    [[nodiscard]] bool HasParams() const { return !mParams.empty(); }
    // The value of a parameter; false when absent.
    [[nodiscard]] bool GetParam(const std::string& key, std::string& value) const;
    // Sets a parameter, replacing an existing value.
    void SetParam(const std::string& key, const std::string& value) { mParams[key] = value; }

    friend bool operator==(const Ntwk_URL& a, const Ntwk_URL& b)
    {
        return a.mPath == b.mPath && a.mParams == b.mParams;
    }

    // '+' becomes a blank, "%hh" the byte of its hex digits (a character
    // that is not a hex digit counts as 0). Throws on a truncated escape.
    static std::string Decode(const std::string& text);
    static std::string Encode(const std::string& text);

    std::string mPath;
    Params mParams;
};
