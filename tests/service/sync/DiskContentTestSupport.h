#pragma once
// What the installed-content tests share: a content folder in a temporary
// directory with one folder per package, whose manifest names a root path
// made beside it, and the service built on a served tree whose disk-pass
// seam records instead of scanning.

#include "app/AuthApp_ServiceRooms.h"
#include "platform/testing/ZovVolumeSourceFake.h"
#include "service/core/Auth_Service.h"
#include "service/core/ServedTreeTestSupport.h"
#include "service/sync/Auth_DiskContent.h"
#include "service/sync/Auth_SyncPasses.h"

#include "support/TempHome.h"
#include "tree/ZovSrv_Root.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace contenttest {

namespace fs = std::filesystem;

inline void WriteFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The tree's own start-up pass is not what these tests look at.
class QuietPasses : public Auth_SyncPasses {
public:
    void SyncCloudPlugins(const CloudPluginSyncStatePtr&) override {}
    void SyncCloudApps(const CloudAppSyncStatePtr&) override {}
    void SyncDiskPlugins(Auth_DiskPassHost&, const std::string&) override {}
    bool IsAggressiveUpdateNeeded(Auth_DiskPassHost&) override { return false; }
};

// A content folder under a temporary home and the service on a tree.
class ContentWorld {
public:
    ContentWorld(ZovDispatch& dispatch, const std::shared_ptr<ZovSrv_Root>& root) : mRoot(root)
    {
        mVolumes->SetVolumes({servedtest::Volume("/", "System", "ROOT-UUID")});
        ZovVolumeSource::Set(mVolumes);
        Auth_ServiceContext context{dispatch, mKeys, *mRoot, ZovClock::Process()};
        context.isSignedIn = [] { return false; };
        mService = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
        mService->SetSyncPasses(std::make_shared<QuietPasses>());
        mService->SetRoot(mRoot, false);
    }
    ~ContentWorld()
    {
        mService.reset();
        mRoot->RemoveAllChildren();
        ZovVolumeSource::Set(nullptr);
    }
    ContentWorld(const ContentWorld&) = delete;
    ContentWorld& operator=(const ContentWorld&) = delete;

    fs::path ContentFolder() const { return mHome.Path() / "content"; }
    // The package's data folder (made) and its manifest, whose members are
    // the JSON text members (without braces) followed by the root path.
    fs::path AddPackage(const std::string& id, const std::string& members)
    {
        const fs::path data = mHome.Path() / "data" / id;
        fs::create_directories(data);
        WriteManifest(id, members + (members.empty() ? "" : ", ") + R"("root_path": ")" +
                              data.string() + "\"");
        return data;
    }
    void WriteManifest(const std::string& id, const std::string& members)
    {
        WriteFile(ContentFolder() / id / "manifest.json", "{" + members + "}");
    }
    void Scan(const std::string& context = "by hand")
    {
        mContents.clear();
        Auth_DiskContent::ScanContentFolder(*mService, ContentFolder(), context, mContents);
    }

    zovtest::TempHome mHome;
    servedtest::EmptyFeatureKeyStore mKeys;
    std::shared_ptr<ZovVolumeSourceFake> mVolumes = std::make_shared<ZovVolumeSourceFake>();
    std::shared_ptr<ZovSrv_Root> mRoot;
    std::shared_ptr<Auth_Service> mService;
    DiskContentMap mContents;
};

} // namespace contenttest
