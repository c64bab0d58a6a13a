/*
 * Keeps one shared registry from key id to resource list, created by the first Register call and
 * handed out by Instance.
 */
#include "runtime/featurekeys/ZovFeatureKeyResourceCheck.h"

#include "runtime/featurekeys/ZovFeatureKey.h"

#include <utility>

namespace {

// Function-local, so registrations during static initialisation find it.
std::shared_ptr<ZovFeatureKeyResourceCheck>& TheInstance()
{
    static std::shared_ptr<ZovFeatureKeyResourceCheck> sInstance;
    return sInstance;
}

} // namespace

void ZovFeatureKeyResourceCheck::Register(const ZovFeatureKey& key, Resources resources)
{
    auto& instance = TheInstance();
    if (!instance)
        instance = std::make_shared<ZovFeatureKeyResourceCheck>();
    instance->mEntries[key.GetID()] = std::move(resources);
}

std::shared_ptr<ZovFeatureKeyResourceCheck> ZovFeatureKeyResourceCheck::Instance()
{
    return TheInstance();
}

// The pointer refers into the map: later insertions leave it valid, while registering the same id
// again changes the list it points to.
const ZovFeatureKeyResourceCheck::Resources*
ZovFeatureKeyResourceCheck::Find(const std::string& id) const
{
    const auto it = mEntries.find(id);
    return it == mEntries.end() ? nullptr : &it->second;
}
