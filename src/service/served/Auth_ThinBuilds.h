#pragma once
// The tie rule between an installed build and a cloud build of the same
// version: a build installed for another architecture only is replaced by
// the thin cloud build for this machine, while thin builds are in use.

#include <string>
#include <vector>

namespace Auth_ThinBuilds {

// True when thin builds and thin-architecture updates are on, this
// machine's architecture is not among the installed ones (none known counts
// as no mismatch), and platform is "mac_" followed by it.
[[nodiscard]] bool IsThinPlatformMatch(const std::vector<std::string>& architectures,
                                       const std::string& platform);

} // namespace Auth_ThinBuilds
