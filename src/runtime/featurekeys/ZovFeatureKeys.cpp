#include "runtime/featurekeys/ZovFeatureKeys.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovFnv1a.h"
#include "foundation/json/ZovJsonCompactText.h"
#include "foundation/json/ZovJsonDocument.h"
#include "foundation/json/ZovJsonValue.h"
#include "foundation/json/ZovJsonWriter.h"
#include "foundation/log/ZovLogSecrets.h"
#include "runtime/featurekeys/ZovFeatureKey.h"
#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// The tables are static globals only; naming their lists here makes every
// program that links the registry also link both tables out of the archive.
[[gnu::used]] std::span<ZovFeatureKey* const> (*const kTables[])() = {
    &ZovFeatureKeyTables::GetTable1,
    &ZovFeatureKeyTables::GetTable2,
};

constexpr std::array<std::string_view, 19> kLocalOnlyKeys = {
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
    "helper_tool_socket",
    "helper_tool_peer_uid",
    "helper_tool_root_prefix",
    "helper_tool_service_manager",
    "helper_tool_socket_group",
    "helper_tool_installer",
    "install_roots",
    "extract_max_expansion_ratio",
    "extract_max_expanded_bytes",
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

// The texts of one key's two members. Kept for the life of the process and
// never changed, so dumped objects refer to them instead of copying them.
struct DumpTexts {
    std::string descName; // "<id>-desc"
    std::string description;
    std::string id;
};

// The members Dump writes, made once per state of everything they depend
// on: the layers (ClearValueCache marks each replacement), the current
// store, the open-beta state and the registry's size. Names and
// descriptions in them refer to kept texts, so copying the members copies
// the values only.
struct DumpCache {
    std::mutex mutex;
    std::atomic<uint64_t> generation{1};
    struct Made {
        uint64_t generation = 0;
        std::shared_ptr<const ZovFeatureKeyStore> store;
        bool openBeta = false;
        std::size_t keys = 0;
        std::shared_ptr<const ZovJsonDocument> members;
    };
    Made made[2]; // by useDefaults
    // By id. Texts a key no longer has move to retired: an object dumped
    // earlier may still refer to them.
    std::unordered_map<std::string, std::unique_ptr<const DumpTexts>> texts;
    std::vector<std::unique_ptr<const DumpTexts>> retired;
};

DumpCache& TheDumpCache()
{
    static DumpCache* sCache = new DumpCache(); // never destroyed, as the registry
    return *sCache;
}

// Under the cache's mutex.
const DumpTexts& TextsOf(DumpCache& cache, const std::string& id, const ZovFeatureKey& key)
{
    std::unique_ptr<const DumpTexts>& texts = cache.texts[id];
    if (!texts || texts->description != key.GetDescription()) {
        if (texts)
            cache.retired.push_back(std::move(texts));
        texts.reset(new DumpTexts{id + "-desc", key.GetDescription(), id});
    }
    return *texts;
}

ZovJson::Value TextRef(const std::string& text)
{
    return ZovJson::Value(ZovJson::StringRef(text));
}

// Under the cache's mutex.
void WriteKeys(DumpCache& cache, bool useDefaults, ZovJson::Value& object,
               ZovJsonAllocator& allocator)
{
    for (const auto& [id, key] : ZovFeatureKeys::GetRegistry()) {
        if (!key)
            continue;
        ZovJson::Value value;
        key->GetAsVar(useDefaults, value, allocator);
        // Shown as the log's header shows the settings: secrets masked.
        if (value.IsString() && ZovLogSecrets::IsSecretName(id))
            value.SetString(ZovLogSecrets::kMask, allocator);
        const DumpTexts& texts = TextsOf(cache, id, *key);
        object.AddMember(TextRef(texts.descName), TextRef(texts.description), allocator);
        object.AddMember(TextRef(texts.id), value, allocator);
    }
}

} // namespace

std::shared_ptr<const ZovJsonDocument> ZovFeatureKeys::DumpShared(bool useDefaults)
{
    DumpCache& cache = TheDumpCache();
    const uint64_t generation = cache.generation.load(std::memory_order_acquire);
    std::shared_ptr<const ZovFeatureKeyStore> store = GetCurrentFeatureKeyStore();
    const bool openBeta = GetOpenBetaState();
    const std::size_t keys = GetRegistry().size();

    std::lock_guard lock(cache.mutex);
    DumpCache::Made& made = cache.made[useDefaults ? 1 : 0];
    if (!made.members || made.generation != generation || made.store != store ||
        made.openBeta != openBeta || made.keys != keys) {
        // A fresh document: the one before may still be read by its holders.
        // Its compact text is recorded for the writer of aliases of it until
        // the last holder lets it go.
        std::shared_ptr<ZovJsonDocument> members(new ZovJsonDocument(ZovJson::kObjectType),
                                                 [](ZovJsonDocument* document) {
                                                     ZovJson::CompactText::Forget(*document);
                                                     delete document;
                                                 });
        WriteKeys(cache, useDefaults, *members, members->GetAllocator());
        ZovJson::CompactText::Record(
            *members, std::make_shared<const std::string>(ZovJson::WriteString(*members, false)));
        made.members = std::move(members);
        made.generation = generation;
        made.store = std::move(store);
        made.openBeta = openBeta;
        made.keys = keys;
    }
    return made.members;
}

void ZovFeatureKeys::Dump(bool useDefaults, ZovJson::Value& object, ZovJsonAllocator& allocator)
{
    if (!object.IsObject())
        object.SetObject();
    const std::shared_ptr<const ZovJsonDocument> members = DumpShared(useDefaults);
    if (object.MemberCount() == 0) {
        object.CopyFrom(*members, allocator);
        return;
    }
    ZovJson::Value copy(*members, allocator);
    object.MemberReserve(object.MemberCount() + copy.MemberCount(), allocator);
    for (auto& member : copy.GetObject())
        object.AddMember(member.name, member.value, allocator);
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
