/*
 * Holds the process-wide current store and turns its JSON values into typed ones. The lookups
 * without a store argument fetch the current store and then follow the same path as those with
 * one: FindValue picks a member by predicate, and a converter writes it to `out`. Boolean and
 * integer reads first pass through Readable, and a value that fails there still counts as found,
 * giving false or 0 rather than the key's default.
 */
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
bool LookupIn(const ZovFeatureKeyStore& store, const std::string& id,
              ZovFeatureKeyStore::Predicate accept, T& out, Convert convert)
{
    // The visitor runs inside FindValue, while the member is alive, so the converted result must
    // own its data, as ReadString's copy does.
    return store.FindValue(id, accept, [&](const ZovJson::Value& v) { out = convert(v); });
}

template <typename T, typename Convert>
bool Lookup(const std::string& id, ZovFeatureKeyStore::Predicate accept, T& out, Convert convert)
{
    // The shared pointer keeps the store alive through the lookup even if another thread replaces
    // the current one meanwhile.
    const auto store = GetCurrentFeatureKeyStore();
    return store && LookupIn(*store, id, accept, out, convert);
}

// Values come from settings files and commands: one that the conversion
// cannot read (a text that is no truth value, an array) gives what the
// conversion gives, with one warning for the key instead of an assertion.
bool Readable(const ZovJson::Value& value, bool asBool)
{
    // An object passes this check and goes to the ZovVar conversion; only arrays and types beyond
    // the number type are refused here.
    if (value.IsArray() || value.GetType() > ZovJson::kNumberType)
        return false;
    if (!asBool || !value.IsString())
        return true;
    // Exact spellings only: "True" is readable, while "TRUE", "1" and "yes" as texts are not. A
    // JSON number such as 1 isn't a string and has already been accepted.
    const std::string_view text(value.GetString(), value.GetStringLength());
    return text == "true" || text == "True" || text == "false" || text == "False";
}

void WarnUnreadable(const std::string& id, const char* kind)
{
    static std::mutex sMutex;
    static std::set<std::string> sWarned;
    {
        // The lock covers the set alone, so logging happens outside it. An id is remembered even
        // when the warning line is disabled, and one id warns once whether it was read as boolean
        // or number.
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

bool IsCurrentFeatureKeyStore(const ZovFeatureKeyStore& store)
{
    CurrentStore& current = Current();
    std::lock_guard lock(current.mutex);
    // Compares addresses, so two stores with equal content are still different.
    return current.store.get() == &store;
}

bool IsNotNullValue(const ZovJson::Value& value)
{
    return !value.IsNull();
}

bool IsStringValue(const ZovJson::Value& value)
{
    return value.IsString();
}

namespace {

auto ReadBool(const std::string& id)
{
    // The id is captured by reference; that holds because the lambda is used up within the lookup
    // call that receives the id.
    return [&id](const ZovJson::Value& v) {
        if (Readable(v, true))
            return ZovVar::ToBool(v);
        WarnUnreadable(id, "boolean");
        return false;
    };
}

auto ReadInt(const std::string& id)
{
    return [&id](const ZovJson::Value& v) {
        if (Readable(v, false))
            return ZovVar::ToInt64(v);
        WarnUnreadable(id, "number");
        // The braces give the type int64_t, as both returns of a lambda without a declared return
        // type must agree.
        return int64_t{0};
    };
}

std::string ReadString(const ZovJson::Value& v)
{
    // Taking the length along preserves texts with embedded null characters.
    return std::string(v.GetString(), v.GetStringLength());
}

} // namespace

bool LookupFeatureKeyBool(const std::string& id, bool& out)
{
    return Lookup(id, IsNotNullValue, out, ReadBool(id));
}

bool LookupFeatureKeyInt(const std::string& id, int64_t& out)
{
    return Lookup(id, IsNotNullValue, out, ReadInt(id));
}

bool LookupFeatureKeyBool(const ZovFeatureKeyStore& store, const std::string& id, bool& out)
{
    return LookupIn(store, id, IsNotNullValue, out, ReadBool(id));
}

bool LookupFeatureKeyInt(const ZovFeatureKeyStore& store, const std::string& id, int64_t& out)
{
    return LookupIn(store, id, IsNotNullValue, out, ReadInt(id));
}

bool LookupFeatureKeyString(const ZovFeatureKeyStore& store, const std::string& id,
                            std::string& out)
{
    // Non-strings are passed over rather than converted: with 5 in the file layer and "a" in the
    // overrides, the result is "a".
    return LookupIn(store, id, IsStringValue, out, ReadString);
}

bool LookupFeatureKeyDouble(const std::string& id, double& out)
{
    return Lookup(id, IsNotNullValue, out,
                  [](const ZovJson::Value& v) { return ZovVar::ToDouble(v); });
}

bool LookupFeatureKeyString(const std::string& id, std::string& out)
{
    return Lookup(id, IsStringValue, out, ReadString);
}

ZovJsonDocumentPtr FindFeatureKeyValue(const std::string& id, ZovFeatureKeyStore::Predicate accept)
{
    // Stays null when no member is admitted, so the result of FindValue needs no separate check.
    ZovJsonDocumentPtr copy;
    const auto store = GetCurrentFeatureKeyStore();
    if (store)
        store->FindValue(id, accept, [&](const ZovJson::Value& v) {
            copy = std::make_shared<ZovJsonDocument>();
            // The deep copy uses its own allocator and so outlives the layer it came from.
            copy->CopyFrom(v, copy->GetAllocator());
        });
    return copy;
}
