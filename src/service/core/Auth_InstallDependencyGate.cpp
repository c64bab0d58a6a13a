/*
 * Decides whether install dependencies are enabled, asking the configuration key with a fallback
 * worked out from the daemon's state.
 */
#include "service/core/Auth_InstallDependencyGate.h"

#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/system/ZovDaemon.h"

#include <memory>

bool Auth_InstallDependencyGate::Fallback(const Facts& facts)
{
    if (facts.testMode)
        return false;
    // Outside test mode, only a present daemon with an unversioned build gives false.
    return !facts.haveDaemon || !facts.unversioned;
}

Auth_InstallDependencyGate::Facts Auth_InstallDependencyGate::CurrentFacts()
{
    Facts facts;
    facts.testMode = ZovDaemon::IsTestMode();
    // The local copy keeps the daemon alive and makes both facts describe the same one.
    const std::shared_ptr<ZovDaemon> daemon = ZovDaemon::sCurrent;
    facts.haveDaemon = daemon != nullptr;
    facts.unversioned = daemon && daemon->IsUnversionedBuild();
    return facts;
}

bool Auth_InstallDependencyGate::IsEnabled()
{
    return ConfigKey_InstallDependencies.GetValueOr(Fallback(CurrentFacts()));
}
