/*
 * Replaces secret text with a fixed mask in argument lists and in JSON trees. Both are handled as
 * copies, so the caller's own values keep their contents. For a tree, the copy is walked
 * recursively with a flag that turns on below a matching member name and stays on for all that
 * lies beneath it.
 */
#include "foundation/log/ZovLogSecrets.h"

#include "foundation/ZovStringUtils.h"

#include <algorithm>
#include <cctype>

namespace ZovLogSecrets {

namespace {

constexpr const char* kPassword = "--password";
constexpr const char* kUsername = "--username";

// These must be lower case, because only the name being tested is lowered. They match anywhere in
// it, so "authToken" is caught by "token".
const char* const kSecretParts[] = {"password",      "passwd", "token",      "secret",  "header",
                                    "authorization", "cookie", "credential", "api_key", "apikey"};

// The flag is only ever turned on, so with {"headers": {"Accept": ["x"]}} the "x" is masked
// although "Accept" matches nothing. Array elements have no name and inherit the flag.
void MaskTexts(ZovJsonValue& value, bool secret, ZovJsonAllocator& allocator)
{
    if (value.IsString()) {
        if (secret)
            value.SetString(kMask, allocator);
    } else if (value.IsObject()) {
        for (auto m = value.MemberBegin(); m != value.MemberEnd(); ++m)
            MaskTexts(m->value,
                      secret ||
                          IsSecretName(std::string(m->name.GetString(), m->name.GetStringLength())),
                      allocator);
    } else if (value.IsArray()) {
        for (auto e = value.Begin(); e != value.End(); ++e)
            MaskTexts(*e, secret, allocator);
    }
}

} // namespace

std::vector<std::string> MaskArguments(const std::vector<std::string>& args)
{
    std::vector<std::string> out = args;
    const std::string withValue = std::string(kPassword) + "=";
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == kPassword) {
            // A trailing option without a value is left alone. Stepping onto the value here keeps
            // the loop from reading it as an option itself.
            if (i + 1 < out.size())
                out[++i] = kMask;
        } else if (out[i].rfind(withValue, 0) == 0) {
            out[i] = withValue + kMask;
        }
    }
    // The account's e-mail address, as the log shows it elsewhere.
    const std::string userWithValue = std::string(kUsername) + "=";
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == kUsername) {
            if (i + 1 < out.size()) {
                ++i;
                out[i] = ZovStringUtils::MaskEmail(out[i]);
            }
        } else if (out[i].rfind(userWithValue, 0) == 0) {
            out[i] = userWithValue + ZovStringUtils::MaskEmail(out[i].substr(userWithValue.size()));
        }
    }
    return out;
}

bool IsSecretName(const std::string& name)
{
    std::string lower(name);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // plain char can give for non-ASCII bytes.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return std::any_of(std::begin(kSecretParts), std::end(kSecretParts),
                       [&](const char* part) { return lower.find(part) != std::string::npos; });
}

ZovJsonDocumentPtr MaskDocument(const ZovJsonValue& value)
{
    auto document = std::make_shared<ZovJsonDocument>();
    document->CopyFrom(value, document->GetAllocator());
    // The walk starts with the flag off, so a document that is just a string is copied unmasked.
    MaskTexts(*document, false, document->GetAllocator());
    return document;
}

} // namespace ZovLogSecrets
