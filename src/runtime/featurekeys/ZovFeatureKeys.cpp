#include "runtime/featurekeys/ZovFeatureKeys.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovFnv1a.h"
#include "foundation/json/ZovJsonDocument.h"
#include "foundation/json/ZovJsonValue.h"
#include "runtime/featurekeys/ZovFeatureKey.h"
#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

namespace {

// The tables are static globals only; naming their lists here makes every
// program that links the registry also link both tables out of the archive.
[[gnu::used]] std::span<ZovFeatureKey* const> (*const kTables[])() = {
    &ZovFeatureKeyTables::GetTable1,
    &ZovFeatureKeyTables::GetTable2,
};

constexpr std::array<std::string_view, 10> kLocalOnlyKeys = {
    "cloud_server",
    "cloud_custom_request_header",
    "allow_remote_connections",
    "check_web_origins",
    "allowed_web_origins",
    "workspace_folder",
    "cloud_ca_bundle",
    "crash_report_dsn",
    "crash_report_issues_url",
    "cloud_api_key",
};

} // namespace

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
    registry.emplace(key->GetID(), key);
}

ZovFeatureKey* ZovFeatureKeys::Find(const std::string& id)
{
    const Registry& registry = GetRegistry();
    const auto it = registry.find(id);
    return it == registry.end() ? nullptr : it->second;
}

std::string ZovFeatureKeys::HashedID(const std::string& name)
{
    return std::to_string(Zov::Fnv1a64(name));
}

ZovFeatureKey* ZovFeatureKeys::FindByIDOrName(const std::string& idOrName)
{
    if (ZovFeatureKey* key = Find(idOrName))
        return key;
    return Find(HashedID(idOrName));
}

bool ZovFeatureKeys::GetValueByID(const std::string& idOrName, ZovJson::Value& out,
                                  ZovJsonAllocator& allocator)
{
    const ZovFeatureKey* key = FindByIDOrName(idOrName);
    if (!key)
        return false;
    key->GetAsVar(false, out, allocator);
    return true;
}

namespace {

// The members Dump writes, made once per state of everything they depend
// on: the layers (ClearValueCache marks each replacement), the current
// store, the open-beta state and the registry's size.
struct DumpCache {
    std::mutex mutex;
    std::atomic<uint64_t> generation{1};
    struct Made {
        uint64_t generation = 0;
        std::shared_ptr<const ZovFeatureKeyStore> store;
        bool openBeta = false;
        std::size_t keys = 0;
        std::unique_ptr<ZovJsonDocument> members;
    };
    Made made[2]; // by useDefaults
};

DumpCache& TheDumpCache()
{
    static DumpCache* sCache = new DumpCache(); // never destroyed, as the registry
    return *sCache;
}

void WriteKeys(bool useDefaults, ZovJson::Value& object, ZovJsonAllocator& allocator)
{
    for (const auto& [id, key] : ZovFeatureKeys::GetRegistry()) {
        if (!key)
            continue;
        ZovJson::Value value;
        key->GetAsVar(useDefaults, value, allocator);
        object.AddMember(ZovJson::Value(id + "-desc", allocator),
                         ZovJson::Value(key->GetDescription(), allocator), allocator);
        object.AddMember(ZovJson::Value(id, allocator), value, allocator);
    }
}

} // namespace

void ZovFeatureKeys::Dump(bool useDefaults, ZovJson::Value& object, ZovJsonAllocator& allocator)
{
    if (!object.IsObject())
        object.SetObject();
    DumpCache& cache = TheDumpCache();
    const uint64_t generation = cache.generation.load(std::memory_order_acquire);
    std::shared_ptr<const ZovFeatureKeyStore> store = GetCurrentFeatureKeyStore();
    const bool openBeta = GetOpenBetaState();
    const std::size_t keys = GetRegistry().size();

    std::lock_guard lock(cache.mutex);
    DumpCache::Made& made = cache.made[useDefaults ? 1 : 0];
    if (!made.members || made.generation != generation || made.store != store ||
        made.openBeta != openBeta || made.keys != keys) {
        made.members = std::make_unique<ZovJsonDocument>(ZovJson::kObjectType);
        WriteKeys(useDefaults, *made.members, made.members->GetAllocator());
        made.generation = generation;
        made.store = std::move(store);
        made.openBeta = openBeta;
        made.keys = keys;
    }
    object.MemberReserve(object.MemberCount() + made.members->MemberCount(), allocator);
    for (const auto& member : made.members->GetObject())
        object.AddMember(ZovJson::Value(member.name, allocator),
                         ZovJson::Value(member.value, allocator), allocator);
}

void ZovFeatureKeys::ClearValueCache()
{
    TheDumpCache().generation.fetch_add(1, std::memory_order_acq_rel);
    for (const auto& iter : GetRegistry()) {
        ZOV_ASSERT(iter.second);
        if (iter.second)
            iter.second->ClearCachedValue();
    }
}

bool ZovFeatureKeys::IsLocalOnly(const std::string& id)
{
    for (const auto name : kLocalOnlyKeys) {
        if (name == id)
            return true;
    }
    return false;
}

bool ZovFeatureKeys::IsRemotelyConfigurable(const std::string& id)
{
    const ZovFeatureKey* key = Find(id);
    return key && key->GetSourceKind() == eFeatureKeySource_Configurable && !IsLocalOnly(id);
}
