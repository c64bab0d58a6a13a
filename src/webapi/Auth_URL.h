#pragma once
// A web API URL: a base text (scheme, host, path) and query parameters
// ordered by key (byte-wise; entries of one key keep the order in which they
// were added). Shared by pointer between the code that builds a request and
// the request layer, which may change parameters in place (paging). Not
// synchronised: one thread at a time.

#include <map>
#include <memory>
#include <string>

class Auth_URL {
public:
    explicit Auth_URL(std::string base, bool allowRepeatedKeys = true);

    // With replace, every entry of the key goes and (key, value) is added;
    // without it, (key, value) is added unless repeated keys are not allowed
    // and the key is present.
    void AddParameter(const std::string& key, const std::string& value, bool replace = false);
    // The value of the first entry with the key, else the empty text.
    [[nodiscard]] std::string GetParameter(const std::string& key) const;

    // Rebuilds the full text, then returns it (withParameters) or the base.
    const std::string& GetURL(bool withParameters = true);
    // base, then "?key=value" joined by "&". Keys and values are
    // percent-encoded except letters, digits and "-._~:@/", so that no value
    // can add or end a parameter; the texts the builders pass come out as
    // they are.
    void UpdateFullURL();

    [[nodiscard]] const std::string& GetBase() const { return mBase; }
    [[nodiscard]] const std::multimap<std::string, std::string>& GetParameters() const
    {
        return mParameters;
    }
    [[nodiscard]] bool AllowsRepeatedKeys() const { return mAllowRepeatedKeys; }

    // The text with every byte outside the set above written as %XX.
    static std::string EncodeQueryText(const std::string& text);

private:
    std::string mBase;
    std::string mFull;
    std::multimap<std::string, std::string> mParameters;
    bool mAllowRepeatedKeys;
};

using Auth_URLPtr = std::shared_ptr<Auth_URL>;
