#pragma once
// The registry of feature keys: every key id mapped to its (static, never
// owned) key object. Keys add themselves during static initialisation, so the
// registry is complete before main and only read afterwards.

#include <string>
#include <unordered_map>

class ZovFeatureKey;

class ZovFeatureKeys {
public:
    using Registry = std::unordered_map<std::string, ZovFeatureKey*>;

    // Created on first use, whatever the order in which keys are constructed.
    static Registry& GetRegistry();
    // Registers a key under its id; a second key with an id already taken is
    // reported and not registered (the first key keeps the id).
    static void Add(ZovFeatureKey* key);
    // The key registered under exactly this id, or null.
    static ZovFeatureKey* Find(const std::string& id);
    // Forgets the cached resolution of every key. Whoever replaces a layer of
    // the store calls this right after.
    static void ClearValueCache();
};
