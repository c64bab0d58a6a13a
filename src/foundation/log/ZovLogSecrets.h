#pragma once
// Keeps secrets out of the log where the log itself prints what it was given:
// the command line and the settings document in the header of each file.

#include "foundation/json/ZovJsonDocument.h"

#include <string>
#include <vector>

namespace ZovLogSecrets {

// What a secret reads as in the log.
inline constexpr const char* kMask = "***";

// The arguments with the value of "--password" masked, and that of
// "--username" shown as a masked e-mail address, whether it follows as the
// next argument or after "=".
std::vector<std::string> MaskArguments(const std::vector<std::string>& args);

// True for member names that hold credentials, tokens or request headers
// (case-insensitive parts such as "password", "token", "secret", "header").
[[nodiscard]] bool IsSecretName(const std::string& name);

// A copy of the value in which every text under a secret member name, at any
// depth, reads as the mask. Numbers, booleans and null stay as they are.
ZovJsonDocumentPtr MaskDocument(const ZovJsonValue& value);

} // namespace ZovLogSecrets
