#pragma once
// The open-beta state behind GetOpenBetaState (ZovFeatureKeyStore.h): the
// member "open_beta" of "open_beta.json" in the preferences folder, taken as
// true only when it is the boolean true. The state is computed once per
// process; a missing file counts as false and is not looked for again, a file
// that does not parse is read again at the next call.

#include <string>

namespace ZovFeatureKeyOpenBeta {

constexpr const char* kFileName = "open_beta.json";

// The state that the file at `path` gives; false when it is missing or does
// not parse. `parsed` tells whether the file was missing or parsed.
[[nodiscard]] bool ReadState(const std::string& path, bool& parsed);

// Where the state is read from: the preferences folder's file, or the path
// given here (an empty path restores the folder's). For tests and tools.
void SetPath(const std::string& path);
std::string GetPath();

// Forgets the computed state: the next GetOpenBetaState reads the file again.
void Reset();

} // namespace ZovFeatureKeyOpenBeta
