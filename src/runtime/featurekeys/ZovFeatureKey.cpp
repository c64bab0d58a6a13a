/*
 * Resolves typed configuration keys to their values. Where a key has a test value, Get prefers it;
 * next come the store passed as `first`, the current store and finally the default, or the
 * open-beta state for a boolean key that follows it. Built-in keys skip both stores. Only boolean
 * lookups in the current store are cached, so a change there reaches a boolean key already read
 * only after ClearCachedValue, while the other configurable types search again on each read.
 */
#include "runtime/featurekeys/ZovFeatureKey.h"

#include "foundation/ZovAssert.h"
#include "foundation/json/ZovJsonValue.h"
#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "runtime/featurekeys/ZovFeatureKeys.h"

#include <utility>

// ---------------------------------------------------------------- base

ZovFeatureKey::ZovFeatureKey(const char* id, const char* description, int sourceKind)
    : mID(id ? id : ""), mDescription(description ? description : ""), mSourceKind(sourceKind)
{
    // Only the base part of the key exists at this point, so registration may keep the pointer but
    // must not call GetAsVar, which is still pure virtual here.
    if (id != nullptr)
        ZovFeatureKeys::Add(this);
    ZOV_ASSERT(!GetID().empty());
}

void ZovFeatureKey::ClearCachedValue()
{
    // Zero lacks kCacheValid, so the next Resolve searches the store again.
    mCache.store(0, std::memory_order_release);
}

// ---------------------------------------------------------------- bool

ZovFeatureKey_Bool::ZovFeatureKey_Bool(const char* id, const char* description, int sourceKind,
                                       bool defaultValue, bool followsOpenBeta)
    : ZovFeatureKey(id, description, sourceKind), mDefault(defaultValue ? 1 : 0),
      mFollowsOpenBeta(followsOpenBeta ? 1 : 0)
{
}

bool ZovFeatureKey_Bool::Resolve(bool& value) const
{
    if (!IsConfigurable())
        return false;
    const uint8_t cache = mCache.load(std::memory_order_acquire);
    if (cache & kCacheValid) {
        value = (cache & kCacheValue) != 0;
        // A cached miss also sets value to false, so callers may use value only when Resolve
        // returns true.
        return (cache & kCacheFound) != 0;
    }
    const bool found = LookupFeatureKeyBool(mID, value);
    // A miss is cached as well, which spares absent keys a repeated search. The byte becomes 1 for
    // a miss, 1|2 = 3 for a found false and 1|2|4 = 7 for a found true.
    mCache.store(static_cast<uint8_t>(kCacheValid | (found ? kCacheFound : 0) |
                                      (found && value ? kCacheValue : 0)),
                 std::memory_order_release);
    return found;
}

bool ZovFeatureKey_Bool::Get() const
{
    const int8_t forced = mTestValue.load(std::memory_order_acquire);
    // Only -1 means that no test value is set; 0 is a forced false and must return here too.
    if (forced >= 0)
        return forced != 0;
    bool value = false;
    if (Resolve(value))
        return value;
    if (mFollowsOpenBeta)
        return GetOpenBetaState();
    return mDefault != 0;
}

void ZovFeatureKey_Bool::SetDefault(bool value)
{
    mDefault = value ? 1 : 0;
    // Get asks for the open-beta state before it reaches mDefault, so the new default would stay
    // hidden if this flag remained set.
    mFollowsOpenBeta = 0;
    ClearCachedValue();
}

void ZovFeatureKey_Bool::SetValueForTesting(std::optional<bool> value)
{
    mTestValue.store(value ? static_cast<int8_t>(*value ? 1 : 0) : int8_t{-1},
                     std::memory_order_release);
}

bool ZovFeatureKey_Bool::GetValueOr(bool fallback) const
{
    bool value = false;
    // Neither a test's value nor the key's own default or open-beta state plays a part here.
    return Resolve(value) ? value : fallback;
}

bool ZovFeatureKey_Bool::Get(const ZovFeatureKeyStore& first) const
{
    bool value = false;
    // A test's value has to win over `first`, and searching the current store directly would
    // bypass the cache; both cases therefore go straight to Get, as does a miss in `first`.
    if (mTestValue.load(std::memory_order_acquire) < 0 && IsConfigurable() &&
        !IsCurrentFeatureKeyStore(first) && LookupFeatureKeyBool(first, mID, value))
        return value;
    return Get();
}

bool ZovFeatureKey_Bool::GetValueOr(const ZovFeatureKeyStore& first, bool fallback) const
{
    bool value = false;
    if (IsConfigurable() && !IsCurrentFeatureKeyStore(first) &&
        LookupFeatureKeyBool(first, mID, value))
        return value;
    return GetValueOr(fallback);
}

void ZovFeatureKey_Bool::GetAsVar(bool useDefault, ZovJson::Value& out,
                                  ZovJson::MemoryPoolAllocator& /*allocator*/) const
{
    // For a key that follows the open beta, the default written is the state at this moment, not
    // mDefault.
    if (useDefault)
        out.SetBool(mFollowsOpenBeta ? GetOpenBetaState() : mDefault != 0);
    else
        out.SetBool(Get());
}

// ---------------------------------------------------------------- int

ZovFeatureKey_Int::ZovFeatureKey_Int(const char* id, const char* description, int sourceKind,
                                     int64_t defaultValue)
    : ZovFeatureKey(id, description, sourceKind), mDefault(defaultValue)
{
}

void ZovFeatureKey_Int::SetValueForTesting(std::optional<int64_t> value)
{
    // The value is stored before the flag, whose release pairs with the acquire in Get: a reader
    // that sees the flag newly set also sees the number. In the other order it could return the
    // initial 0.
    mTestValue.store(value.value_or(0), std::memory_order_relaxed);
    mHasTestValue.store(value.has_value(), std::memory_order_release);
}

int64_t ZovFeatureKey_Int::Get() const
{
    if (mHasTestValue.load(std::memory_order_acquire))
        return mTestValue.load(std::memory_order_relaxed);
    int64_t value = mDefault;
    if (IsConfigurable())
        static_cast<void>(LookupFeatureKeyInt(mID, value)); // not found: the default stays
    return value;
}

int64_t ZovFeatureKey_Int::Get(const ZovFeatureKeyStore& first) const
{
    int64_t value = 0;
    // A miss in `first` does not end the search: Get goes on to the current store and then the
    // default.
    if (!mHasTestValue.load(std::memory_order_acquire) && IsConfigurable() &&
        !IsCurrentFeatureKeyStore(first) && LookupFeatureKeyInt(first, mID, value))
        return value;
    return Get();
}

void ZovFeatureKey_Int::GetAsVar(bool useDefault, ZovJson::Value& out,
                                 ZovJson::MemoryPoolAllocator& /*allocator*/) const
{
    out.SetInt64(useDefault ? mDefault : Get());
}

// ---------------------------------------------------------------- double

ZovFeatureKey_Double::ZovFeatureKey_Double(const char* id, const char* description,
                                           int sourceKind, double defaultValue)
    : ZovFeatureKey(id, description, sourceKind), mDefault(defaultValue)
{
}

void ZovFeatureKey_Double::GetAsVar(bool useDefault, ZovJson::Value& out,
                                    ZovJson::MemoryPoolAllocator& /*allocator*/) const
{
    double value = mDefault;
    if (!useDefault && IsConfigurable())
        static_cast<void>(LookupFeatureKeyDouble(mID, value)); // not found: the default stays
    out.SetDouble(value);
}

// ---------------------------------------------------------------- string

ZovFeatureKey_String::ZovFeatureKey_String(const char* id, const char* description,
                                           int sourceKind, std::string defaultValue)
    : ZovFeatureKey(id, description, sourceKind), mDefault(std::move(defaultValue))
{
}

std::string ZovFeatureKey_String::GetValueOr(const std::string& fallback) const
{
    std::string value;
    // An empty string that the lookup reports as found is returned as it is; only a failed lookup
    // or a built-in key gives the fallback.
    if (IsConfigurable() && LookupFeatureKeyString(mID, value))
        return value;
    return fallback;
}

std::string ZovFeatureKey_String::Get() const
{
    return GetValueOr(mDefault);
}

std::string ZovFeatureKey_String::GetValueOr(const ZovFeatureKeyStore& first,
                                             const std::string& fallback) const
{
    std::string value;
    // When `first` is the current store, this search is skipped, since the call below makes the
    // same one.
    if (IsConfigurable() && !IsCurrentFeatureKeyStore(first) &&
        LookupFeatureKeyString(first, mID, value))
        return value;
    return GetValueOr(fallback);
}

std::string ZovFeatureKey_String::Get(const ZovFeatureKeyStore& first) const
{
    return GetValueOr(first, mDefault);
}

void ZovFeatureKey_String::GetAsVar(bool useDefault, ZovJson::Value& out,
                                    ZovJson::MemoryPoolAllocator& allocator) const
{
    // The conditional produces a temporary string even when it picks mDefault, and that temporary
    // ends with this statement, so `out` needs its own copy.
    out.SetString(useDefault ? mDefault : Get(), allocator);
}

// ---------------------------------------------------------------- enum

void ZovFeatureKeyDetail::WriteInt32(ZovJson::Value& out, int32_t value)
{
    // Defined here because the ConfigKey_Enum template sits in a header where ZovJson::Value is
    // only declared, so it cannot call SetInt itself.
    out.SetInt(value);
}
