// The plug-ins folder's "plugin_formats": what a set stores in
// "plugin_format_prefs.json", which installed plug-ins lose formats (in one
// removal request per list of unwanted formats, queued plug-ins spared) and
// which are queued again for formats turned on, the string form, the
// refusals, and command-line mode.

#include "service/served/Auth_SrvPluginFolder.h"
#include "service/core/Auth_Service.h"
#include "service/served/Auth_SrvDiskPlugin.h"
#include "service/served/PluginFormatPrefs.h"

#include "ServedTreeTestSupport.h"
#include "foundation/ZovVar.h"
#include "support/HasErrorKey.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

using servedtest::Read;

namespace {

using Formats = std::vector<Zov::ESDKType>;
constexpr Zov::ESDKType kVst = Zov::eSDKType_VST;
constexpr Zov::ESDKType kVst3 = Zov::eSDKType_VST3;
constexpr Zov::ESDKType kAu = Zov::eSDKType_AU;
constexpr Zov::ESDKType kAax = Zov::eSDKType_AAX;

// The service's side, recorded.
class RecordingLink final : public Auth_PluginFormatsLink {
public:
    // Goes through the map, so the plug-ins come in order of id whatever order they were installed
    // in. The expected id lists below count on that order.
    std::vector<std::shared_ptr<Auth_SrvDiskPlugin>> GetInstalledPlugins() override
    {
        std::vector<std::shared_ptr<Auth_SrvDiskPlugin>> plugins;
        for (const auto& [id, plugin] : mInstalled)
            plugins.push_back(plugin);
        return plugins;
    }
    bool IsPluginQueued(const std::string& id) override { return mQueued.count(id) != 0; }
    bool HasCatalogPlugin(const std::string& id) override { return mCatalog.count(id) != 0; }
    // Records the request and runs the completion before returning, so whatever the folder does
    // with the error has already happened when a Set call returns.
    void UninstallFormatsForPlugins(const std::vector<std::string>& ids, const Formats& formats,
                                    FormatsCompletion completion) override
    {
        mRemovals.push_back({ids, formats});
        completion(mRemovalError);
    }
    void SavePlugins(const std::vector<std::string>& ids) override { mSaved.push_back(ids); }

    struct Removal {
        std::vector<std::string> ids;
        Formats formats;
        // Member-wise equality lets a test compare the whole list of requests at once, including
        // the order of ids and formats within each.
        bool operator==(const Removal&) const = default;
    };
    std::map<std::string, std::shared_ptr<Auth_SrvDiskPlugin>> mInstalled;
    std::set<std::string> mQueued;
    std::set<std::string> mCatalog;
    std::vector<Removal> mRemovals;
    std::vector<std::vector<std::string>> mSaved;
    // Handed to each completion as it stands. It is null unless a test puts an error key here to
    // play a failed removal.
    const char* mRemovalError = nullptr;
};

// The ids of the objects that published "missing_sdk_formats".
class MissingFormatsLog : public ZovSrv_PropertyListener {
public:
    void PropertyChangedNotification(ZovSrv_Object* object, const std::string& /*path*/,
                                     const Ntwk_PathComponents& /*components*/,
                                     const std::string& name, ZovSrv_Visibility /*visibility*/,
                                     const ZovJsonDocumentPtr& /*value*/) override
    {
        // The listener is registered for all properties, so other notices, such as those for a
        // changed type, have to be dropped here.
        if (name == "missing_sdk_formats")
            mIds.push_back(object->GetName());
    }
    std::vector<std::string> mIds;
};

// Joins a folder under test to a recording link and a temporary home. Tests install plug-ins, call
// Set, then look at three results: what the link recorded, which plug-ins published, and what the
// preferences file holds.
class PluginFolderTest : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        zovtest::VirtualTimeFixture::SetUp();
        // The enabled formats are cached beyond one fixture, so a list left by an earlier test
        // would otherwise hide this home's missing file.
        PluginFormatPrefs::ForgetCacheForTesting();
        mFolder = std::make_shared<Auth_SrvPluginFolder>("plugins", mLink);
    }
    void TearDown() override
    {
        // mPublished is the last member and so is destroyed first, while mLink still holds the
        // plug-ins. Detaching here keeps them from holding a pointer to a dead listener.
        for (const auto& [id, plugin] : mLink->mInstalled)
            plugin->RemovePropertyListener(ZovSrv_Object::kAllProperties, &mPublished);
        // The mode is static and would carry over into later tests after the command-line test.
        Auth_Service::SetCliMode(false);
        PluginFormatPrefs::ForgetCacheForTesting();
        zovtest::VirtualTimeFixture::TearDown();
    }

    // An installed plug-in of the DSP platform's type (every format applies)
    // with these formats.
    std::shared_ptr<Auth_SrvDiskPlugin> Install(const std::string& id, const Formats& formats)
    {
        auto plugin = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>(id, {});
        plugin->SetPluginType("kelto2");
        plugin->SetSdkFormats(formats);
        // The listener is added after the type and the formats are set, so notices from this
        // preparation are not logged as results of a Set.
        plugin->AddPropertyListener(ZovSrv_Object::kAllProperties, &mPublished);
        mLink->mInstalled[id] = plugin;
        return plugin;
    }

    // Sends JSON text through the same property setter a client's request would reach, and returns
    // its result: an error key, or what IsSuccess accepts.
    const char* Set(const std::string& json)
    {
        const ZovJsonDocumentPtr value = ZovVar::ParseJSONShared(json);
        EXPECT_TRUE(value) << json;
        return mFolder->SetPropertyValue("plugin_formats", *value);
    }

    static std::string FileText()
    {
        std::ifstream in(PluginFormatPrefs::GetPrefsFilePath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Info};
    std::shared_ptr<RecordingLink> mLink = std::make_shared<RecordingLink>();
    std::shared_ptr<Auth_SrvPluginFolder> mFolder;
    MissingFormatsLog mPublished;
};

TEST_F(PluginFolderTest, ReadsTheEnabledFormatsAndListsTheProperty)
{
    // With no preferences file in the new home all four formats are enabled, in this fixed order.
    EXPECT_EQ(Read(*mFolder, "plugin_formats"), R"(["aax","vst3","au","vst"])");
    std::vector<std::string> names;
    mFolder->GetPropertyNames(names);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "plugin_formats");
    EXPECT_FALSE(mFolder->IsPropertyReadOnly("plugin_formats"));
}

TEST_F(PluginFolderTest, TheSameOrderChangesNothingAnotherOrderPublishesButRemovesNothing)
{
    Install("a", {kAax, kVst3});
    Install("b", {kVst3});
    struct Case {
        const char* value;
        std::vector<std::string> published;
    };
    // The first value equals the default list and is no change. The second holds the same formats
    // reversed, which is enough to make both plug-ins publish, but since no format was turned on
    // or off there is nothing to remove or queue.
    const Case cases[] = {
        {R"(["aax","vst3","au","vst"])", {}},
        {R"(["vst","au","vst3","aax"])", {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        mPublished.mIds.clear();
        EXPECT_THAT(Set(c.value), zovtest::IsSuccess());
        EXPECT_EQ(mPublished.mIds, c.published);
        EXPECT_TRUE(mLink->mRemovals.empty());
        EXPECT_TRUE(mLink->mSaved.empty());
        // Reading gives the fixed order in both cases, so the order a client sends is not what it
        // gets back.
        EXPECT_EQ(Read(*mFolder, "plugin_formats"), R"(["aax","vst3","au","vst"])");
    }
}

TEST_F(PluginFolderTest, TurnedOffFormatsGoInOneRequestPerUnwantedListSparingQueuedPlugins)
{
    // With only vst3 and au left on, a and b each lose aax, c loses aax and vst, and d loses
    // nothing. The plug-in named queued also has aax but must not be touched while it is in the
    // queue.
    Install("a", {kAax, kVst3});
    Install("b", {kAax, kVst3, kAu});
    Install("c", {kAax, kVst});
    Install("d", {kVst3, kAu});
    Install("queued", {kAax});
    mLink->mQueued = {"queued"};
    // The removal is made to fail, to show that the set still succeeds, keeps the new list and
    // only logs the error.
    mLink->mRemovalError = "auth.file_io_error";

    // A string holding the JSON text of the array counts as the array.
    EXPECT_THAT(Set(R"("[\"vst3\", \"au\"]")"), zovtest::IsSuccess());
    // Plug-ins with the same unwanted formats share a request: a and b go together, c needs its
    // own because its list is longer.
    const std::vector<RecordingLink::Removal> expected = {
        {{"a", "b"}, {kAax}},
        {{"c"}, {kAax, kVst}},
    };
    EXPECT_EQ(mLink->mRemovals, expected);
    EXPECT_TRUE(mLink->mSaved.empty());
    // The two formats are aax and vst. The three plug-ins are a, b and c, so d and the queued one
    // are not counted.
    EXPECT_TRUE(mLog.Contains("SetPluginFormats: 2 format(s) turned off, removing unwanted "
                              "formats from 3 installed plugin(s)"));
    EXPECT_TRUE(mLog.Contains("SetPluginFormats: removing turned-off formats failed "
                              "(auth.file_io_error)"));
    EXPECT_EQ(Read(*mFolder, "plugin_formats"), R"(["vst3","au"])");
    // The preferences file holds the new list.
    const ZovJsonDocumentPtr file = ZovVar::ParseJSONShared(FileText());
    ASSERT_TRUE(file);
    EXPECT_EQ(ZovVar::ToJSONString((*file)["formats"]), R"(["vst3","au"])");
}

TEST_F(PluginFolderTest, TurnedOnFormatsQueueOnlyPluginsWithACatalogueObject)
{
    // Starts from two formats, written directly rather than through the folder, so that the set
    // below turns on exactly one, au.
    PluginFormatPrefs::SetEnabledFormats({kAax, kVst3});
    Install("listed", {kAax, kVst3});
    Install("unlisted", {kAax, kVst3});
    Install("complete", {kAax, kVst3, kAu});
    // All three plug-ins are installed, but unlisted lacks a catalogue entry and complete already
    // has au. That leaves listed as the one to save.
    mLink->mCatalog = {"listed", "complete"};

    EXPECT_THAT(Set(R"(["aax","vst3","au"])"), zovtest::IsSuccess());
    EXPECT_EQ(mLink->mSaved, (std::vector<std::vector<std::string>>{{"listed"}}));
    EXPECT_TRUE(mLink->mRemovals.empty());
    EXPECT_TRUE(mLog.Contains(
        "SetPluginFormats: 1 format(s) turned on, adding them to 1 installed plugin(s)"));
}

TEST_F(PluginFolderTest, UnknownNamesAreSkippedWithAWarning)
{
    Install("a", {kAax, kVst3});
    EXPECT_THAT(Set(R"(["vst3", "xyz", 7, "cloud"])"), zovtest::IsSuccess());
    EXPECT_EQ(Read(*mFolder, "plugin_formats"), R"(["vst3"])");
    EXPECT_TRUE(mLog.Contains("SetPluginFormats: ignoring unknown format 'xyz'"));
    EXPECT_TRUE(mLog.Contains("SetPluginFormats: ignoring unknown format 'cloud'"));
    // Once the unknown entries are dropped the value is just vst3. This turns off aax, au and vst,
    // but the request names only aax, the one of them that the plug-in has.
    EXPECT_EQ(mLink->mRemovals, (std::vector<RecordingLink::Removal>{{{"a"}, {kAax}}}));
}

TEST_F(PluginFolderTest, BadValuesAreRefusedAndTheStoredListStays)
{
    Install("a", {kAax, kVst3});
    // The stored list differs from the default, so a refused value that reset the preferences
    // would show up. It also leaves a with an unwanted aax, which a refused set must not remove.
    PluginFormatPrefs::SetEnabledFormats({kVst3});
    const std::string before = FileText();
    // In turn: a number, an object, a string that is not JSON, a string whose JSON is itself a
    // string and not an array, and a boolean. Unwrapping a string happens once and must yield an
    // array.
    for (const char* value :
         {"5", R"({"formats": ["vst"]})", R"("not json")", R"("\"vst\"")", "true"}) {
        SCOPED_TRACE(value);
        EXPECT_THAT(Set(value), zovtest::HasErrorKey("zovsrv.invalid_property"));
    }
    EXPECT_EQ(FileText(), before);
    EXPECT_TRUE(mLink->mRemovals.empty());
    EXPECT_EQ(Read(*mFolder, "plugin_formats"), R"(["vst3"])");
}

TEST_F(PluginFolderTest, CommandLineModeReadsEmptyAndRefusesSets)
{
    Install("a", {kAax, kVst3});
    // The plug-in is installed before the mode is switched on, so the empty removal list comes
    // from the refusal and not from a lack of plug-ins with formats to lose.
    Auth_Service::SetCliMode(true);
    EXPECT_TRUE(mFolder->IsPropertyReadOnly("plugin_formats"));
    EXPECT_EQ(Read(*mFolder, "plugin_formats"), "[]");
    EXPECT_THAT(Set(R"(["vst3"])"), zovtest::HasErrorKey("zovsrv.invalid_property"));
    EXPECT_TRUE(mLink->mRemovals.empty());
}

TEST_F(PluginFolderTest, WithoutTheServiceOnlyThePreferencesChange)
{
    // No link is passed here, so there is nobody to ask for installed plug-ins or removals. The
    // set must still succeed and store its list.
    const auto alone = std::make_shared<Auth_SrvPluginFolder>("plugins");
    const ZovJsonDocumentPtr value = ZovVar::ParseJSONShared(R"(["au"])");
    EXPECT_THAT(alone->SetPropertyValue("plugin_formats", *value), zovtest::IsSuccess());
    EXPECT_EQ(Read(*alone, "plugin_formats"), R"(["au"])");
}

} // namespace
