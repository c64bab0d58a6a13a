#pragma once
// The version rules of installed and catalogue builds, which the catalogue
// sync (update flags of the served objects) and the download manager (the
// reinstall of a component) both apply. Pure functions of their arguments;
// the thin-build tie rule is Auth_ThinBuilds'.

#include "service/served/Auth_ThinBuilds.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace Auth_VersionRules {

// The dot-separated pieces of a version text as numbers; a piece that is
// no number counts as its leading digits (0 for none).
inline std::vector<int32_t> VersionPieces(const std::string& version)
{
    std::vector<int32_t> pieces;
    size_t start = 0;
    while (true) {
        const size_t dot = version.find('.', start);
        const std::string piece = version.substr(start, dot - start);
        pieces.push_back(static_cast<int32_t>(std::strtoll(piece.c_str(), nullptr, 10)));
        if (dot == std::string::npos)
            return pieces;
        start = dot + 1;
    }
}

// Version texts compared piece by piece, the build number last.
[[nodiscard]] inline bool IsVersionOlder(const std::string& versionA, int32_t buildA,
                                         const std::string& versionB, int32_t buildB)
{
    std::vector<int32_t> a = VersionPieces(versionA);
    std::vector<int32_t> b = VersionPieces(versionB);
    // Missing pieces are 0, so the build numbers meet each other: 1.2 is
    // 1.2.0, whatever the build.
    const size_t length = std::max(a.size(), b.size());
    a.resize(length, 0);
    b.resize(length, 0);
    a.push_back(buildA);
    b.push_back(buildB);
    for (size_t i = 0; i < b.size(); ++i) {
        if (a[i] < b[i])
            return true;
        if (a[i] > b[i])
            return false;
    }
    return false;
}

// Whether the catalogue's build replaces the installed one: an older
// installed version or build, else (same version and build, a cloud version
// given) a thin cloud build for this machine over a build installed for
// another architecture only.
[[nodiscard]] inline bool IsCloudNewer(const std::string& installedVersion, int32_t installedBuild,
                                       const std::vector<std::string>& installedArchitectures,
                                       const std::string& cloudVersion, int32_t cloudBuild,
                                       const std::string& cloudPlatform)
{
    if (IsVersionOlder(installedVersion, installedBuild, cloudVersion, cloudBuild))
        return true;
    if (cloudVersion.empty() ||
        IsVersionOlder(cloudVersion, cloudBuild, installedVersion, installedBuild))
        return false;
    return Auth_ThinBuilds::IsThinPlatformMatch(installedArchitectures, cloudPlatform);
}

} // namespace Auth_VersionRules
