#pragma once
// Feature-key values for one test: while the object lives, it is the current
// feature-key store, with one layer that the test fills key by key. Cached
// key values are cleared on every change and when the object goes.

#include "foundation/json/ZovJsonDocument.h"
#include "runtime/featurekeys/ZovFeatureKey.h"
#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "runtime/featurekeys/ZovFeatureKeys.h"

#include <memory>
#include <mutex>
#include <string>

namespace zovtest {

class FeatureKeyValues {
public:
    FeatureKeyValues() : mStore(std::make_shared<Store>())
    {
        SetCurrentFeatureKeyStore(mStore);
        ZovFeatureKeys::ClearValueCache();
    }
    ~FeatureKeyValues()
    {
        SetCurrentFeatureKeyStore(nullptr);
        ZovFeatureKeys::ClearValueCache();
    }
    FeatureKeyValues(const FeatureKeyValues&) = delete;
    FeatureKeyValues& operator=(const FeatureKeyValues&) = delete;

    void Set(const std::string& id, const std::string& value)
    {
        mStore->Change([&](ZovJson::Document& layer) {
            Erase(layer, id);
            layer.AddMember(ZovJson::Value(id, layer.GetAllocator()),
                            ZovJson::Value(value, layer.GetAllocator()), layer.GetAllocator());
        });
    }
    void Set(const std::string& id, const char* value) { Set(id, std::string(value)); }
    void Set(const std::string& id, bool value)
    {
        mStore->Change([&](ZovJson::Document& layer) {
            Erase(layer, id);
            layer.AddMember(ZovJson::Value(id, layer.GetAllocator()), ZovJson::Value(value),
                            layer.GetAllocator());
        });
    }
    void SetInt(const std::string& id, int64_t value)
    {
        mStore->Change([&](ZovJson::Document& layer) {
            Erase(layer, id);
            layer.AddMember(ZovJson::Value(id, layer.GetAllocator()),
                            ZovJson::Value(static_cast<int64_t>(value)), layer.GetAllocator());
        });
    }
    void Remove(const std::string& id)
    {
        mStore->Change([&](ZovJson::Document& layer) { Erase(layer, id); });
    }

private:
    class Store : public ZovFeatureKeyStore {
    public:
        Store() { mLayer.SetObject(); }

        template <typename F> void Change(F&& change)
        {
            {
                std::lock_guard lock(mMutex);
                change(mLayer);
            }
            ZovFeatureKeys::ClearValueCache();
        }

        bool FindValue(const std::string& id, Predicate accept, const Visitor& use) const override
        {
            std::lock_guard lock(mMutex);
            const auto it = mLayer.FindMember(id);
            if (it == mLayer.MemberEnd() || !accept(it->value))
                return false;
            use(it->value);
            return true;
        }

    private:
        mutable std::mutex mMutex;
        ZovJson::Document mLayer;
    };

    static void Erase(ZovJson::Document& layer, const std::string& id) { layer.RemoveMember(id); }

    std::shared_ptr<Store> mStore;
};

// One key's value for one test (a boolean or an integer key), also of a
// built-in key, which no layer reaches; the key goes back to its layers and
// default when the object goes.
template <class Key, class Value> class ScopedKeyValue {
public:
    ScopedKeyValue(Key& key, Value value) : mKey(key) { mKey.SetValueForTesting(value); }
    ~ScopedKeyValue() { mKey.SetValueForTesting(std::nullopt); }
    ScopedKeyValue(const ScopedKeyValue&) = delete;
    ScopedKeyValue& operator=(const ScopedKeyValue&) = delete;

private:
    Key& mKey;
};

} // namespace zovtest
