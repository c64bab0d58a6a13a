/*
 * Tells whether a cloud build suits this Mac better than an installed one that lacks the machine's
 * architecture.
 */
#include "service/served/Auth_ThinBuilds.h"

#include "platform/ZovPlatformInfo.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"

#include <algorithm>

bool Auth_ThinBuilds::IsThinPlatformMatch(const std::vector<std::string>& architectures,
                                          const std::string& platform)
{
    if (!ConfigKey_ThinBinarySupport.Get() || !ConfigKey_ThinArchitectureUpdate.Get())
        return false;
    const std::string machine = GetMachineArchitecture();
    if (architectures.empty() ||
        std::find(architectures.begin(), architectures.end(), machine) != architectures.end())
        return false;
    // With machine "arm64" and installed {"x86_64"}, "mac_arm64" gives true and "mac_x86_64" gives
    // false.
    return platform == "mac_" + machine;
}
