// The formats a queued plug-in installs: the request's, or, when it names
// none and is no archive download, the user's enabled formats; an installed
// plug-in that lacks an enabled format is downloaded again although the
// catalogue offers no newer version.

#include "DownloadRoomFixture.h"

#include "service/served/Auth_SrvDiskPlugin.h"
#include "service/served/PluginFormatPrefs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace dltest;

namespace {

using Formats = std::vector<Zov::ESDKType>;
constexpr Zov::ESDKType kVst = Zov::eSDKType_VST;
constexpr Zov::ESDKType kVst3 = Zov::eSDKType_VST3;
constexpr Zov::ESDKType kAu = Zov::eSDKType_AU;
constexpr Zov::ESDKType kAax = Zov::eSDKType_AAX;

class DownloadFormatsTest : public DownloadRoomFixture {
protected:
    // The enabled formats are set through static calls and cached beyond one test, so without this
    // they would carry over into the next.
    void TearDown() override
    {
        PluginFormatPrefs::ForgetCacheForTesting();
        DownloadRoomFixture::TearDown();
    }
    // Registers an installed copy with the host under the catalogue plug-in's id. The copy is
    // returned so that a test can adjust it further.
    std::shared_ptr<Auth_SrvDiskPlugin> Install(const std::string& id, const Formats& formats)
    {
        auto installed = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>(id);
        installed->SetPluginType("kelto2");
        installed->SetSdkFormats(formats);
        mHost.mInstalled[id] = installed;
        return installed;
    }
};

TEST_F(DownloadFormatsTest, ARequestWithoutFormatsTakesTheEnabledOnes)
{
    struct Case {
        const char* name;
        Formats enabled;
        Formats requested;
        bool archive;
        Formats installs;
    };
    // An empty result means no restriction, which is why enabling all four formats gives an empty
    // list. Enabling none therefore needs the kNoFormat marker, or it would read as "install
    // everything". The first case also shows that the order in which formats were enabled is not
    // kept.
    const Case cases[] = {
        {"enabled_decide", {kAu, kVst3}, {}, false, {kVst3, kAu}},
        {"every_format_enabled", {kVst, kVst3, kAu, kAax}, {}, false, {}},
        {"none_enabled", {}, {}, false, {PluginFormatPrefs::kNoFormat}},
        {"the_request_decides", {kAu}, {kAax}, false, {kAax}},
        {"an_archive_takes_none", {kAu}, {}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PluginFormatPrefs::SetEnabledFormats(c.enabled);
        // An id of its own for each case, so items queued by earlier cases do not get in the way.
        const std::string id = std::string("p-") + c.name;
        AddPlugin(id, {{"c.zip", 10}});
        DownloadPluginProps request = Request(id);
        request.sdkTypes = c.requested;
        if (c.archive)
            request.archivePath = (mHome.Path() / "archive").string();
        ASSERT_EQ(mManager->DownloadPlugin(request), nullptr);
        const auto queued = Queued(id);
        ASSERT_NE(queued, nullptr);
        EXPECT_EQ(queued->mSDKTypes, c.installs);
        // The request's own list is kept unchanged beside the resolved one, so it stays visible
        // whether the formats were asked for or came from the preferences.
        EXPECT_EQ(queued->mRequestedSDKTypes, c.requested);
    }
}

// "complete" has both enabled formats, "lacking" misses AAX, and "dev" lists none but is marked as
// not supporting formats, so it does not count as lacking them.
TEST_F(DownloadFormatsTest, AnInstalledPluginMissingAnEnabledFormatIsDownloadedAgain)
{
    PluginFormatPrefs::SetEnabledFormats({kAax, kVst3});
    for (const char* id : {"complete", "lacking", "dev"}) {
        const auto plugin = AddPlugin(id, {{"c.zip", 10}});
        plugin->SetPluginType("kelto2"); // a type with format wrappers
        // With no newer version on offer, a missing format is the one remaining reason to
        // download.
        plugin->SetDownloadAvailable(false);
    }
    Install("complete", {kAax, kVst3});
    Install("lacking", {kVst3});
    Install("dev", {})->SetSdkFormatsSupported(false);

    for (const char* id : {"complete", "lacking", "dev"})
        ASSERT_EQ(mManager->DownloadPlugin(Request(id)), nullptr) << id;
    EXPECT_EQ(Queued("complete"), nullptr);
    EXPECT_EQ(Queued("dev"), nullptr);
    ASSERT_NE(Queued("lacking"), nullptr);
    // The new download covers both enabled formats, not just the missing AAX.
    EXPECT_EQ(Queued("lacking")->mSDKTypes, (Formats{kAax, kVst3}));
    // The two that need nothing end at once as successes, without entering the queue.
    EXPECT_EQ(mDone, (decltype(mDone){{"complete", ""}, {"dev", ""}}));
}

TEST_F(DownloadFormatsTest, ACollectionQueuesTheMembersThatWantAnInstall)
{
    PluginFormatPrefs::SetEnabledFormats({kAax, kVst3});
    struct Member {
        const char* id;
        Zov::EInstallState state;
        bool downloadAvailable;
        std::optional<Formats> installed; // the installed copy's formats
        bool queued;
    };
    // An offered download is enough in the Install and None states. A complete member is queued
    // when its installed copy misses an enabled format: {VST3} does, {AAX, VST3} does not. Without
    // an installed copy there is nothing to compare, and a member already being verified is left
    // alone.
    const Member members[] = {
        {"m-install", Zov::eInstallState_Install, true, std::nullopt, true},
        {"m-none-available", Zov::eInstallState_None, true, std::nullopt, true},
        {"m-none-unavailable", Zov::eInstallState_None, false, std::nullopt, false},
        {"m-complete-lacking", Zov::eInstallState_Complete, false, Formats{kVst3}, true},
        {"m-complete-whole", Zov::eInstallState_Complete, false, Formats{kAax, kVst3}, false},
        {"m-complete-not-installed", Zov::eInstallState_Complete, false, std::nullopt, false},
        {"m-verifying", Zov::eInstallState_Verifying, true, std::nullopt, false},
    };
    AddPlugin("bundle", {});
    std::vector<std::string> expected;
    for (const Member& m : members) {
        const auto plugin = AddPlugin(m.id, {{"c.zip", 10}});
        plugin->SetPluginType("kelto2");
        plugin->SetCollectionMaster("bundle", nullptr);
        plugin->SetPluginState(m.state);
        plugin->SetDownloadAvailable(m.downloadAvailable);
        if (m.installed)
            Install(m.id, *m.installed);
        if (m.queued)
            expected.push_back(m.id);
        // Asks the rule directly for each member; the download of the collection below must then
        // arrive at the same choice.
        EXPECT_EQ(mManager->ShouldQueueCollectionMember(plugin.get()), m.queued) << m.id;
    }
    EXPECT_FALSE(mManager->ShouldQueueCollectionMember(nullptr));
    ASSERT_EQ(mManager->DownloadPlugin(Request("bundle")), nullptr);
    std::vector<std::string> queued;
    for (const auto& item : mManager->GetQueue())
        queued.push_back(item->GetID());
    // The queue is expected in id order, while the table is in order of state. The collection's
    // own id is not expected in it.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(queued, expected);
}

} // namespace
