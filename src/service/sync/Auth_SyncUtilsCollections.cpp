// Collection masters of a cloud sync's records, the not-buyable list, and
// shutting running applications down by bundle identifier.

#include "foundation/ZovStringUtils.h"
#include "foundation/log/ZovLog.h"
#include "runtime/system/ZovSystemUtils.h"
#include "service/sync/Auth_CatalogueJson.h"
#include "service/sync/Auth_SyncUtils.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace {

// The identifier ShutdownMixerHelper passes to ShutdownApp, whose result it returns unchanged.
constexpr const char* kMixerHelperBundleID = "com.zovra.zov_mixer_helper";

// Guards the list that NotBuyable() returns. That function hands out a bare reference, so the lock
// must be held until the last use of the reference, not just around the call.
std::mutex gNotBuyableMutex;

std::vector<std::string>& NotBuyable()
{
    static std::vector<std::string> ids; // configuration: none built in
    return ids;
}

} // namespace

// Gives an empty string when there is no manifest or no "algo_manifest" member;
// AssignCollectionMasters takes an empty result as "declares no master" and passes over the record
// without logging.
std::string Auth_SyncUtils::GetDeclaredCollectionMaster(const ZovJsonDocumentPtr& rootManifest)
{
    if (!rootManifest)
        return std::string();
    const ZovJsonValue* algo = Auth_CatalogueJson::Member(*rootManifest, "algo_manifest");
    return algo ? Auth_CatalogueJson::NestedText(*algo, "collection_master", "id") : std::string();
}

// Either field is enough: a record whose id lacks the word still counts when its type contains it.
bool Auth_SyncUtils::IsCollection(const CloudPluginInfo& record)
{
    return ZovStringUtils::Contains(record.mID, "collection") ||
           ZovStringUtils::Contains(record.mType, "collection");
}

void Auth_SyncUtils::AssignCollectionMasters(const CloudPluginSyncStatePtr& state)
{
    // Only a collection of this sync can be a master: without one, and
    // without the line that names a declared master that is none, there is
    // nothing to read from the root manifests.
    const auto& records = state->mCloudRecords;
    if (!ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Info) &&
        std::none_of(records.begin(), records.end(),
                     [](const auto& entry) { return entry.second && IsCollection(*entry.second); }))
        return;
    for (const auto& [id, record] : state->mCloudRecords) {
        // A collection is never given a master itself, so masters do not nest.
        if (!record || IsCollection(*record))
            continue;
        const std::string declared = GetDeclaredCollectionMaster(record->mRootManifest);
        if (declared.empty())
            continue;
        const auto master = state->mCloudRecords.find(declared);
        // The declared id must be a key of this sync's map and must lead to a non-null collection
        // record. A plug-in naming an id that is absent, or that belongs to an ordinary plug-in,
        // fails here and is only logged.
        if (master != state->mCloudRecords.end() && master->second &&
            IsCollection(*master->second)) {
            // Written through the pointer into the shared sync state. On the paths that skip or
            // log, the field keeps the value it had before, since nothing here clears it.
            record->mCollectionMasterID = declared;
            continue;
        }
        if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Info))
            ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Info,
                           "AssignCollectionMasters: plug='%s' declares collection master '%s', "
                           "which is not a collection in this sync",
                           id.c_str(), declared.c_str());
    }
}

// Looks for an exact match, so an id that is not listed, known or not, is buyable. With the list
// empty, as it is until SetNotBuyableList runs, this is true for every id.
bool Auth_SyncUtils::IsBuyable(const std::string& pluginID)
{
    std::lock_guard lock(gNotBuyableMutex);
    const std::vector<std::string>& ids = NotBuyable();
    return std::find(ids.begin(), ids.end(), pluginID) == ids.end();
}

// Replaces the whole list instead of adding to it, so an empty vector makes everything buyable
// again.
void Auth_SyncUtils::SetNotBuyableList(std::vector<std::string> pluginIDs)
{
    std::lock_guard lock(gNotBuyableMutex);
    NotBuyable() = std::move(pluginIDs);
}

bool Auth_SyncUtils::ShutdownMixerHelper()
{
    return ShutdownApp(kMixerHelperBundleID);
}

bool Auth_SyncUtils::ShutdownApp(const std::string& bundleID)
{
    return ZovSystemUtils::ShutdownAppByBundleId(bundleID);
}
