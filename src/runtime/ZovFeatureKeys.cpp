/*
 * Keeps one hash map from id to key object, built on first use so that keys in other translation
 * units can register during static initialisation in whatever order. No lock guards it, so
 * registration must be finished before other threads look keys up.
 */
#include "runtime/ZovFeatureKeys.h"

#include "foundation/ZovAssert.h"
#include "runtime/ZovFeatureKey.h"

ZovFeatureKeys::Registry& ZovFeatureKeys::GetRegistry()
{
    static Registry* sRegistry = [] {
        // Never destroyed: keys in other translation units may outlive any
        // static destructor order.
        auto* registry = new Registry();
        registry->max_load_factor(1.0f);
        return registry;
    }();
    return *sRegistry;
}

void ZovFeatureKeys::Add(ZovFeatureKey* key)
{
    Registry& registry = GetRegistry();
    if (registry.find(key->GetID()) != registry.end()) {
        ZOV_ASSERT_FAIL();
        return;
    }
    // Only the pointer is stored, so the key must outlive its use through the registry.
    registry.emplace(key->GetID(), key);
}

ZovFeatureKey* ZovFeatureKeys::Find(const std::string& id)
{
    const Registry& registry = GetRegistry();
    const auto it = registry.find(id);
    return it == registry.end() ? nullptr : it->second;
}

void ZovFeatureKeys::ClearValueCache()
{
    for (const auto& iter : GetRegistry()) {
        ZOV_ASSERT(iter.second);
        if (iter.second)
            iter.second->ClearCachedValue();
    }
}
