// The service's questions about the installed copy of an item: which
// installed plug-in has an id, whether one version is older than another,
// and whether a cloud version updates what is installed.

#include "service/served/Auth_SrvCloudPluginBase.h"
#include "service/served/Auth_SrvDiskContent.h"
#include "service/served/Auth_SrvDiskPlugin.h"
#include "service/sync/AuthServiceSyncState.h"
#include "service/sync/Auth_SyncUtils.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The pieces between the dots as numbers (0 for a piece without leading
// digits; an empty text is one empty piece).
std::vector<int32_t> Pieces(const std::string& version)
{
    std::vector<int32_t> pieces;
    size_t start = 0;
    while (true) {
        const size_t dot = version.find('.', start);
        // For the last piece npos - start is far past the end, and substr clamps it. "1.2b." gives
        // {1, 2, 0}: strtoll stops at the first non-digit, and the text after the last dot is an
        // empty piece.
        const std::string piece = version.substr(start, dot - start);
        pieces.push_back(static_cast<int32_t>(std::strtoll(piece.c_str(), nullptr, 10)));
        if (dot == std::string::npos)
            return pieces;
        start = dot + 1;
    }
}

std::shared_ptr<Auth_SrvPluginBase> FindInstalled(const Auth_DiskObjectsMap& objects,
                                                  const std::string& id)
{
    const auto found = objects.find(id);
    return found == objects.end() ? nullptr : found->second;
}

} // namespace

bool Auth_Service::IsVersionOlder(const std::string& versionA, int32_t buildA,
                                  const std::string& versionB, int32_t buildB)
{
    std::vector<int32_t> a = Pieces(versionA);
    std::vector<int32_t> b = Pieces(versionB);
    // Missing pieces are 0, so the build numbers meet each other: 1.2 is
    // 1.2.0, whatever the build.
    const size_t length = std::max(a.size(), b.size());
    a.resize(length, 0);
    b.resize(length, 0);
    // The builds go in after the padding, so they share an index and decide only between equal
    // versions: 1.2 build 5 against 1.2.0 build 7 becomes {1, 2, 0, 5} against {1, 2, 0, 7}, and
    // the first is older.
    a.push_back(buildA);
    b.push_back(buildB);
    for (size_t i = 0; i < b.size(); ++i) {
        if (a[i] < b[i])
            return true;
        if (a[i] > b[i])
            return false;
    }
    // Equal in all places, so neither is older. IsCloudNewer relies on this to recognise the same
    // version by asking in both directions.
    return false;
}

bool Auth_Service::IsCloudNewer(const std::string& installedVersion, int32_t installedBuild,
                                const std::vector<std::string>& installedArchitectures,
                                const std::string& cloudVersion, int32_t cloudBuild,
                                const std::string& cloudPlatform)
{
    if (IsVersionOlder(installedVersion, installedBuild, cloudVersion, cloudBuild))
        return true;
    // Past this test both sides have the same version and build, and only then do the
    // architectures decide: the same version can still count as an update when IsThinPlatformMatch
    // accepts the cloud platform. An empty cloud version reads as 0 and is stopped here, so it
    // does not get that far.
    if (cloudVersion.empty() ||
        IsVersionOlder(cloudVersion, cloudBuild, installedVersion, installedBuild))
        return false;
    return Auth_SyncUtils::IsThinPlatformMatch(installedArchitectures, cloudPlatform);
}

std::shared_ptr<Auth_SrvDiskPlugin> Auth_Service::GetDiskPlugin(const std::string& id)
{
    const auto object = FindInstalled(*Sync().mDiskObjects, id);
    // Plug-ins and content share mDiskObjects, so the type is tested before the cast. Null stands
    // alike for an absent id, for content and for an object of another class.
    if (!object || Auth_SyncUtils::IsContentID(object->GetPluginType()))
        return nullptr;
    return std::dynamic_pointer_cast<Auth_SrvDiskPlugin>(object);
}

// An item that is not installed leaves flag as the caller set it, so the caller has to initialise
// it. An embedded plug-in sets it to false without a comparison of versions.
void Auth_Service::IsPluginUpdateAvailable(const std::string& id, const std::string& cloudVersion,
                                           int32_t cloudBuild, const std::string& cloudPlatform,
                                           bool& flag)
{
    const std::shared_ptr<Auth_SrvDiskPlugin> installed = GetDiskPlugin(id);
    if (!installed)
        return;
    if (installed->IsEmbeddedPlugin()) {
        flag = false;
        return;
    }
    flag = IsCloudNewer(installed->GetPluginVersion(), installed->GetPluginBuildNumber(),
                        installed->GetAlgoArchitectures(), cloudVersion, cloudBuild, cloudPlatform);
}

void Auth_Service::IsContentUpdateAvailable(const std::string& id, const std::string& cloudVersion,
                                            int32_t cloudBuild, bool& flag)
{
    const auto object = FindInstalled(*Sync().mDiskObjects, id);
    if (!object || !Auth_SyncUtils::IsContentID(object->GetPluginType()))
        return;
    const auto content = std::dynamic_pointer_cast<Auth_SrvDiskContent>(object);
    if (!content)
        return;
    // Content has no architecture test, so the same version and build is not an update here,
    // unlike in IsCloudNewer.
    flag = IsVersionOlder(content->GetPluginVersion(), content->GetPluginBuildNumber(),
                          cloudVersion, cloudBuild);
}

std::shared_ptr<Auth_SrvCloudPluginBase> Auth_Service::GetPlugin(const std::string& id)
{
    const Auth_CloudItemsMap& user = *Sync().mUserItems;
    // The user's item wins over the catalogue's. A system plug-in among the user's items is passed
    // over here but accepted from mAllItems below, so its id can still be found there. Null
    // entries are treated as absent.
    if (const auto found = user.find(id);
        found != user.end() && found->second &&
        !Auth_SyncUtils::IsContentID(found->second->GetPluginType()) &&
        !found->second->IsSystemPlugin())
        return found->second;
    const Auth_CloudItemsMap& all = *Sync().mAllItems;
    if (const auto found = all.find(id);
        found != all.end() && found->second &&
        !Auth_SyncUtils::IsContentID(found->second->GetPluginType()))
        return found->second;
    return nullptr;
}
