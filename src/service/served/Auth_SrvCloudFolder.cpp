/*
 * Publishes a folder's sync flag, state text, last error key and recent-version count as read-only
 * properties on top of those of the base folder. The setters compare first and notify only on a
 * change; SetPassResult turns the outcome of a pass into an error key for them. Reads switch on
 * the hash of the name and fall back to the base. A further property needs its name in the list, a
 * hash, a case in the getter and a place in the read-only test.
 */
#include "service/served/Auth_SrvCloudFolder.h"

#include "foundation/ZovFnv1a.h"
#include "foundation/log/ZovLog.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <iterator>
#include <utility>

namespace {

// "sync_error" first: the other three close the list, in their order.
constexpr const char* kPropertyNames[] = {"sync_error", "syncing", "sync_state",
                                          "num_recent_versions"};

// Computed at compile time to serve as case labels; two names with the same hash would not compile
// in the switch below.
constexpr uint32_t kHashSyncing = Zov::Fnv1a32("syncing");
constexpr uint32_t kHashSyncState = Zov::Fnv1a32("sync_state");
constexpr uint32_t kHashNumRecentVersions = Zov::Fnv1a32("num_recent_versions");
constexpr uint32_t kHashSyncError = Zov::Fnv1a32("sync_error");

} // namespace

Auth_SrvCloudFolder::Auth_SrvCloudFolder(std::string name, std::string typeName)
    : ZovSrv_Folder(std::move(name), std::move(typeName)), mSyncState("uninitialized")
{
}

void Auth_SrvCloudFolder::SetSyncing(bool syncing)
{
    // The flag starts false, so ending a sync that never began leaves the state at "uninitialized"
    // instead of "complete".
    if (syncing == mSyncing)
        return;
    mSyncing = syncing;
    mSyncState = syncing ? "syncing" : "complete";
    if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Debug))
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Debug,
                       "Auth_SrvCloudFolder::SetSyncing('%s'): Sync state is '%s'",
                       GetCachedPath().c_str(), mSyncState.c_str());
    // Flag and text are both set before the first notification, so a listener that reads either
    // one back sees a matching pair.
    NotifyPropertyChanged("syncing", std::string(), 0, nullptr);
    NotifyPropertyChanged("sync_state", std::string(), 0, nullptr);
}

void Auth_SrvCloudFolder::SetSyncError(const std::string& errorKey)
{
    if (errorKey == mSyncError)
        return;
    mSyncError = errorKey;
    NotifyPropertyChanged("sync_error", std::string(), 0, nullptr);
}

void Auth_SrvCloudFolder::SetPassResult(bool failed, const std::string& errorKey)
{
    // Going through SetSyncError means that several failed passes with the same key notify once,
    // and that a good pass notifies only when it clears an error.
    if (!failed)
        SetSyncError(std::string());
    else
        SetSyncError(errorKey.empty() ? std::string(ZovSrv_ErrorKeys::kAuthRemoteDataError)
                                      : errorKey);
}

int32_t Auth_SrvCloudFolder::GetRecentVersionCount() const
{
    return static_cast<int32_t>(ConfigKey_RecentPluginVersions.Get());
}

bool Auth_SrvCloudFolder::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                           ZovJsonAllocator& allocator)
{
    switch (Zov::Fnv1a32(name)) {
    case kHashSyncing:
        out.SetBool(mSyncing);
        return true;
    case kHashSyncState:
        out.SetString(mSyncState, allocator);
        return true;
    case kHashNumRecentVersions:
        out.SetInt(GetRecentVersionCount());
        return true;
    case kHashSyncError:
        out.SetString(mSyncError, allocator);
        return true;
    default:
        return ZovSrv_Folder::GetPropertyValue(name, out, allocator);
    }
}

void Auth_SrvCloudFolder::GetPropertyNames(std::vector<std::string>& names)
{
    // The base's names come first, and this folder's own are appended to them.
    ZovSrv_Folder::GetPropertyNames(names);
    names.insert(names.end(), std::begin(kPropertyNames), std::end(kPropertyNames));
}

bool Auth_SrvCloudFolder::IsPropertyReadOnly(const std::string& name)
{
    const uint32_t hash = Zov::Fnv1a32(name);
    if (hash == kHashSyncing || hash == kHashSyncState || hash == kHashNumRecentVersions ||
        hash == kHashSyncError)
        return true;
    return ZovSrv_Folder::IsPropertyReadOnly(name);
}
