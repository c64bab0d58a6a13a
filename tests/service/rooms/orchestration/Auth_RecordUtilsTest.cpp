// The DSP software's version record, the VST ids of a catalogue record, path
// stems, the install kinds of applications and the plug-in download events.

#include "foundation/ZovVar.h"
#include "runtime/system/ZovDaemon.h"
#include "service/core/Auth_Utils.h"
#include "service/orchestration/Auth_OrchestrationUtils.h"
#include "support/TempHome.h"

#include <gmock/gmock.h>

#include <fstream>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The key is the version with its parts padded by zeros, or empty when the record gives no
// version.
struct XmlCase {
    const char* name;
    const char* text;
    const char* key;
};

class SoftwareVersionXml : public ::testing::TestWithParam<XmlCase> {
protected:
    // Each row runs on its own fixture object, so each gets its own directory and no record is
    // left over from the row before.
    zovtest::TempDir mDir;
};

TEST_P(SoftwareVersionXml, GivesTheReleaseKeyElseTheVersionInfoKey)
{
    const std::string path = (mDir.Path() / "Zov.xml").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read below.
    std::ofstream(path) << GetParam().text;
    EXPECT_EQ(Auth_OrchestrationUtils::ReadSoftwareVersionXml(path), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(
    Records, SoftwareVersionXml,
    ::testing::Values(XmlCase{"release_first",
                              "<r>\n  <swReleaseName>11.5.0.12</swReleaseName>\n"
                              "<swVersionInfo>11.4.1 01-02-2024 build 7</swVersionInfo>\n</r>\n",
                              "0011.0005.0000.000012"},
                      XmlCase{"release_second",
                              "<swVersionInfo>11.4.1 01-02-2024 build 7</swVersionInfo>\n"
                              "\t<swReleaseName>11.5.0.12</swReleaseName>\t\n",
                              "0011.0005.0000.000012"},
                      XmlCase{"version_info_only",
                              "<swVersionInfo>11.4.1 01-02-2024 build 7</swVersionInfo>",
                              "0011.0004.0001.000007"},
                      XmlCase{"tag_without_its_dot",
                              "<swReleaseName>11.5.0.12.beta</swReleaseName>",
                              "0011.0005.0000.000012.beta"},
                      XmlCase{"split_element", "<swReleaseName>11.5.0.12\n</swReleaseName>", ""},
                      XmlCase{"not_xml", "\x01\xff garbage <swReleaseName>x</swReleaseName>", ""},
                      XmlCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SoftwareVersionXmlFile, MebibyteLinesAreReadNotFatal)
{
    // A backtracking matcher recursed once per character of these lines.
    zovtest::TempDir dir;
    const std::string path = (dir.Path() / "Zov.xml").string();
    const std::string tail(1u << 20, 't');
    // The first two lines hold 1,048,576 digits each without a dot, so neither is a version, and
    // the search must go on past them to the third line. Its long tag has to come back whole, not
    // cut to some limit.
    std::ofstream(path) << "<swReleaseName>" << std::string(1u << 20, '1') << "</swReleaseName>\n"
                        << "<swVersionInfo>" << std::string(1u << 20, '2') << "</swVersionInfo>\n"
                        << "<swReleaseName>11.5.0.12." << tail << "</swReleaseName>\n";
    EXPECT_EQ(Auth_OrchestrationUtils::ReadSoftwareVersionXml(path),
              "0011.0005.0000.000012." + tail);
}

TEST(SoftwareVersionXmlFile, AMissingRecordIsNoVersion)
{
    zovtest::TempDir dir;
    // A file that does not exist gives the same empty string as a record without a version, so a
    // caller cannot tell the two apart by the result.
    EXPECT_EQ(Auth_OrchestrationUtils::ReadSoftwareVersionXml((dir.Path() / "none.xml").string()),
              "");
}

struct VstCase {
    const char* name;
    const char* record; // JSON
    // Order counts here: the ids are expected in the order of the list in the record.
    std::vector<std::string> ids;
};

class VstPluginIDs : public ::testing::TestWithParam<VstCase> {};

TEST_P(VstPluginIDs, SplitTheListAndFallToTheSingleID)
{
    ZovJsonDocument record;
    // The test stops on a record that does not parse, so that a typing error in a row is not taken
    // for an empty id list.
    ASSERT_TRUE(ZovVar::ParseJSON(record, GetParam().record));
    EXPECT_EQ(Auth_OrchestrationUtils::GetVstPluginIDs(&record), GetParam().ids);
}

// The list is split at commas, each piece is trimmed and blank pieces are dropped, so " a, ,b "
// gives two ids, each with the prefix put before it. The single id is used when the list is empty
// or is not a string. A record that is an array gives no ids and is not an error.
INSTANTIATE_TEST_SUITE_P(
    Records, VstPluginIDs,
    ::testing::Values(
        VstCase{"padded_list",
                R"({"vstids":" a, ,b "})",
                {"com.zovra_inc.vst.a", "com.zovra_inc.vst.b"}},
        VstCase{"empty_list_falls_back", R"({"vstids":"","vstID":"x"})", {"com.zovra_inc.vst.x"}},
        VstCase{"array_falls_back", R"({"vstids":["a"],"vstID":"x"})", {"com.zovra_inc.vst.x"}},
        VstCase{"array_and_nothing_else", R"({"vstids":["a"]})", {}},
        VstCase{"not_an_object", R"(["a"])", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PathStem, KeepsDotAndDotDotWhole)
{
    // A null record is allowed and gives no ids, like a record that holds none.
    EXPECT_THAT(Auth_OrchestrationUtils::GetVstPluginIDs(nullptr), IsEmpty());
    EXPECT_EQ(Auth_OrchestrationUtils::GetPathStem("/L/Plug-Ins/Kelto Verb.bundle"), "Kelto Verb");
    // Only the last extension is cut. In "." and ".." the dots are the whole name and not the
    // start of an extension, so cutting there would leave a wrong stem.
    EXPECT_EQ(Auth_OrchestrationUtils::GetPathStem("a.tar.gz"), "a.tar");
    EXPECT_EQ(Auth_OrchestrationUtils::GetPathStem("."), ".");
    EXPECT_EQ(Auth_OrchestrationUtils::GetPathStem(".."), "..");
    EXPECT_EQ(Auth_OrchestrationUtils::GetPathStem(""), "");
}

TEST(AppInstallKind, OnlyTheBooleanTrueMakesTheDspSoftwareAZovcInstall)
{
    struct Case {
        int32_t kind;
        const char* appData;
        int32_t expected;
    };
    // Kind 5 turns into 6 only for the JSON value true; the number 1 and the text "true" leave it
    // at 5, as does data that is an array. Kind 1 stays 1 even with the flag set, so the flag
    // alone is not enough.
    const Case cases[] = {
        {5, R"({"zovc_install":true})", 6},
        {5, R"({"zovc_install":1})", 5},
        {5, R"({"zovc_install":"true"})", 5},
        {5, R"({})", 5},
        {5, R"([true])", 5},
        {1, R"({"zovc_install":true})", 1},
    };
    for (const Case& c : cases) {
        ZovJsonDocument data;
        ASSERT_TRUE(ZovVar::ParseJSON(data, c.appData));
        EXPECT_EQ(Auth_OrchestrationUtils::GetAppInstallKind(c.kind, data), c.expected)
            << c.appData;
    }
    EXPECT_EQ(Auth_OrchestrationUtils::GetInstallKindSubfolder(6), "apps");
    // Kind 6 has a folder of its own; the other kinds from 0 to 7 answer an empty string, and 5 is
    // among them, so the switch from 5 to 6 above also changes the folder.
    for (const int32_t type : {0, 1, 2, 3, 4, 5, 7})
        EXPECT_EQ(Auth_OrchestrationUtils::GetInstallKindSubfolder(type), "") << type;
    EXPECT_TRUE(Auth_OrchestrationUtils::UsesDeveloperReleasePhases("orlen_builder_sdk"));
    EXPECT_FALSE(Auth_OrchestrationUtils::UsesDeveloperReleasePhases("zov_labs_ui"));
}

struct EventCase {
    const char* name;
    Auth_OrchestrationUtils::PluginDownloadEvent plugin;
    const char* expected; // the properties, without the common fields
};

class PluginDownloadEvent : public ::testing::TestWithParam<EventCase> {};

TEST_P(PluginDownloadEvent, CarriesOnlyWhatThePlugInHas)
{
    // A current daemon could add more common fields, and the comparison at the end would then fail
    // for a reason that has nothing to do with the plug-in.
    ASSERT_FALSE(ZovDaemon::sCurrent) << "the events without a daemon";
    ZovJsonDocument properties;
    Auth_OrchestrationUtils::BuildPluginDownloadEvent(GetParam().plugin, properties);
    ZovJsonDocument expected;
    ASSERT_TRUE(ZovVar::ParseJSON(expected, GetParam().expected));
    // Without a daemon only the app id and the system are added.
    for (const char* common : {"os_version", "zov_app_id"}) {
        ASSERT_TRUE(properties.HasMember(common)) << common;
    }
    EXPECT_STREQ(properties["zov_app_id"].GetString(), "zov_vadazid");
    // The common fields are taken out again so that what is left can be compared whole with the
    // row: a property too many fails just as a missing one does.
    for (const char* common : {"os_version", "zov_app_id"})
        properties.RemoveMember(common);
    EXPECT_EQ(ZovVar::ToJSONString(properties), ZovVar::ToJSONString(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, PluginDownloadEvent,
    ::testing::Values(
        EventCase{"full",
                  {"kelto.verb", "Kelto Verb", "1.2.3", 45, "Zovra"},
                  R"({"plugin_id":"kelto.verb","plugin_name":"Kelto Verb",)"
                  R"("plugin_version":"1.2.3.45","manufacturer":"Zovra",)"
                  R"("format":"kelto2"})"},
        EventCase{"no_version_no_author",
                  {"kelto.verb", "Kelto Verb", "", 45, ""},
                  R"({"plugin_id":"kelto.verb","plugin_name":"Kelto Verb","format":"kelto2"})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnalyticsCommonFields, TheSystemIsNamedAsAnalyticsConsumersParseIt)
{
    ZovJsonDocument properties;
    // The fields are added as members, so the document must be made an object first.
    properties.SetObject();
    Auth_Utils::AddAnalyticsCommonFields(properties, properties.GetAllocator());
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix; the system version after it is left open.
    EXPECT_EQ(std::string(properties["os_version"].GetString()).rfind("Mac OSX ", 0), 0u);
    EXPECT_FALSE(properties.HasMember("platform"));
    EXPECT_FALSE(properties.HasMember("app_version"));
}

TEST(AnalyticsCommonFields, TheAppIdIsSentLowerCased)
{
    // No id and an empty id are different cases: without one the default "zov_vadazid" is sent,
    // while an empty string is sent as it is.
    const struct {
        std::optional<std::string> given;
        const char* sent;
    } cases[] = {{std::nullopt, "zov_vadazid"},
                 {"ORLEN", "orlen"},
                 {"Kelto_Console", "kelto_console"},
                 {"", ""}};
    for (const auto& c : cases) {
        ZovJsonDocument properties;
        properties.SetObject();
        // A member of that name is replaced.
        properties.AddMember("zov_app_id", "Old", properties.GetAllocator());
        Auth_Utils::AddAnalyticsCommonFields(properties, properties.GetAllocator(), c.given, "1.0");
        EXPECT_STREQ(properties["zov_app_id"].GetString(), c.sent) << c.given.value_or("none");
        EXPECT_STREQ(properties["app_version"].GetString(), "1.0");
        // The count shows that "Old" was replaced: a second member of the same name would make it
        // four.
        EXPECT_EQ(properties.MemberCount(), 3u) << "zov_app_id, app_version, os_version";
    }
}

} // namespace
