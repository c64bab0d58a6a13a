#pragma once
// The registry of feature keys: every key id mapped to its (static, never
// owned) key object. Keys add themselves during static initialisation, so the
// registry is complete before main and only read afterwards.

#include "foundation/json/ZovJsonAllocator.h"

#include <memory>
#include <string>
#include <unordered_map>

class ZovFeatureKey;

namespace ZovJson {
class Value;
class Document;
} // namespace ZovJson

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
    // The key registered under the id, else under the decimal text of the
    // 64-bit FNV-1a hash of the text (keys whose names are not kept), or null.
    static ZovFeatureKey* FindByIDOrName(const std::string& idOrName);
    // Writes the current value of the key found by FindByIDOrName into `out`
    // (strings copied with `allocator`); false when no key matches.
    [[nodiscard]] static bool GetValueByID(const std::string& idOrName, ZovJson::Value& out,
                             ZovJsonAllocator& allocator);
    // Appends two members per key to `object` (made an object if it is not
    // one): "<id>-desc" with the description, then "<id>" with the value (the
    // default with useDefaults). The order of the keys is the registry's.
    static void Dump(bool useDefaults, ZovJson::Value& object, ZovJsonAllocator& allocator);
    // The object Dump copies, shared and never changed: the current one is
    // made anew after any change of what it shows, and one handed out stays
    // as it was for as long as it is held. Read it in place (an alias),
    // holding the pointer while the alias lives. The compact writer writes
    // such an alias as the object's text, recorded when it was made.
    static std::shared_ptr<const ZovJson::Document> DumpShared(bool useDefaults);
    // Forgets the cached resolution of every key. Whoever replaces a layer of
    // the store calls this right after.
    static void ClearValueCache();
    // True when a configurable key is registered under exactly this id and the
    // key may come from the remote values (see IsLocalOnly).
    [[nodiscard]] static bool IsRemotelyConfigurable(const std::string& id);
    // The keys that redirect the service or open it to other machines or web
    // pages: only the configuration file and the overrides set them, never the
    // remote values.
    [[nodiscard]] static bool IsLocalOnly(const std::string& id);
    // The decimal text of the 64-bit FNV-1a hash of a name: the id under which
    // a key whose name is not kept is registered.
    static std::string HashedID(const std::string& name);
};
