#pragma once
// Feature keys: typed, named configuration flags read instead of hard-wired
// constants. Every key is a static global named ConfigKey_ and its id in
// CamelCase (the key "use_zeridoz" is ConfigKey_UseZeridoz) and registers
// itself with ZovFeatureKeys while it is constructed, before main runs.
//
// A configurable key yields the first usable value that the feature-key store
// holds under its id (ZovFeatureKeyStore), else its default; a built-in key
// always yields its default. Boolean keys cache their resolved value until
// ClearCachedValue (ZovFeatureKeys::ClearValueCache clears every key).

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace ZovJson {
class Value;
class MemoryPoolAllocator;
} // namespace ZovJson

class ZovFeatureKeyStore;

enum EFeatureKeySource : int32_t {
    eFeatureKeySource_BuiltIn = 0,      // no layer is consulted: always the default
    eFeatureKeySource_Configurable = 1, // the layers are consulted; may be set remotely
};

class ZovFeatureKey {
public:
    // A null id or description is taken as the empty string; a key with a
    // non-null id is registered (also an empty one, which is reported).
    ZovFeatureKey(const char* id, const char* description, int sourceKind);
    ZovFeatureKey(const ZovFeatureKey&) = delete;
    ZovFeatureKey& operator=(const ZovFeatureKey&) = delete;

    const std::string& GetID() const { return mID; }
    const std::string& GetDescription() const { return mDescription; }
    int32_t GetSourceKind() const { return mSourceKind; }
    [[nodiscard]] bool IsConfigurable() const { return mSourceKind != eFeatureKeySource_BuiltIn; }

    // Writes the key's value (its default with useDefault) into `out`; strings
    // are copied with `allocator`, the allocator of the document owning `out`.
    virtual void GetAsVar(bool useDefault, ZovJson::Value& out,
                          ZovJson::MemoryPoolAllocator& allocator) const = 0;
    // Forgets the cached resolution (boolean keys).
    virtual void ClearCachedValue();

protected:
    // Keys are static globals that die with the process; they are never
    // deleted through the base.
    ~ZovFeatureKey() = default;

    std::string mID;
    std::string mDescription;
    int32_t mSourceKind;
    // Cache of boolean keys in one byte, so that a reader on another thread
    // sees either no cache or a complete one, never a cleared half of it:
    // the cache is valid, a layer supplied the value at the last resolution,
    // and the value itself.
    enum : uint8_t { kCacheValid = 1, kCacheFound = 2, kCacheValue = 4 };
    mutable std::atomic<uint8_t> mCache{0};
};

class ZovFeatureKey_Bool final : public ZovFeatureKey {
public:
    ZovFeatureKey_Bool(const char* id, const char* description, int sourceKind,
                       bool defaultValue, bool followsOpenBeta = false);

    // The layers' value (cached), else the open-beta state when the key
    // follows it, else the default.
    [[nodiscard]] bool Get() const;
    // The layers' value (cached), else `fallback`.
    [[nodiscard]] bool GetValueOr(bool fallback) const;
    // The same, with the value in `first` coming before the current store's
    // (and after a test's value); when `first` is the current store, the
    // cached value as above.
    [[nodiscard]] bool Get(const ZovFeatureKeyStore& first) const;
    [[nodiscard]] bool GetValueOr(const ZovFeatureKeyStore& first, bool fallback) const;
    [[nodiscard]] bool GetDefault() const { return mDefault != 0; }
    [[nodiscard]] bool FollowsOpenBeta() const { return mFollowsOpenBeta != 0; }
    // The default from now on (a start-up choosing its own, before other
    // threads read the key); the key no longer follows the open-beta state,
    // and the cached value is dropped. The layers still come first.
    void SetDefault(bool value);
    // Tests only: the value Get yields from now on, before the layers and the
    // default (also for a built-in key); none goes back to them.
    void SetValueForTesting(std::optional<bool> value);

    void GetAsVar(bool useDefault, ZovJson::Value& out,
                  ZovJson::MemoryPoolAllocator& allocator) const override;

private:
    // True when a layer supplies the value, which is then in `value`.
    [[nodiscard]] bool Resolve(bool& value) const;

    uint8_t mDefault;
    uint8_t mFollowsOpenBeta;
    // -1 for none, else the value tests set.
    std::atomic<int8_t> mTestValue{-1};
};

class ZovFeatureKey_Int final : public ZovFeatureKey {
public:
    ZovFeatureKey_Int(const char* id, const char* description, int sourceKind,
                      int64_t defaultValue);

    // Searches the layers on every call.
    int64_t Get() const;
    // The same, searching `first` before the current store (after a test's
    // value).
    int64_t Get(const ZovFeatureKeyStore& first) const;
    int64_t GetDefault() const { return mDefault; }
    // Tests only: the value Get yields from now on, before the layers and the
    // default (also for a built-in key); none goes back to them.
    void SetValueForTesting(std::optional<int64_t> value);

    void GetAsVar(bool useDefault, ZovJson::Value& out,
                  ZovJson::MemoryPoolAllocator& allocator) const override;

private:
    int64_t mDefault;
    std::atomic<bool> mHasTestValue{false};
    std::atomic<int64_t> mTestValue{0};
};

// Read only through GetAsVar.
class ZovFeatureKey_Double final : public ZovFeatureKey {
public:
    ZovFeatureKey_Double(const char* id, const char* description, int sourceKind,
                         double defaultValue);

    double GetDefault() const { return mDefault; }

    void GetAsVar(bool useDefault, ZovJson::Value& out,
                  ZovJson::MemoryPoolAllocator& allocator) const override;

private:
    double mDefault;
};

class ZovFeatureKey_String final : public ZovFeatureKey {
public:
    ZovFeatureKey_String(const char* id, const char* description, int sourceKind,
                         std::string defaultValue);

    // The first layer member that is a string, else the default. No cache.
    std::string Get() const;
    // The same with `fallback` in place of the default (also for built-in keys).
    std::string GetValueOr(const std::string& fallback) const;
    // The same two, searching `first` before the current store.
    std::string Get(const ZovFeatureKeyStore& first) const;
    std::string GetValueOr(const ZovFeatureKeyStore& first, const std::string& fallback) const;
    const std::string& GetDefault() const { return mDefault; }

    void GetAsVar(bool useDefault, ZovJson::Value& out,
                  ZovJson::MemoryPoolAllocator& allocator) const override;

private:
    std::string mDefault;
};

namespace ZovFeatureKeyDetail {
void WriteInt32(ZovJson::Value& out, int32_t value);
} // namespace ZovFeatureKeyDetail

// An enumerator key: always writes its default enumerator (-1 allowed); the
// layers are not consulted.
template <typename Enum>
class ConfigKey_Enum final : public ZovFeatureKey {
public:
    ConfigKey_Enum(const char* id, const char* description, int sourceKind, Enum defaultValue)
        : ZovFeatureKey(id, description, sourceKind), mDefault(static_cast<int32_t>(defaultValue))
    {
    }

    Enum GetDefault() const { return static_cast<Enum>(mDefault); }

    void GetAsVar(bool /*useDefault*/, ZovJson::Value& out,
                  ZovJson::MemoryPoolAllocator& /*allocator*/) const override
    {
        ZovFeatureKeyDetail::WriteInt32(out, mDefault);
    }

private:
    int32_t mDefault;
};
