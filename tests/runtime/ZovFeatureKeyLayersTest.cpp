/*
 * Checks how a feature key gets its value from the layers held by the current daemon: the
 * configuration file first, then the overrides, then the remote values, and last the key's own
 * default. The fixture publishes a new daemon, fills its layers from JSON text and reads the
 * result through the keys' Get(). Two pieces of state live outside the daemon object, the current
 * daemon pointer and the cache of boolean values, so the fixture resets both around a test. Later
 * tests cover loading the file, its failures and size limit, and the masking of secrets.
 */
#include "runtime/featurekeys/ZovFeatureKeyLayers.h"

#include "foundation/ZovVar.h"
#include "foundation/json/ZovJsonDocument.h"
#include "runtime/featurekeys/ZovFeatureKey.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/featurekeys/ZovFeatureKeys.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/system/ZovDaemon.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

// Keys made up for these tests. The defaults 7, "def" and 3 are neither zero nor empty, so a
// fallback to the default can be told from a value that was read as nothing.
ZovFeatureKey_Bool ConfigKey_LkBool("lk_bool", "Switch.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Int ConfigKey_LkInt("lk_int", "Limit.", eFeatureKeySource_Configurable, 7);
ZovFeatureKey_String ConfigKey_LkText("lk_text", "Text.", eFeatureKeySource_Configurable, "def");
ZovFeatureKey_Int ConfigKey_LkFixed("lk_fixed", "Built in.", eFeatureKeySource_BuiltIn, 3);

namespace {

class Daemon : public ZovDaemon {
public:
    Daemon() : ZovDaemon(0) {}
    std::string GetDaemonName() override { return "ZovKeysDaemon"; }
    bool GetSingleInstancePort(uint16_t& port) override
    {
        port = 0;
        return true;
    }
};

// A parse failure is recorded as a non-fatal failure together with the text, and the document is
// returned all the same, so the calling test goes on.
ZovJsonDocument Json(const std::string& text)
{
    ZovJsonDocument doc;
    EXPECT_TRUE(ZovVar::ParseJSON(doc, text)) << text;
    return doc;
}

// A daemon published as current, with its configuration file in a temporary
// folder.
class FeatureKeyLayersTest : public ::testing::Test {
protected:
    // A new daemon gives the test empty layers, but the boolean cache is static and would still
    // answer with values read by an earlier test, hence the clearing.
    void SetUp() override
    {
        mDaemon = std::make_shared<Daemon>();
        ZovDaemon::SetCurrent(mDaemon);
        ZovFeatureKeys::ClearValueCache();
    }
    void TearDown() override
    {
        ZovDaemon::SetCurrent(nullptr);
        ZovFeatureKeys::ClearValueCache();
    }

    // Replaces the previous content of the same file. The temporary stream is destroyed at the end
    // of its statement, so the text is flushed and the file closed before the path reaches a
    // loader.
    std::string WriteFile(const std::string& text)
    {
        const std::string path = (mDir.Path() / "Zov Vadazid.json").string();
        std::ofstream(path) << text;
        return path;
    }
    // Empty text loads nothing and leaves the file layer as it was. A failed ASSERT here returns
    // from this helper alone; the calling test keeps running.
    void SetFile(const std::string& text)
    {
        if (text.empty())
            return;
        mDaemon->LoadFeatureKeyFile(WriteFile(text));
        ASSERT_FALSE(mDaemon->FeatureKeyFileParseFailed()) << mDaemon->GetFeatureKeyFileError();
    }
    // An empty string leaves its layer untouched, which differs from "{}", which clears it. The
    // cache is cleared last so that the next boolean read sees the new layers.
    void SetLayers(const std::string& file, const std::string& overrides, const std::string& remote)
    {
        SetFile(file);
        if (!overrides.empty())
            mDaemon->SetConfigOverride(Json(overrides));
        if (!remote.empty())
            mDaemon->SetRemoteConfig(Json(remote));
        ZovFeatureKeys::ClearValueCache();
    }

    zovtest::TempDir mDir;
    std::shared_ptr<Daemon> mDaemon;
};

} // namespace

TEST_F(FeatureKeyLayersTest, PrecedenceOfFileOverridesAndRemoteValues)
{
    struct Row {
        const char* file;
        const char* overrides;
        const char* remote;
        bool flag;
        int64_t number;
        const char* text;
    };
    // Lookup goes member by member, not layer by layer: in the row where all three layers are
    // filled, lk_int is 1 from the file, while lk_text, absent from file and overrides, comes
    // through as "remote". In the conversion row the string "12" is read as 12, but lk_text passes
    // over the number 5 and the array before it reaches the remote string.
    const Row rows[] = {
        // Nothing anywhere: the defaults.
        {"", "", "", false, 7, "def"},
        // Each layer alone.
        {R"({"lk_bool": true, "lk_int": 1, "lk_text": "file"})", "", "", true, 1, "file"},
        {"", R"({"lk_bool": true, "lk_int": 2, "lk_text": "over"})", "", true, 2, "over"},
        {"", "", R"({"lk_bool": true, "lk_int": 3, "lk_text": "remote"})", true, 3, "remote"},
        // The file hides the overrides, which hide the remote values.
        {R"({"lk_bool": false, "lk_int": 1})", R"({"lk_bool": true, "lk_int": 2})",
         R"({"lk_bool": true, "lk_int": 3, "lk_text": "remote"})", false, 1, "remote"},
        {"", R"({"lk_int": 2, "lk_text": "over"})", R"({"lk_int": 3, "lk_text": "remote"})", false,
         2, "over"},
        // A null member is passed over, for every kind.
        {R"({"lk_bool": null, "lk_int": null, "lk_text": null})", R"({"lk_int": 2})",
         R"({"lk_bool": true})", true, 2, "def"},
        // String keys take only strings; other kinds convert what they find.
        {R"({"lk_text": 5, "lk_int": "12", "lk_bool": "true"})", R"({"lk_text": ["a"]})",
         R"({"lk_text": "remote"})", true, 12, "remote"},
        // Members are matched exactly, case and all.
        {R"({"LK_INT": 1, "lk_int ": 2})", "", "", false, 7, "def"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.file) + " | " + row.overrides + " | " + row.remote);
        // Every row needs its own daemon, because an empty column leaves a layer alone and the
        // values of the row before would show through.
        mDaemon = std::make_shared<Daemon>();
        ZovDaemon::SetCurrent(mDaemon);
        SetLayers(row.file, row.overrides, row.remote);
        EXPECT_EQ(ConfigKey_LkBool.Get(), row.flag);
        EXPECT_EQ(ConfigKey_LkInt.Get(), row.number);
        EXPECT_EQ(ConfigKey_LkText.Get(), row.text);
    }
}

TEST_F(FeatureKeyLayersTest, TableKeysFollowTheLayersAndBuiltInKeysKeepTheirDefault)
{
    // The file's false hides the remote true for the configurable key. The other three members
    // name built-in keys, so their values 1, 9 and 99 are ignored and the defaults 4718, 3 and 10
    // are read.
    SetLayers(R"({"vst3_support": false, "default_deviced_port": 1, "lk_fixed": 9,
                  "2772233731297488857": 99})",
              "", R"({"vst3_support": true})");
    EXPECT_FALSE(ConfigKey_Vst3Support.Get());
    EXPECT_EQ(ConfigKey_DefaultDevicedPort.Get(), 4718);
    EXPECT_EQ(ConfigKey_LkFixed.Get(), 3);
    // A member named by a hashed id has no effect on that key.
    EXPECT_EQ(ConfigKey_2772233731297488857.Get(), 10);
}

TEST_F(FeatureKeyLayersTest, BooleanCacheOutlivesLayerChangesUntilCleared)
{
    SetLayers("", R"({"lk_bool": true})", "");
    EXPECT_TRUE(ConfigKey_LkBool.Get());
    // From here on the layers would give false for lk_bool: the overrides are empty and the remote
    // value is false. The first Get() has stored true, though, and that answers until the cache is
    // cleared.
    mDaemon->SetConfigOverride(Json("{}"));
    mDaemon->SetRemoteConfig(Json(R"({"lk_bool": false, "lk_int": 4})"));
    EXPECT_TRUE(ConfigKey_LkBool.Get()); // cached
    EXPECT_EQ(ConfigKey_LkInt.Get(), 4); // never cached
    ZovFeatureKeys::ClearValueCache();
    EXPECT_FALSE(ConfigKey_LkBool.Get());
}

TEST_F(FeatureKeyLayersTest, SettersReplaceOrClearTheirLayer)
{
    mDaemon->SetConfigOverride(Json(R"({"lk_int": 2, "lk_text": "a"})"));
    mDaemon->SetConfigOverride(Json(R"({"lk_int": 5})"));
    EXPECT_EQ(ConfigKey_LkInt.Get(), 5);
    EXPECT_EQ(ConfigKey_LkText.Get(), "def"); // replaced, not merged

    // An empty object clears the layer, and so does a document that is not an object at all.
    // Either way the read falls back to the default 7.
    for (const char* clearing : {"{}", "[1, 2]", "null", "\"text\"", "3"}) {
        SCOPED_TRACE(clearing);
        // Fills the layer again in each round, so that the clearing that follows has something to
        // remove.
        mDaemon->SetConfigOverride(Json(R"({"lk_int": 5})"));
        mDaemon->SetConfigOverride(Json(clearing));
        EXPECT_EQ(ConfigKey_LkInt.Get(), 7);
        // The layer is kept as an empty object even when the clearing document was an array, a
        // null, a string or a number.
        EXPECT_EQ(ZovVar::ToJSONString(*mDaemon->GetFeatureKeyLayers()->GetLayer(
                      ZovFeatureKeyLayers::eLayer_Overrides)),
                  "{}");
    }

    // The layer is a copy: the caller's document may go.
    {
        auto doc = std::make_unique<ZovJsonDocument>(Json(R"({"lk_text": "a longer text value"})"));
        mDaemon->SetRemoteConfig(*doc);
    }
    EXPECT_EQ(ConfigKey_LkText.Get(), "a longer text value");
}

TEST_F(FeatureKeyLayersTest, RemoteValuesNeverRedirectOrOpenTheService)
{
    // The first six members are local-only keys, each given a remote value that differs from its
    // default, so one that slipped through would show in the reads below. For example,
    // check_web_origins is sent as false and must still read as true.
    mDaemon->SetRemoteConfig(
        Json(R"({"cloud_server": "evil.example", "allow_remote_connections": true,
        "check_web_origins": false, "allowed_web_origins": "https://evil.example",
        "cloud_custom_request_header": "X-A: b", "workspace_folder": "elsewhere",
        "use_zeridoz": true})"));
    EXPECT_EQ(ConfigKey_CloudServer.Get(), "");
    EXPECT_FALSE(ConfigKey_AllowRemoteConnections.Get());
    EXPECT_TRUE(ConfigKey_CheckWebOrigins.Get());
    EXPECT_EQ(ConfigKey_AllowedWebOrigins.Get(), "");
    EXPECT_EQ(ConfigKey_CloudCustomRequestHeader.Get(), "");
    EXPECT_EQ(ConfigKey_WorkspaceFolder.Get(), "workspace");
    EXPECT_TRUE(ConfigKey_UseZeridoz.Get()); // other remote values still apply
    // The local-only members are removed when the layer is stored rather than skipped on reading,
    // so the layer itself holds nothing but use_zeridoz.
    const auto remote =
        mDaemon->GetFeatureKeyLayers()->GetLayer(ZovFeatureKeyLayers::eLayer_Remote);
    EXPECT_EQ(ZovVar::ToJSONString(*remote), R"({"use_zeridoz":true})");

    // The configuration file and the overrides still set them.
    SetLayers(R"({"cloud_server": "staging.example"})", R"({"allow_remote_connections": true,
        "workspace_folder": "ws2"})",
              "");
    EXPECT_EQ(ConfigKey_CloudServer.Get(), "staging.example");
    EXPECT_TRUE(ConfigKey_AllowRemoteConnections.Get());
    EXPECT_EQ(ConfigKey_WorkspaceFolder.Get(), "ws2");
}

TEST_F(FeatureKeyLayersTest, FindFeatureKeyValueCopiesTheFirstAcceptedMember)
{
    // The predicate decides which layer answers. The file's number 1 fails IsStringValue, so the
    // search goes on to "over" in the overrides; with IsNotNullValue the same number is accepted
    // and the search ends at the file.
    SetLayers(R"({"lk_text": 1})", R"({"lk_text": "over"})", "");
    auto found = FindFeatureKeyValue("lk_text", IsStringValue);
    ASSERT_TRUE(found);
    EXPECT_EQ(ZovVar::ToJSONString(*found), R"("over")");
    found = FindFeatureKeyValue("lk_text", IsNotNullValue);
    ASSERT_TRUE(found);
    EXPECT_EQ(ZovVar::ToJSONString(*found), "1");
    EXPECT_FALSE(FindFeatureKeyValue("lk_missing", IsNotNullValue));
    mDaemon->SetConfigOverride(Json("{}")); // the copy outlives the layer
    EXPECT_EQ(ZovVar::ToJSONString(*found), "1");

    ZovDaemon::SetCurrent(nullptr);
    EXPECT_FALSE(FindFeatureKeyValue("lk_text", IsNotNullValue));
    // The lookup must cope with having no current daemon, and must not create one as a side
    // effect.
    EXPECT_EQ(ZovDaemon::sCurrent, nullptr);
}

TEST_F(FeatureKeyLayersTest, WithoutACurrentDaemonEveryKeyYieldsItsDefault)
{
    SetLayers(R"({"lk_int": 1, "lk_bool": true})", "", "");
    EXPECT_EQ(ConfigKey_LkInt.Get(), 1);
    ZovDaemon::SetCurrent(nullptr);
    ZovFeatureKeys::ClearValueCache();
    EXPECT_EQ(ConfigKey_LkInt.Get(), 7);
    EXPECT_FALSE(ConfigKey_LkBool.Get());
    // The fixture's shared pointer has kept the daemon and its layers alive, so publishing it
    // again brings back the file's 1 without another load.
    ZovDaemon::SetCurrent(mDaemon);
    EXPECT_EQ(ConfigKey_LkInt.Get(), 1);
}

TEST_F(FeatureKeyLayersTest, ConfigurationFileThatIsMissingOrBroken)
{
    // The steps below build on one another, each starting from the value left by the one before.
    // They read lk_int because integers are not cached, so no clearing is needed between loads.
    SetLayers(R"({"lk_int": 1})", "", "");

    // A missing file keeps what an earlier load gave.
    mDaemon->LoadFeatureKeyFile((mDir.Path() / "missing.json").string());
    EXPECT_FALSE(mDaemon->FeatureKeyFileParseFailed());
    EXPECT_EQ(ConfigKey_LkInt.Get(), 1);

    // A broken one is reported with its position and loses nothing either.
    mDaemon->LoadFeatureKeyFile(WriteFile("{\n  \"lk_int\": 2,\n  oops\n}"));
    EXPECT_TRUE(mDaemon->FeatureKeyFileParseFailed());
    EXPECT_NE(mDaemon->GetFeatureKeyFileError().find("Line:"), std::string::npos)
        << mDaemon->GetFeatureKeyFileError();
    EXPECT_EQ(ConfigKey_LkInt.Get(), 1);

    // Comments are allowed; a good load clears the failure.
    mDaemon->LoadFeatureKeyFile(WriteFile("// settings\n{\"lk_int\": 3}"));
    EXPECT_FALSE(mDaemon->FeatureKeyFileParseFailed());
    EXPECT_EQ(mDaemon->GetFeatureKeyFileError(), "");
    EXPECT_EQ(ConfigKey_LkInt.Get(), 3);

    // A file over 16 MiB is not read at all, and is reported; one at the
    // limit is read.
    const std::string head = "{\"lk_int\": 4}";
    // The limit is 16 * 1048576 = 16777216 bytes. The head takes 13 of them, so 16777204 spaces
    // make a file of 16777217 bytes, one over the limit. Trailing spaces are valid in JSON, so
    // size is the sole reason to refuse it.
    mDaemon->LoadFeatureKeyFile(WriteFile(head + std::string((16u << 20) - head.size() + 1, ' ')));
    EXPECT_TRUE(mDaemon->FeatureKeyFileParseFailed());
    EXPECT_EQ(mDaemon->GetFeatureKeyFileError(), "the file is larger than 16 MiB and was not read");
    EXPECT_EQ(ConfigKey_LkInt.Get(), 3);
    // One space fewer gives exactly 16777216 bytes, which is accepted; the limit is inclusive.
    mDaemon->LoadFeatureKeyFile(WriteFile(head + std::string((16u << 20) - head.size(), ' ')));
    EXPECT_FALSE(mDaemon->FeatureKeyFileParseFailed());
    EXPECT_EQ(ConfigKey_LkInt.Get(), 4);

    // A file that is not an object supplies nothing.
    mDaemon->LoadFeatureKeyFile(WriteFile("[1, 2]"));
    // Unlike a broken file, this one parses, so it does replace the layer: the earlier 4 is gone
    // and the default shows.
    EXPECT_EQ(ConfigKey_LkInt.Get(), 7);
}

TEST_F(FeatureKeyLayersTest, LoadFeatureKeysOnceUnlessForcedAndNeverWithoutAName)
{
    zovtest::TempHome home;
    const auto path = ZovFileUtils::GetAppSettingsPath("ZovKeysDaemon");
    // An output stream does not create folders; without this step the write below would fail
    // silently and the loads would find no file.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << R"({"lk_int": 1})";

    // With an empty name nothing is loaded, even when forced. The attempt does not count as a load
    // either, since the unforced call that follows still reads the file.
    mDaemon->LoadFeatureKeys("", true);
    EXPECT_EQ(ConfigKey_LkInt.Get(), 7);
    mDaemon->LoadFeatureKeys("ZovKeysDaemon", false);
    EXPECT_EQ(ConfigKey_LkInt.Get(), 1);

    std::ofstream(path) << R"({"lk_int": 2})";
    mDaemon->LoadFeatureKeys("ZovKeysDaemon", false); // loaded already
    EXPECT_EQ(ConfigKey_LkInt.Get(), 1);
    mDaemon->LoadFeatureKeys("ZovKeysDaemon", true);
    EXPECT_EQ(ConfigKey_LkInt.Get(), 2);
}

TEST_F(FeatureKeyLayersTest, TheCloudHelperReadsTheDesktopApplicationsFile)
{
    zovtest::TempHome home;
    const auto path = ZovFileUtils::GetAppSettingsPath("Zov Cloud Helper");
    EXPECT_EQ(path.filename(), "Zov Vadazid.json");
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << R"({"vst3_support": false, "zovlog": {"max_files": 3}})";
    // The load is given the helper's name, yet it finds the file written under the desktop name,
    // so it follows the same mapping as GetAppSettingsPath.
    mDaemon->LoadFeatureKeys("Zov Cloud Helper", true);
    ZovFeatureKeys::ClearValueCache();
    EXPECT_FALSE(ConfigKey_Vst3Support.Get());
}

TEST(FeatureKeyDaemon, UnversionedBuilds)
{
    Daemon daemon;
    EXPECT_TRUE(daemon.IsUnversionedBuild());
    daemon.mVersion = "1.0.0.0";
    EXPECT_TRUE(daemon.IsUnversionedBuild());
    daemon.mVersion = "1.0.0.1";
    EXPECT_FALSE(daemon.IsUnversionedBuild());
}

TEST(FeatureKeySecrets, MaskSecretMembersAtAnyDepth)
{
    ZovJsonDocument doc = Json(R"({"cloud_custom_request_header": "X-Key: s3cret",
        "nested": {"refresh_token": "t", "Password": "p", "list": [{"api_secret": 1}]},
        "user": "u", "empty_token": null, "use_zeridoz": true})");
    // Masks in place, with the document's own allocator. The walk enters objects and arrays,
    // catches "Password" despite its capital and replaces the number 1 with the same text mask,
    // but a null stays null, so an unset secret can still be recognised as unset.
    MaskSecretMembers(doc, doc.GetAllocator());
    EXPECT_EQ(ZovVar::ToJSONString(doc),
              R"({"cloud_custom_request_header":"***","nested":{"refresh_token":"***",)"
              R"("Password":"***","list":[{"api_secret":"***"}]},"user":"u",)"
              R"("empty_token":null,"use_zeridoz":true})");
}
