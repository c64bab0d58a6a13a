/*
 * Builds a service for each test on a fake volume, virtual time and scan folders below a temporary
 * home, and takes it apart afterwards. SetUp sets the folders and installs the disk pass before
 * the service gets its tree. TearDown ends the service first and then resets the process-wide
 * settings, so nothing carries over into the next test. A test lays out bundles with Component and
 * WriteFile, starts the scan with Pass, and reads the outcome by id from the service's map through
 * Installed or from the served tree through InFolder.
 */
#pragma once
// A service whose installed-plug-ins requests run the installed-software
// pass, with its served tree under a temporary home and prefix (both VST
// folder variables pointing inside), and helpers that lay out installed
// bundles there.

#include "app/AuthApp_ServiceRooms.h"
#include "foundation/ZovProcessMode.h"
#include "foundation/ZovVar.h"
#include "platform/testing/ZovVolumeSourceFake.h"
#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "service/core/Auth_Root.h"
#include "service/core/Auth_Service.h"
#include "service/served/Auth_SrvDiskFolder.h"
#include "service/served/Auth_SrvDiskPlugin.h"
#include "service/sync/Auth_CatalogueJson.h"
#include "service/sync/Auth_DiskContent.h"
#include "service/sync/Auth_DiskScan.h"
#include "service/sync/Auth_Vst3Match.h"
#include "support/FeatureKeyValues.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/ScopedEnv.h"
#include "support/SyncRequestRecorder.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace disktest {

namespace fs = std::filesystem;

// Makes the parent folders first and replaces a file that is already there. The stream is a
// temporary, so the file is closed when the statement ends and a scan started next sees all of it.
inline void WriteFile(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The first 20 bytes of a little-endian 64-bit ELF file for the machine.
inline std::string ElfHeader(uint16_t machine)
{
    std::string head(20, '\0');
    head[0] = 0x7f;
    head[1] = 'E';
    head[2] = 'L';
    head[3] = 'F';
    head[4] = 2;
    head[5] = 1;
    // The machine number fills bytes 18 and 19, low byte first: 0x3E is stored as 0x3E, 0x00. The
    // header can end there because the architecture is read from these fields.
    head[18] = static_cast<char>(machine & 0xff);
    head[19] = static_cast<char>(machine >> 8);
    return head;
}

// The two texts are inserted without escaping, so they must not contain "&" or "<".
inline std::string InfoPlist(const std::string& executable, const std::string& shortVersion)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleExecutable</key>\n\t<string>" +
           executable + "</string>\n\t<key>CFBundleShortVersionString</key>\n\t<string>" +
           shortVersion + "</string>\n</dict>\n</plist>\n";
}

// Answers each lookup with "not found" and never calls the visitor.
class NoKeys : public ZovFeatureKeyStore {
public:
    bool FindValue(const std::string&, Predicate, const Visitor&) const override { return false; }
};

class DiskScanFixture : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        // The base goes first, because the context below uses its dispatcher and its clock.
        zovtest::VirtualTimeFixture::SetUp();
        Zov::SetRunningUnderUnitTest(true);
        ZovVolumeSourceFake::Volume volume;
        volume.mMountPath = "/";
        ZovVolumeDescription description;
        description.mName = "System";
        description.mPath = "/";
        description.mUUID = "ROOT-UUID";
        description.mMediaSize = 1000;
        volume.mDescription = description;
        volume.mAvailable = 400;
        volume.mFileSystem = ZovVolumeFileSystemInfo{"ext4", true};
        mVolumes->SetVolumes({volume});
        ZovVolumeSource::Set(mVolumes);
        // The members that set the two VST folder variables are built before SetUp runs, so the
        // variables are in place when the folders are collected. Only the Manifest folder is then
        // set by hand.
        mFolders = Auth_ServiceUtils::ScanFolders::FromSystem();
        mFolders.mManifest = Company() / "Manifest";
        Auth_ServiceUtils::SetScanFoldersForTesting(mFolders);
        Auth_ServiceContext context{*mDispatch, mKeys, *mRoot, FixtureClock()};
        context.syncRequestObserver = &mSyncRequests;
        context.isSignedIn = [] { return false; };
        context.startUp = false;
        mService = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
        Auth_ServiceUtils::InstallDiskPass(*mService);
        mService->SetRoot(mRoot, false);
        // Drops what the set-up itself logged, so that the tests can count lines from zero.
        mLog.Clear();
    }
    void TearDown() override
    {
        // The pointer is still null if SetUp stopped early. Otherwise the service is shut down and
        // released before the tree it works on is emptied.
        if (mService)
            mService->Shutdown();
        mService.reset();
        mRoot->RemoveAllChildren();
        Auth_ServiceUtils::SetScanFoldersForTesting(std::nullopt);
        ZovVolumeSource::Set(nullptr);
        Auth_Service::SetCliMode(false);
        Zov::SetRunningUnderUnitTest(false);
        zovtest::VirtualTimeFixture::TearDown();
    }

    fs::path Prefix() const { return mHome.Path() / "system"; }
    fs::path Company() const { return Prefix() / "share" / "Zovra"; }
    fs::path PlugIns() const { return Company() / "Plug-Ins"; }

    // An installed component "<id>.orlencomponent" with its manifest, an
    // x86_64 executable and, when dataBytes > 0, a data folder.
    fs::path Component(const std::string& id, const std::string& manifest,
                       const fs::path& folder = {}, size_t dataBytes = 0)
    {
        // Passing another folder lets a test install the same id twice, which is how the order of
        // the sources is checked.
        const fs::path bundle = (folder.empty() ? PlugIns() : folder) / (id + ".orlencomponent");
        WriteFile(bundle / "algo.bundle/Contents/Info.plist", InfoPlist("x", "1.0"));
        // The file name "x" has to match the executable named in the Info.plist above.
        WriteFile(bundle / "algo.bundle/Contents/MacOS/x", ElfHeader(0x3E));
        // The text is written unchecked, so a test can also pass broken JSON.
        WriteFile(bundle / "algo.bundle/Contents/Resources/manifest.json", manifest);
        if (dataBytes > 0)
            WriteFile(bundle / "data/blob", std::string(dataBytes, 'd'));
        return bundle;
    }

    // Gives null for an unknown id and also for an object that is not an installed plug-in. Tests
    // assert the result before using it where a missing plug-in is a likely failure.
    std::shared_ptr<Auth_SrvDiskPlugin> Installed(const std::string& id)
    {
        const auto& objects = *mService->GetDiskObjects();
        const auto found = objects.find(id);
        return found == objects.end()
                   ? nullptr
                   : std::dynamic_pointer_cast<Auth_SrvDiskPlugin>(found->second);
    }
    ZovSrv_Object* InFolder(const std::string& id)
    {
        return mService->GetDiskPluginsFolder()->FindChild(id);
    }
    // The context reaches the pass's log lines and the recorded sync request, so a test can tell
    // its passes apart.
    void Pass(const std::string& context = "test") { mService->SyncDiskPlugins(context); }

    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    zovtest::TempHome mHome;
    // Prefix() reads mHome, so this member and the next must stay declared after it.
    zovtest::ScopedEnv mVst{"ZOV_PLUGINS_VST_DIR_FOR_SYSTEM", (Prefix() / "lib/vst").string()};
    zovtest::ScopedEnv mVst3{"ZOV_PLUGINS_VST3_DIR_FOR_SYSTEM", (Prefix() / "lib/vst3").string()};
    NoKeys mKeys;
    // The applications folders' monitors stay off: the scans are driven here.
    zovtest::ScopedKeyValue<ZovFeatureKey_Bool, bool> mNoMonitors{ConfigKey_11566247071846103090,
                                                                  true};
    std::shared_ptr<ZovVolumeSourceFake> mVolumes = std::make_shared<ZovVolumeSourceFake>();
    std::shared_ptr<Auth_Root> mRoot = std::make_shared<Auth_Root>();
    Auth_ServiceUtils::ScanFolders mFolders;
    // The service's context holds a pointer to this recorder, so it is declared before the service
    // and destroyed after it.
    zovtest::SyncRequestRecorder mSyncRequests;
    std::shared_ptr<Auth_Service> mService;
};

} // namespace disktest
