#pragma once
// The download manager alone in virtual time: a host of served objects the
// test makes, an HTTP client whose requests the test answers, a small system
// volume and a temporary home. Requests are answered on the test's thread;
// the manager posts every answer to the main context, as it does for the
// real client's thread.

#include "service/rooms/downloads/DownloadHostFake.h"

#include "platform/testing/ZovVolumeSourceFake.h"
#include "service/core/Auth_FileIO.h"
#include "service/core/Auth_ServiceContext.h"
#include "service/downloads/Auth_DownloadMgr.h"
#include "service/served/Auth_SrvCloudPlugin.h"
#include "service/served/Auth_SrvDiskPlugin.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_Root.h"

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace dltest {

// In virtual time by default; the runs against real peers take real time.
class DownloadRoomFixture : public zovtest::MainLoopFixture {
protected:
    explicit DownloadRoomFixture(Time time = Time::eManual) : MainLoopFixture(time) {}

    void SetUp() override
    {
        zovtest::MainLoopFixture::SetUp();
        mDispatch->CreateContext(1, 1); // ZovContextLowP: the joins
        ZovVolumeSourceFake::Volume system;
        system.mMountPath = "/";
        ZovVolumeDescription description;
        description.mName = "System";
        description.mPath = "/";
        description.mUUID = "system-uuid";
        description.mMediaSize = 1ull << 40;
        system.mDescription = description;
        system.mAvailable = 1ull << 39;
        system.mFileSystem = ZovVolumeFileSystemInfo{"ext4", true};
        mVolumes->SetVolumes({system});
        ZovVolumeSource::Set(mVolumes);
        Auth_ServiceContext context{*mDispatch, mKeys, mRoot, FixtureClock()};
        context.httpClient = HTTPClient();
        mContext = std::make_unique<Auth_ServiceContext>(context);
        mManager = std::make_shared<Auth_DownloadMgr>(*mContext, mHost);
        // Retries follow at once unless a test looks at their back-off; the
        // files of components of gibibytes that are never written stay sparse.
        mManager->SetTransferLimits({std::chrono::milliseconds(0), 1024, 60, false});
        mManager->SetInstallStep([this](uint32_t step, const Auth_PluginPtr& item,
                                        std::function<void(const char*)> done) {
            mInstallSteps.emplace_back(item->mID, step);
            if (mHoldInstall)
                mHeldInstall[item->mID] = std::move(done);
            else
                done(nullptr);
        });
    }
    void TearDown() override
    {
        mManager.reset();
        mHost.mCatalogue.clear();
        ZovVolumeSource::Set(nullptr);
        zovtest::MainLoopFixture::TearDown();
    }

    // The client the manager's context hands out.
    virtual IHTTP_Client* HTTPClient() { return &mHTTP; }

    std::shared_ptr<Auth_SrvCloudPlugin> AddPlugin(const std::string& id,
                                                   const std::vector<Record>& records,
                                                   const std::set<std::string>& dependencies = {})
    {
        return MakePlugin(mHost, id, records, dependencies);
    }

    // A request whose completion appends its error ("" for none) to mDone.
    DownloadPluginProps Request(const std::string& id)
    {
        DownloadPluginProps request;
        request.pluginID = id;
        request.onComplete = [this, id](const char* error) {
            mDone.emplace_back(id, error ? error : "");
        };
        return request;
    }

    // Removals of real folders run on the low-priority context: their
    // completions are given a moment of real time to come back.
    void Settle()
    {
        AdvanceBy(std::chrono::milliseconds(1));
        // Tree removals run on the low-priority context one after another
        // and post their completions in order: one more behind them is
        // answered once theirs have run, also under a loaded machine. Twice,
        // for removals those completions asked.
        for (int round = 0; round < 2; ++round) {
            bool flushed = false;
            Auth_FileIO::RemoveTreeAsync((mHome.Path() / "no-such-tree").string(),
                                         [&flushed](int) { flushed = true; });
            EXPECT_TRUE(RunMainUntil([&] { return flushed; }));
            AdvanceBy(std::chrono::milliseconds(0));
        }
    }

    // Answers every open request with the exact bytes, until none is open.
    void AnswerAll(uint64_t resourceSize) { AnswerMatching(resourceSize, ""); }

    // The same for the open requests whose URL holds urlPart only, so an item
    // that starts meanwhile is not answered too.
    void AnswerMatching(uint64_t resourceSize, const std::string& urlPart)
    {
        for (int round = 0; round < 100; ++round) {
            Settle();
            bool answered = false;
            for (auto* request : mHTTP.Open()) {
                if (request->url.find(urlPart) == std::string::npos)
                    continue;
                ScriptedHTTP::AnswerWhole(*request, resourceSize);
                answered = true;
            }
            if (!answered)
                break;
        }
        Settle();
    }

    // Lets the join on the background pool end and its result run.
    void WaitForStep(const Auth_PluginPtr& item, uint32_t step)
    {
        ASSERT_TRUE(RunMainUntil([&] {
            AdvanceBy(std::chrono::milliseconds(0));
            return item->mStep == step || item->mStep == Auth_DownloadSteps::eHandleError;
        }));
    }

    void WaitGone(const std::string& id)
    {
        ASSERT_TRUE(RunMainUntil([&] {
            AdvanceBy(std::chrono::milliseconds(0));
            return !mManager->FindQueuedPlugin(id);
        }));
    }

    Auth_PluginPtr Queued(const std::string& id) { return mManager->FindQueuedPlugin(id); }

    std::vector<std::string> ActiveIDs() const
    {
        std::vector<std::string> ids;
        for (const auto& item : mManager->GetActivePlugins())
            ids.push_back(item->mID);
        return ids;
    }

    zovtest::TempHome mHome;
    NoKeys mKeys;
    ZovSrv_Root mRoot{false, false, false};
    std::shared_ptr<ZovVolumeSourceFake> mVolumes = std::make_shared<ZovVolumeSourceFake>();
    ScriptedHTTP mHTTP;
    FakeHost mHost;
    std::unique_ptr<Auth_ServiceContext> mContext;
    std::shared_ptr<Auth_DownloadMgr> mManager;
    std::vector<std::pair<std::string, uint32_t>> mInstallSteps;
    bool mHoldInstall = false;
    // The held install steps by item id.
    std::map<std::string, std::function<void(const char*)>> mHeldInstall;
    std::vector<std::pair<std::string, std::string>> mDone;
};

} // namespace dltest
