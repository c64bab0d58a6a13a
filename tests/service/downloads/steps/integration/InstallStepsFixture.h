#pragma once
// The install steps' fixture: the download manager in virtual time with a
// host whose in-use answers, manifests, format removals and newer-build
// answers the test sets; packages made by the real tar at test time, each
// served under its own address, so several downloads can run at once.

#include "service/downloads/Auth_DownloadMgr.h"

#include "../../../rooms/downloads/DownloadRoomFixture.h"
#include "foundation/ZovVar.h"
#include "platform/testing/ZovWorkspaceFake.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/served/Auth_SrvDiskPlugin.h"
#include "service/served/Auth_SrvVolumeFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace stepstest {

namespace fs = std::filesystem;
using namespace dltest;
using namespace Auth_DownloadSteps;

inline std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A host whose in-use answers, manifests and format removals the test sets.
class StepsHost : public FakeHost {
public:
    bool AskDeviceClientInUse(const std::vector<std::string>& ids,
                              const std::shared_ptr<Auth_SrvCloudPlugin>&,
                              InUseCompletion completion) override
    {
        mDeviceAsked.insert(mDeviceAsked.end(), ids.begin(), ids.end());
        if (!mDeviceClient)
            return false;
        completion(mDeviceAnswer);
        return true;
    }
    std::vector<std::string> GetVstPluginIDs(const std::shared_ptr<Auth_SrvCloudPlugin>&) override
    {
        return mVstIDs;
    }
    void AskMixerInUse(const std::vector<std::string>& names, InUseCompletion completion) override
    {
        mMixerAsked.insert(mMixerAsked.end(), names.begin(), names.end());
        completion(mMixerAnswer);
    }
    ZovJsonDocumentPtr ReadContentManifest(const std::string&) override { return mStoredManifest; }
    void WriteContentManifest(const std::string& id, const ZovJsonDocumentPtr& manifest,
                              std::function<void(const char*)> completion) override
    {
        mWrittenManifests[id] = ZovVar::ToJSONString(*manifest);
        completion(mManifestError);
    }
    void SendRescanPlugins(const std::vector<std::string>& ids,
                           const std::vector<std::string>& paths, const std::string&) override
    {
        mRescans.push_back(ids);
        mRescanPaths.push_back(paths);
    }
    // Newer when the cloud's version text sorts after the installed one.
    bool IsCloudNewer(const std::string& installedVersion, int32_t, const std::vector<std::string>&,
                      const std::string& cloudVersion, int32_t, const std::string&) override
    {
        mNewerAsked.emplace_back(installedVersion, cloudVersion);
        return cloudVersion > installedVersion;
    }
    void RescanDiskComponent(const std::string& id) override { mRescannedComponents.push_back(id); }
    void SetDownloadAvailable(const std::string& id, bool available) override
    {
        mDownloadAvailable.emplace_back(id, available);
    }
    std::shared_ptr<Auth_SrvVolumeFolder> GetVolumesFolder() const override { return mVolumes; }
    void UninstallFormats(const std::string&, const std::vector<Zov::ESDKType>& formats,
                          FormatsCompletion completion) override
    {
        mRemovedFormats.push_back(formats);
        completion(mUninstallError, nullptr);
    }

    bool mDeviceClient = true;
    std::optional<std::string> mDeviceAnswer;
    std::optional<std::string> mMixerAnswer;
    std::vector<std::string> mVstIDs;
    std::vector<std::string> mDeviceAsked;
    std::vector<std::string> mMixerAsked;
    ZovJsonDocumentPtr mStoredManifest;
    const char* mManifestError = nullptr;
    std::map<std::string, std::string> mWrittenManifests;
    std::vector<std::vector<std::string>> mRescans;
    std::vector<std::vector<std::string>> mRescanPaths;
    std::vector<std::pair<std::string, std::string>> mNewerAsked;
    std::vector<std::pair<std::string, bool>> mDownloadAvailable;
    std::vector<std::string> mRescannedComponents;
    std::shared_ptr<Auth_SrvVolumeFolder> mVolumes;
    std::vector<std::vector<Zov::ESDKType>> mRemovedFormats;
    const char* mUninstallError = nullptr;
};

class InstallStepsTest : public DownloadRoomFixture {
protected:
    InstallStepsTest() : DownloadRoomFixture(Time::eManual) {}

    void SetUp() override
    {
        DownloadRoomFixture::SetUp();
        mManager = std::make_shared<Auth_DownloadMgr>(*mContext, mSteps);
        mWork = mHome.Path() / "work";
        ZovWorkspace::SetShared(mWorkspace);
        fs::create_directories(mWork);
    }
    void TearDown() override
    {
        mManager.reset();
        mSteps.mVolumes.reset();
        mSteps.mCatalogue.clear();
        mSteps.mInstalled.clear();
        ZovWorkspace::SetShared(nullptr);
        DownloadRoomFixture::TearDown();
    }

    // A tar of a native bundle with its install script, which copies the
    // bundle under the destination root.
    fs::path MakeNativeTar(const std::string& name, const std::string& payload)
    {
        const fs::path tree = mWork / ("tree-" + name);
        fs::create_directories(tree / "Foo.vst3");
        std::ofstream(tree / "Foo.vst3" / "payload.bin") << payload;
        // The manifest the disk scan reads as installed.
        const fs::path resources = tree / "algo.bundle" / "Contents" / "Resources";
        fs::create_directories(resources);
        std::ofstream(resources / "manifest.json") << R"({"name": "foo", "version": "1.0.0"})";
        std::ofstream(tree / "install.json") << R"({"package": {"name": "foo", "version": "1.0.0"},
                  "steps": [{"type": "copy", "from": "Foo.vst3", "to": "${DEST_ROOT}/Foo.vst3"},
                            {"type": "copy", "from": "algo.bundle",
                             "to": "${DEST_ROOT}/algo.bundle"}]})";
        const fs::path tar = mWork / (name + ".tar");
        const std::string command = "tar -cf '" + tar.string() + "' -C '" + tree.string() +
                                    "' install.json Foo.vst3 algo.bundle";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return tar;
    }

    // A served plug-in of that type whose one component is the file.
    std::shared_ptr<Auth_SrvCloudPlugin> Serve(const std::string& id, const std::string& type,
                                               const fs::path& file, const std::string& name)
    {
        const std::string url = "https://files.test/" + id + "/" + name;
        auto plugin = MakePlugin(mSteps, id, {{name, fs::file_size(file), url}}, {});
        plugin->SetPluginType(type);
        mFiles[id] = file;
        mByURL[url] = file;
        return plugin;
    }

    // Answers each open request with the served file's bytes of its range.
    // Answers each open request with the bytes of its range of the file
    // served under its address (else of `file`).
    void AnswerOpen(const fs::path& file)
    {
        for (auto* request : mHTTP.Open()) {
            request->answered = true;
            const auto& o = *request->options;
            const auto served = mByURL.find(request->url);
            const std::string bytes = ReadText(served == mByURL.end() ? file : served->second);
            const size_t start = o.mRangeStart >= 0 ? static_cast<size_t>(o.mRangeStart) : 0;
            const size_t end =
                o.mRangeStart >= 0 ? static_cast<size_t>(o.mRangeEnd) + 1 : bytes.size();
            ScriptedHTTP::WriteBody(o, bytes.substr(start, end - start));
            request->done(o.mRangeStart >= 0 ? 206 : 200, "", nullptr);
        }
    }
    // Answers and steps the install on until the item left the queue; each
    // turn is shown to `watch`.
    void RunDownload(const std::string& id, const std::function<void()>& watch = {})
    {
        const fs::path file = mFiles[id];
        ASSERT_TRUE(RunMainUntil([&] {
            AdvanceBy(std::chrono::milliseconds(1));
            if (watch)
                watch();
            AnswerOpen(file);
            return !mManager->FindQueuedPlugin(id);
        }));
        Settle();
    }

    // The entries left in the temporary folders downloads and installs use.
    static std::vector<fs::path> TempFoldersLeft()
    {
        std::vector<fs::path> left;
        for (const fs::path& root :
             {ZovFileUtils::GetAppTempFolder(false), ZovFileUtils::GetSharedAppTempFolder(false)}) {
            std::error_code error;
            for (fs::directory_iterator it(root, error), end; !error && it != end;
                 it.increment(error))
                left.push_back(it->path());
        }
        return left;
    }

    const char* Start(const std::string& id)
    {
        auto request = Request(id);
        return mManager->DownloadPlugin(request);
    }

    StepsHost mSteps;
    std::shared_ptr<ZovWorkspaceFake> mWorkspace = std::make_shared<ZovWorkspaceFake>();
    fs::path mWork;
    std::map<std::string, fs::path> mFiles;
    std::map<std::string, fs::path> mByURL;
};

// An installed plug-in whose verification reports the state it is given.
class VerifyingDiskPlugin : public Auth_SrvDiskPlugin {
public:
    // Held while mHold, for the test to answer.
    void Verify(VerifyCompletion completion) override
    {
        if (mHold)
            mHeld = std::move(completion);
        else
            completion(mResult);
    }
    VerifyState mResult = passed;
    bool mHold = false;
    VerifyCompletion mHeld;

protected:
    explicit VerifyingDiskPlugin(std::string id) : Auth_SrvDiskPlugin(std::move(id)) {}
};

} // namespace stepstest
