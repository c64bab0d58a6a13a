#include "runtime/featurekeys/ZovFeatureKeyStore.h"

#include "foundation/json/ZovJsonValue.h"
#include "foundation/ZovVar.h"

#include <mutex>
#include <utility>

namespace {

// Function-local so that keys read during static initialisation find it.
struct CurrentStore {
    std::mutex mutex;
    std::shared_ptr<const ZovFeatureKeyStore> store;
};

CurrentStore& Current()
{
    static CurrentStore sCurrent;
    return sCurrent;
}

template <typename T, typename Convert>
bool Lookup(const std::string& id, ZovFeatureKeyStore::Predicate accept, T& out, Convert convert)
{
    const auto store = GetCurrentFeatureKeyStore();
    if (!store)
        return false;
    return store->FindValue(id, accept, [&](const ZovJson::Value& v) { out = convert(v); });
}

} // namespace

void SetCurrentFeatureKeyStore(std::shared_ptr<const ZovFeatureKeyStore> store)
{
    CurrentStore& current = Current();
    std::lock_guard lock(current.mutex);
    current.store = std::move(store);
}

std::shared_ptr<const ZovFeatureKeyStore> GetCurrentFeatureKeyStore()
{
    CurrentStore& current = Current();
    std::lock_guard lock(current.mutex);
    return current.store;
}

bool IsNotNullValue(const ZovJson::Value& value)
{
    return !value.IsNull();
}

bool IsStringValue(const ZovJson::Value& value)
{
    return value.IsString();
}

bool LookupFeatureKeyBool(const std::string& id, bool& out)
{
    return Lookup(id, IsNotNullValue, out, [](const ZovJson::Value& v) { return ZovVar::ToBool(v); });
}

bool LookupFeatureKeyInt(const std::string& id, int64_t& out)
{
    return Lookup(id, IsNotNullValue, out,
                  [](const ZovJson::Value& v) { return ZovVar::ToInt64(v); });
}

bool LookupFeatureKeyDouble(const std::string& id, double& out)
{
    return Lookup(id, IsNotNullValue, out,
                  [](const ZovJson::Value& v) { return ZovVar::ToDouble(v); });
}

bool LookupFeatureKeyString(const std::string& id, std::string& out)
{
    return Lookup(id, IsStringValue, out, [](const ZovJson::Value& v) {
        return std::string(v.GetString(), v.GetStringLength());
    });
}

ZovJsonDocumentPtr FindFeatureKeyValue(const std::string& id, ZovFeatureKeyStore::Predicate accept)
{
    ZovJsonDocumentPtr copy;
    const auto store = GetCurrentFeatureKeyStore();
    if (store)
        store->FindValue(id, accept, [&](const ZovJson::Value& v) {
            copy = std::make_shared<ZovJsonDocument>();
            copy->CopyFrom(v, copy->GetAllocator());
        });
    return copy;
}
