/*
 * Pins down how plug-in format names are parsed, which kind texts match, how two versions are
 * ordered and when an update is reported. The early tests feed table rows or one hand-made cloud
 * item to static helpers, so no installed state is involved. The later ones place plug-ins and
 * content in the service's single map of disk objects, then ask the service about cloud versions.
 * Its answers come back through a bool reference that some calls leave alone, so the starting
 * value of that bool is part of each check.
 */
#include "service/core/Auth_Service.h"
#include "service/served/Auth_SrvCloudPlugin.h"
#include "service/served/Auth_SrvDiskContent.h"
#include "service/served/Auth_SrvDiskPlugin.h"
#include "service/served/Auth_VersionRules.h"
#include "service/sync/Auth_SyncUtils.h"

#include "SyncTestSupport.h"
#include "platform/ZovPlatformInfo.h"
#include "support/FeatureKeyValues.h"

#include <gtest/gtest.h>

namespace {

// One JSON text and the list expected from it. The name becomes the test's suffix, so it must be
// unique and free of spaces.
struct SDKCase {
    const char* name;
    const char* json;
    std::vector<Zov::ESDKType> expected;
};

class ParseSDKTypesTest : public ::testing::TestWithParam<SDKCase> {};

TEST_P(ParseSDKTypesTest, FormatNamesBecomeFormatsAndAnEmptyArrayBecomesNone)
{
    ZovJsonDocument value;
    value.Parse(GetParam().json);
    // A malformed row stops here, so a typo in the table cannot pass for a parsing result.
    ASSERT_FALSE(value.HasParseError());
    EXPECT_EQ(Auth_SyncUtils::ParseSDKTypes(value), GetParam().expected);
}

// An unknown name keeps its place as None, so ["au", "wav"] gives two entries. An empty array
// gives one None, while null and an object give an empty list; callers can tell those results
// apart.
INSTANTIATE_TEST_SUITE_P(
    Values, ParseSDKTypesTest,
    ::testing::Values(
        SDKCase{"string", R"("vst3")", {Zov::eSDKType_VST3}},
        SDKCase{"capitals_unknown", R"("VST3")", {Zov::eSDKType_None}},
        SDKCase{"array_with_unknown", R"(["au", "wav"])", {Zov::eSDKType_AU, Zov::eSDKType_None}},
        SDKCase{"empty_array", R"([])", {Zov::eSDKType_None}},
        SDKCase{"number_element", R"([3])", {Zov::eSDKType_None}},
        SDKCase{"all_names",
                R"(["vst","vst3","au","aax","keltox","kelto2","cloud","localml"])",
                {Zov::eSDKType_VST, Zov::eSDKType_VST3, Zov::eSDKType_AU, Zov::eSDKType_AAX,
                 Zov::eSDKType_Keltox, Zov::eSDKType_Kelto2, Zov::eSDKType_Cloud,
                 Zov::eSDKType_LocalML}},
        SDKCase{"null", R"(null)", {}}, SDKCase{"object", R"({"a": "vst"})", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AuthUtilsKindsTest, ContentIdsAndTheDspTypeAreExactTexts)
{
    EXPECT_TRUE(Auth_SyncUtils::IsContentID("orlen_hooks"));
    EXPECT_TRUE(Auth_SyncUtils::IsContentID("console_channel_strip_presets"));
    // One character too many is enough to fail, which rules out prefix matching.
    EXPECT_FALSE(Auth_SyncUtils::IsContentID("orlen_hooks2"));
    EXPECT_TRUE(Auth_SyncUtils::IsKelto2Type("kelto2"));
    EXPECT_FALSE(Auth_SyncUtils::IsKelto2Type("kelto2x"));
    EXPECT_FALSE(Auth_SyncUtils::IsKelto2Type("Kelto2"));
}

class Kelto2UpdateTest : public zovtest::MainLoopFixture {};

TEST_F(Kelto2UpdateTest, AnUpdateNeedsTheTypeAVersionAndALatestVersionAndForTheMapADownload)
{
    const auto item = Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudPlugin>("dsp");
    item->SetPluginType("kelto2");
    item->SetPluginVersion("1.0.0");
    // Type and version are already set, so the missing latest version id alone decides this
    // result.
    EXPECT_FALSE(Auth_SyncUtils::HasKelto2Update(*item)) << "no latest version id";
    item->SetLatestVersionID(7);
    EXPECT_TRUE(Auth_SyncUtils::HasKelto2Update(*item));
    // The map shares the item, so later setters are seen through it. The null entry must be passed
    // over without being dereferenced.
    Auth_CloudItemsMap items{{"dsp", item}, {"empty", nullptr}};
    EXPECT_FALSE(Auth_SyncUtils::AnyKelto2PluginUpdate(items)) << "no download available";
    item->SetDownloadAvailable(true);
    EXPECT_TRUE(Auth_SyncUtils::AnyKelto2PluginUpdate(items));
    // Only a trailing space changes; version, latest id and download stay as they were when the
    // answer was true.
    item->SetPluginType("kelto2 ");
    EXPECT_FALSE(Auth_SyncUtils::AnyKelto2PluginUpdate(items));
}

struct OlderCase {
    const char* versionA;
    int32_t buildA;
    const char* versionB;
    int32_t buildB;
    // True when A is strictly older than B; equal versions with equal builds give false.
    bool older;
};

class IsVersionOlderTest : public ::testing::TestWithParam<OlderCase> {};

TEST_P(IsVersionOlderTest, PiecesCompareAsNumbersWithMissingPiecesZeroAndTheBuildLast)
{
    const OlderCase& row = GetParam();
    EXPECT_EQ(Auth_VersionRules::IsVersionOlder(row.versionA, row.buildA, row.versionB, row.buildB),
              row.older)
        << "(" << row.versionA << ", " << row.buildA << ") against (" << row.versionB << ", "
        << row.buildB << ")";
}

// 1.2 is older than 1.10 because 2 is less than 10, although text order says otherwise. In "x.2"
// the x counts as 0, so it ties with "0.2" and build 0 against 1 decides. 1.9 with build 999 is
// still older than 2, since the build counts only on a tie.
INSTANTIATE_TEST_SUITE_P(
    Versions, IsVersionOlderTest,
    ::testing::Values(OlderCase{"1.2", 5, "1.10", 0, true}, OlderCase{"1.2.0", 5, "1.2", 5, false},
                      OlderCase{"1.2", 5, "1.2.0", 5, false}, OlderCase{"1.2", 5, "1.2.1", 0, true},
                      OlderCase{"1.2", 5, "1.2", 5, false}, OlderCase{"2.0", 1, "2.0", 2, true},
                      OlderCase{"2.0", 2, "2.0", 1, false},
                      OlderCase{"1.2.3", 0, "1.2.3.4", 0, true},
                      OlderCase{"x.2", 0, "0.2", 1, true}, OlderCase{"", 0, "0", 1, true},
                      OlderCase{"0001.0004.0002", 118, "1.4.2", 119, true},
                      OlderCase{"1.9", 999, "2", 0, true}));

// Writes straight into the service's disk map, so no scan is needed; adding an id again replaces
// the earlier object.
class InstalledCopyTest : public synctest::SyncFixture {
protected:
    std::shared_ptr<Auth_SrvDiskPlugin>
    AddInstalledPlugin(const std::string& id, const std::string& version, int32_t build)
    {
        const auto plugin = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>(id);
        plugin->SetPluginVersion(version);
        plugin->SetPluginBuildNumber(build);
        (*mService->GetDiskObjects())[id] = plugin;
        // The caller shares this object with the map, so a flag set on it later still reaches the
        // service.
        return plugin;
    }
    std::shared_ptr<Auth_SrvDiskContent>
    AddInstalledContent(const std::string& id, const std::string& version, int32_t build)
    {
        const auto content = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskContent>(id);
        // The id doubles as the type, so the object carries a content type when the id is a
        // content id.
        content->SetPluginType(id);
        content->SetPluginVersion(version);
        content->SetPluginBuildNumber(build);
        (*mService->GetDiskObjects())[id] = content;
        return content;
    }
};

TEST_F(InstalledCopyTest, AnEmptyCloudVersionIsNeverNewerAndATieNeedsAThinBuildForThisMachine)
{
    const std::string machine = GetMachineArchitecture();
    // Picks an architecture this machine does not have, so the thin-build checks hold on arm64 and
    // x86_64 alike.
    const std::string other = machine == "arm64" ? "x86_64" : "arm64";
    EXPECT_FALSE(Auth_VersionRules::IsCloudNewer("1.0", 0, {other}, "", 5, "mac_" + machine));
    EXPECT_TRUE(Auth_VersionRules::IsCloudNewer("1.0", 0, {}, "1.0", 1, "mac"));
    EXPECT_FALSE(Auth_VersionRules::IsCloudNewer("1.1", 0, {}, "1.0", 9, "mac"));
    // Must run before the key is set below: the same arguments give true once thin builds are on.
    EXPECT_FALSE(Auth_VersionRules::IsCloudNewer("1.0", 3, {other}, "1.0", 3, "mac_" + machine))
        << "thin builds off";
    zovtest::FeatureKeyValues keys;
    keys.Set("thin_binary_support", true);
    EXPECT_TRUE(Auth_VersionRules::IsCloudNewer("1.0", 3, {other}, "1.0", 3, "mac_" + machine));
    EXPECT_FALSE(
        Auth_VersionRules::IsCloudNewer("1.0", 3, {other, machine}, "1.0", 3, "mac_" + machine))
        << "a universal build has this machine's architecture";
    // The tie rule needs a known installed architecture and a platform that names one; each of
    // these two calls lacks one of them.
    EXPECT_FALSE(Auth_VersionRules::IsCloudNewer("1.0", 3, {}, "1.0", 3, "mac_" + machine));
    EXPECT_FALSE(Auth_VersionRules::IsCloudNewer("1.0", 3, {other}, "1.0", 3, "mac"));
    // Thin support is still on, so this key alone switches the tie rule off.
    keys.Set("thin_architecture_update", false);
    EXPECT_FALSE(Auth_VersionRules::IsCloudNewer("1.0", 3, {other}, "1.0", 3, "mac_" + machine));
}

TEST_F(InstalledCopyTest, UpdateChecksAskOnlyTheInstalledCopyOfTheirKind)
{
    AddInstalledPlugin("synth", "1.2.0", 5);
    AddInstalledContent("orlen_hooks", "2.0", 1);
    const auto embedded = AddInstalledPlugin("embedded", "1.0", 0);
    embedded->SetEmbeddedPlugin(true);

    // Starts as true so that the false below must have been written by the call.
    bool flag = true;
    mService->IsPluginUpdateAvailable("synth", "1.2", 5, "mac", flag);
    EXPECT_FALSE(flag) << "the same version";
    mService->IsPluginUpdateAvailable("synth", "1.2.1", 0, "mac", flag);
    EXPECT_TRUE(flag);
    flag = true;
    mService->IsPluginUpdateAvailable("embedded", "9.0", 0, "mac", flag);
    EXPECT_FALSE(flag) << "an embedded plug-in is never updated on its own";
    // One id is installed as content, the other is not installed. Trying both starting values
    // shows that the flag is left untouched, not merely set to a fixed answer.
    for (const char* id : {"orlen_hooks", "missing"}) {
        bool unchanged = true;
        mService->IsPluginUpdateAvailable(id, "9.0", 0, "mac", unchanged);
        EXPECT_TRUE(unchanged) << id;
        unchanged = false;
        mService->IsPluginUpdateAvailable(id, "9.0", 0, "mac", unchanged);
        EXPECT_FALSE(unchanged) << id;
    }
    bool content = true;
    mService->IsContentUpdateAvailable("orlen_hooks", "2.0", 1, content);
    EXPECT_FALSE(content) << "content has no equal-version rule";
    mService->IsContentUpdateAvailable("orlen_hooks", "2.0", 2, content);
    EXPECT_TRUE(content);
    // 0.1 is older than the installed 1.2.0, so a real comparison would have written false; true
    // shows that none was made.
    bool notContent = true;
    mService->IsContentUpdateAvailable("synth", "0.1", 0, notContent);
    EXPECT_TRUE(notContent);

    EXPECT_NE(mService->GetDiskPlugin("synth"), nullptr);
    // The object is in the same map, but being content it is not handed out as a plug-in.
    EXPECT_EQ(mService->GetDiskPlugin("orlen_hooks"), nullptr);
    EXPECT_EQ(mService->GetDiskPlugin("missing"), nullptr);
}

} // namespace
