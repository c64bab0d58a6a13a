#include "runtime/featurekeys/ZovFeatureKeyStore.h"

#include "foundation/ZovVar.h"
#include "foundation/json/ZovJsonValue.h"
#include "foundation/log/ZovLog.h"

#include <mutex>
#include <set>
#include <string_view>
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

// Values come from settings files and commands: one that the conversion
// cannot read (a text that is no truth value, an array) gives what the
// conversion gives, with one warning for the key instead of an assertion.
bool Readable(const ZovJson::Value& value, bool asBool)
{
    if (value.IsArray() || value.GetType() > ZovJson::kNumberType)
        return false;
    if (!asBool || !value.IsString())
        return true;
    const std::string_view text(value.GetString(), value.GetStringLength());
    return text == "true" || text == "True" || text == "false" || text == "False";
}

void WarnUnreadable(const std::string& id, const char* kind)
{
    static std::mutex sMutex;
    static std::set<std::string> sWarned;
    {
        std::lock_guard lock(sMutex);
        if (!sWarned.insert(id).second)
            return;
    }
    if (ZovLog::IsLineEnabled(eZovLog_Category_General, eZovLog_Severity_Warn))
        ZovLog::Printf(eZovLog_Category_General, eZovLog_Severity_Warn,
                       "feature key '%s': the value set is no %s, read as %s", id.c_str(), kind,
                       std::string(kind) == "boolean" ? "false" : "0");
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
    return Lookup(id, IsNotNullValue, out, [&id](const ZovJson::Value& v) {
        if (Readable(v, true))
            return ZovVar::ToBool(v);
        WarnUnreadable(id, "boolean");
        return false;
    });
}

bool LookupFeatureKeyInt(const std::string& id, int64_t& out)
{
    return Lookup(id, IsNotNullValue, out, [&id](const ZovJson::Value& v) {
        if (Readable(v, false))
            return ZovVar::ToInt64(v);
        WarnUnreadable(id, "number");
        return int64_t{0};
    });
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
