/*
 * Checks the analytics commands from the outside: what they list, which requests they refuse and
 * what JSON leaves the clients. Requests are posted through the fixture, their error keys
 * compared, and the sent batch is read to see how properties were added, renamed or dropped. Two
 * tests call the static helpers of Auth_AnalyticCommand directly, for the application id and the
 * event time. Accepting a request does not mean sending it: some cases return success and send
 * nothing, so the error key and the batch are checked separately.
 */
#include "AnalyticsCommandsSupport.h"

#include "foundation/log/ZovLog.h"
#include "support/HasErrorKey.h"
#include "support/LogCapture.h"
#include "tree/ZovSrv_ToolInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using analyticstest::CommandsFixture;

std::string Text(const ZovJsonValue& value, const char* name)
{
    const ZovJsonValue& member = ZovVar::GetMember(value, name);
    return member.IsString() ? member.GetString() : std::string("<none>");
}

class AuthAnalyticCommandTest : public CommandsFixture {};

TEST_F(AuthAnalyticCommandTest, TheFolderListsNineToolsWithTheirParametersInOrder)
{
    const struct {
        const char* name;
        std::vector<std::string> parameters;
    } rows[] = {
        {"send_analytic",
         {"zov_app_id", "app_version", "timestamp_us", "timestamp_iso8601", "event_type",
          "event_name", "event_props"}},
        {"send_cloud_log",
         {"zov_app_id", "app_version", "timestamp_us", "timestamp_iso8601", "category", "severity",
          "message"}},
        {"loaded_plugin",
         {"timestamp_us", "timestamp_iso8601", "zov_app_id", "app_version", "plugin_id", "daw_name",
          "daw_version", "format", "num_instances", "user_initiated", "event_props"}},
        {"unloaded_plugin",
         {"timestamp_us", "timestamp_iso8601", "zov_app_id", "app_version", "plugin_id", "daw_name",
          "daw_version", "format", "features", "parameters", "num_instances", "user_initiated",
          "event_props"}},
        {"opened_plugin_ui",
         {"timestamp_us", "timestamp_iso8601", "zov_app_id", "app_version", "plugin_id", "daw_name",
          "daw_version", "format", "event_props", "num_instances"}},
        {"closed_plugin_ui",
         {"timestamp_us", "timestamp_iso8601", "zov_app_id", "app_version", "plugin_id", "daw_name",
          "daw_version", "format", "event_props", "features", "parameters", "presets",
          "preset_dirty", "num_instances"}},
        {"onboarding_completed",
         {"timestamp_us", "timestamp_iso8601", "zov_app_id", "app_version", "onboarding_status",
          "source_page"}},
        {"zovc_events",
         {"timestamp_us", "timestamp_iso8601", "zov_app_id", "app_version", "event_name",
          "event_props"}},
        {"promo_followed",
         {"timestamp_us", "timestamp_iso8601", "zov_app_id", "app_version", "promo_name",
          "promo_info", "event_properties"}},
    };
    std::vector<std::string> names;
    for (const auto& [name, command] : mFolder->GetCommands())
        names.push_back(name);
    EXPECT_EQ(names.size(), 9u);
    for (const auto& row : rows) {
        ZovSrv_Command* command = mFolder->FindCommand(row.name);
        ASSERT_NE(command, nullptr) << row.name;
        ZovJsonDocument out(ZovJson::kObjectType);
        {
            // The inner block ends info, which writes into out, before the schema is read from
            // out.
            ZovSrv_ToolInfo info(Zov::eToolFormat_MCP, out, out.GetAllocator());
            command->Describe(info);
        }
        const ZovJsonValue& properties = out["inputSchema"]["properties"];
        // The names are compared as a list, so a parameter that moves fails as much as one that is
        // missing.
        std::vector<std::string> parameters;
        for (auto m = properties.MemberBegin(); m != properties.MemberEnd(); ++m)
            parameters.emplace_back(m->name.GetString());
        EXPECT_EQ(parameters, row.parameters) << row.name;
        EXPECT_FALSE(Text(out, "description").empty()) << row.name;
    }
}

TEST_F(AuthAnalyticCommandTest, TheReportingAppIdFollowsItsTable)
{
    // Two ids are mapped to others (Keltox_Plugins to Zov_Vadazid, Kelto2_Plugins to Kelto2), and
    // ORLEN passes through unchanged. A missing id or one that is not a string becomes
    // Zov_Vadazid, while an empty one stays empty, which lets send_analytic refuse it later.
    const struct {
        const char* parameters;
        const char* id;
    } rows[] = {
        {R"({"zov_app_id": "Keltox_Plugins"})", "Zov_Vadazid"},
        {R"({"zov_app_id": "Kelto2_Plugins"})", "Kelto2"},
        {R"({})", "Zov_Vadazid"},
        {R"({"zov_app_id": 12})", "Zov_Vadazid"},
        {R"({"zov_app_id": "ORLEN"})", "ORLEN"},
        {R"({"zov_app_id": ""})", ""},
    };
    for (const auto& row : rows) {
        ZovJsonDocument parameters;
        ASSERT_TRUE(ZovVar::ParseJSON(parameters, row.parameters));
        EXPECT_EQ(Auth_AnalyticCommand::GetReportingAppId(parameters), row.id) << row.parameters;
    }
}

TEST_F(AuthAnalyticCommandTest, EventTimesComeFromTheIsoTextOrTheMicroseconds)
{
    // A non-empty ISO text wins and is passed on unread, even "not a time". An empty one gives way
    // to the microseconds: 1700000000123456 is 1700000000 s and 123456 us, cut to .123. Values
    // that are not whole numbers, 1.5 and "12", count as 0 and so give the start of 1970.
    const struct {
        const char* parameters;
        const char* time;
    } rows[] = {
        {R"({"timestamp_iso8601": "not a time", "timestamp_us": 5})", "not a time"},
        {R"({"timestamp_iso8601": "", "timestamp_us": 1700000000123456})",
         "2023-11-14T22:13:20.123Z"},
        {R"({"timestamp_us": 1.5})", "1970-01-01T00:00:00.000Z"},
        {R"({"timestamp_us": "12"})", "1970-01-01T00:00:00.000Z"},
    };
    for (const auto& row : rows) {
        ZovJsonDocument parameters;
        ASSERT_TRUE(ZovVar::ParseJSON(parameters, row.parameters));
        EXPECT_EQ(Auth_AnalyticCommand::GetEventTimestamp(parameters), row.time) << row.parameters;
    }
    ZovJsonDocument none(ZovJson::kObjectType);
    // Without either parameter the current time is used, so just its length can be checked: 24
    // characters, as in 2023-11-14T22:13:20.123Z.
    EXPECT_EQ(Auth_AnalyticCommand::GetEventTimestamp(none).size(), 24u) << "now, with ms";
}

TEST_F(AuthAnalyticCommandTest, SendAnalyticRefusesIncompleteRequests)
{
    // An absent application id or version has a default, but an empty one is refused. The event
    // type is case-sensitive, so "Track" fails, and it has no default to fall back on. The last
    // row passes these checks, "screen" included, and fails on the application id.
    const struct {
        const char* parameters;
        const char* error; // null: success
    } rows[] = {
        {R"({"zov_app_id": "", "event_type": "track", "event_name": "E"})", "zovsrv.invalid_value"},
        {R"({"app_version": "", "event_type": "track", "event_name": "E"})",
         "zovsrv.invalid_value"},
        {R"({"event_type": "track", "event_name": ""})", "zovsrv.invalid_value"},
        {R"({"event_type": "Track", "event_name": "E"})", "zovsrv.invalid_value"},
        {R"({"event_name": "E"})", "zovsrv.invalid_value"},
        {R"({"event_type": "track", "event_name": "E"})", nullptr},
        {R"({"zov_app_id": "Unknown", "event_type": "screen", "event_name": "E"})",
         "auth.invlalid_app"},
    };
    for (const auto& row : rows) {
        const char* error = Post("send_analytic", row.parameters);
        // Null becomes "success" before the comparison, since a std::string cannot be built from a
        // null pointer, and the comparison is then by text rather than by address.
        EXPECT_EQ(error ? std::string(error) : "success", row.error ? row.error : "success")
            << row.parameters;
    }
    const ZovJsonDocumentPtr body = Sent("Zov_Vadazid");
    ASSERT_TRUE(body);
    // One row of the table succeeded, so its message is the first in the batch.
    const ZovJsonValue& message = (*body)["batch"][0];
    EXPECT_EQ(Text(message["properties"], "app_version"), "0.0.0.0") << "absent version";
    EXPECT_EQ(Text(message["properties"], "zov_app_id"), "zov_vadazid");
}

// One event's properties, or one cloud-log line, is at most 64 KiB.
TEST_F(AuthAnalyticCommandTest, OversizedEventsAndLinesAreRefused)
{
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    // 70000 characters exceed the limit of 65536 by themselves, whatever the rest of the request
    // adds.
    const std::string big(70000, 'x');
    // In these texts the raw literal stops inside an open string; the tail after big closes the
    // string, then the inner object where there is one, and the request.
    for (const std::string& parameters :
         {R"({"event_type": "track", "event_name": "E", "event_props": {"p": ")" + big + "\"}}",
          R"({"event_name": "E", "event_props": {"p": ")" + big + "\"}}",
          R"({"promo_name": "P", "promo_info": ")" + big + "\"}",
          R"({"zov_app_id": "ORLEN", "message": ")" + big + "\"}"}) {
        const char* command = parameters.find("promo") != std::string::npos     ? "promo_followed"
                              : parameters.find("message") != std::string::npos ? "send_cloud_log"
                              : parameters.find("event_type") != std::string::npos ? "send_analytic"
                                                                                   : "zovc_events";
        const char* error = Post(command, parameters);
        EXPECT_EQ(error ? std::string(error) : "success", "zovsrv.invalid_value") << command;
    }
    EXPECT_EQ(log.Count("refused: "), 4);
    // A text of 1000 characters passes, so the refusals above come from the size and not from the
    // shape of the request.
    EXPECT_EQ(Post("send_analytic", R"({"event_type": "track", "event_name": "E",
                                        "event_props": {"p": ")" +
                                        std::string(1000, 'x') + "\"}}"),
              nullptr);
}

TEST_F(AuthAnalyticCommandTest, SendAnalyticShapesEachKindOfMessage)
{
    mKeys.Set("enable_identify_analytic", true);
    mKeys.Set("removed_segment_events", "");
    // The plugin's version and number are joined to 2.1.0.1234 in the event, and its name turns up
    // as the description. The event below names just the id pl1, so these values have to come from
    // this entry.
    mApps->mPlugins["pl1"] = {"Kelto Comp", "2.1.0", 1234};
    ASSERT_EQ(Post("send_analytic",
                   R"({"event_type": "page", "event_name": "Home", "event_props": {"x": 1}})"),
              nullptr);
    // A page_name among the properties replaces the event name "Home" and is taken out of the
    // properties, as batch[1] shows.
    ASSERT_EQ(Post("send_analytic", R"({"event_type": "page", "event_name": "Home",
                   "event_props": {"page_name": "Store"}})"),
              nullptr);
    // An identify request with an empty name is refused though identify events are switched on
    // above; it leaves no message, so the four requests make a batch of three.
    ASSERT_EQ(std::string(Post("send_analytic", R"({"event_type": "identify", "event_name": "",
                   "event_props": {}})")),
              "zovsrv.invalid_value");
    ASSERT_EQ(Post("send_analytic", R"({"event_type": "track", "event_name": "Opened Plugin",
                   "event_props": {"email": "a@b.example", "plugin_id": "pl1"}})"),
              nullptr);
    const ZovJsonDocumentPtr body = Sent("Zov_Vadazid");
    ASSERT_TRUE(body);
    const ZovJsonValue& batch = (*body)["batch"];
    ASSERT_EQ(batch.Size(), 3u);
    EXPECT_EQ(Text(batch[0], "name"), "Home");
    EXPECT_EQ(Text(batch[1], "name"), "Store");
    EXPECT_FALSE(batch[1]["properties"].HasMember("page_name"));
    const ZovJsonValue& plugin = batch[2]["properties"];
    EXPECT_FALSE(plugin.HasMember("email"));
    EXPECT_EQ(Text(plugin, "plugin_version"), "2.1.0.1234");
    EXPECT_EQ(Text(plugin, "version"), "2.1.0.1234");
    EXPECT_EQ(Text(plugin, "description"), "Kelto Comp");
    EXPECT_EQ(Text(plugin, "manufacturer"), "Zovra");

    // The same event from another application keeps "email".
    ASSERT_EQ(Post("send_analytic", R"({"zov_app_id": "ORLEN", "event_type": "track",
                   "event_name": "Opened Plugin", "event_props": {"email": "a@b.example"}})"),
              nullptr);
    const ZovJsonDocumentPtr orlen = Sent("ORLEN");
    ASSERT_TRUE(orlen);
    EXPECT_EQ(Text((*orlen)["batch"][0]["properties"], "email"), "a@b.example");
}

TEST_F(AuthAnalyticCommandTest, TheOtherEventCommandsBuildTheirProperties)
{
    EXPECT_EQ(Post("zovc_events", R"({"event_props": {"a": 1}})"),
              std::string("zovsrv.invalid_value"));
    EXPECT_EQ(Post("zovc_events", R"({"event_name": "Clicked", "event_props": {"a": 1}})"),
              nullptr);
    // Neither odd value is refused: the unknown status is sent as it is, and the page that is no
    // text becomes an empty string.
    EXPECT_EQ(Post("onboarding_completed", R"({"onboarding_status": "bogus", "source_page": 3})"),
              nullptr);
    EXPECT_EQ(Post("promo_followed", R"({"promo_name": "Spring"})"), nullptr);
    EXPECT_EQ(Post("promo_followed", R"({"promo_name": "Spring", "promo_info": "banner",
                   "event_properties": {"slot": 2}})"),
              nullptr);
    const ZovJsonDocumentPtr body = Sent("Zov_Vadazid");
    ASSERT_TRUE(body);
    const ZovJsonValue& batch = (*body)["batch"];
    ASSERT_EQ(batch.Size(), 3u) << "a promotion without its info sends nothing";
    const ZovJsonValue& zovc = batch[0]["properties"];
    EXPECT_EQ(Text(batch[0], "event"), "Clicked");
    EXPECT_TRUE(zovc.HasMember("os_version"));
    EXPECT_FALSE(zovc.HasMember("zov_app_id"));
    EXPECT_FALSE(zovc.HasMember("app_version"));
    EXPECT_EQ(Text(batch[1], "event"), "Onboarding Completed");
    EXPECT_EQ(Text(batch[1]["properties"], "onboarding_status"), "bogus");
    EXPECT_EQ(Text(batch[1]["properties"], "source_page"), "");
    EXPECT_EQ(Text(batch[2], "event"), "Spring");
    std::vector<std::string> names;
    for (auto m = batch[2]["properties"].MemberBegin(); m != batch[2]["properties"].MemberEnd();
         ++m)
        names.emplace_back(m->name.GetString());
    // promo_info comes first and the members of event_properties follow it. At least one more
    // property comes after them, so the size is a lower bound, which also guards the indexes.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "promo_info");
    EXPECT_EQ(names[1], "slot");
}

// An id no served application has is refused; a served application without
// clients is known, and its event is dropped as before.
TEST_F(AuthAnalyticCommandTest, EveryEventCommandRefusesAnIdNoServedApplicationHas)
{
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    mApps->mKnown.insert("Quiet");
    const struct {
        const char* command;
        const char* rest; // the request's members after the app id
    } rows[] = {
        {"send_analytic", R"("event_type": "track", "event_name": "E")"},
        {"zovc_events", R"("event_name": "E")"},
        {"onboarding_completed", R"("onboarding_status": "success")"},
        {"promo_followed", R"("promo_name": "P", "promo_info": "i")"},
        {"send_cloud_log", R"("message": "m")"},
    };
    for (const auto& row : rows) {
        // Keltox_Plugins belongs to no application either, yet is accepted: it is mapped to
        // Zov_Vadazid, which the fixture serves. Quiet has no client, so success here means the
        // request was valid, not that something was sent.
        for (const char* app : {"Nowhere", "Quiet", "Keltox_Plugins"}) {
            const std::string parameters =
                std::string(R"({"zov_app_id": ")") + app + R"(", )" + row.rest + "}";
            const char* error = Post(row.command, parameters.c_str());
            const std::string expected =
                std::string(app) == "Nowhere" ? "auth.invlalid_app" : "success";
            EXPECT_EQ(error ? std::string(error) : "success", expected)
                << row.command << " " << parameters;
        }
    }
    EXPECT_TRUE(log.Contains("SendCloudLogCmd - refused: no application 'Nowhere'"));
}

TEST_F(AuthAnalyticCommandTest, SendCloudLogNeedsTheLogAndHandsTheLineToTheAppsClient)
{
    // This has to run before LogCapture is created: without a log in place the command refuses
    // with zovsrv.invalid_object. Once there is one, a missing logs client is no error, as the
    // Kelto2 request further down shows.
    EXPECT_EQ(Post("send_cloud_log", R"({"message": "m"})"), std::string("zovsrv.invalid_object"));

    zovtest::LogCapture log(eZovLog_Severity_Warn);
    auto logs = std::make_shared<Cloud_Logs>(Parts());
    logs->Initialize();
    logs->SetCredentials("ORLEN", "https://intake.example", "key", "", 100, 100);
    logs->SetEnabled(true);
    logs->NetworkGeneralReachabilityChanged(true);
    mApps->mLogs["ORLEN"] = logs;

    // Here the microseconds win over the ISO text, the reverse of GetEventTimestamp: 1000 us give
    // .001 s after the start of 1970. In the second row an unknown category becomes General, an
    // absent severity leaves the level out, and an object is written as indented JSON. In the
    // third, 1.5 counts as 0, "error" is raised to ERROR and the number 5 gives an empty message.
    const struct {
        const char* parameters;
        const char* message;
        const char* service;
        const char* level; // "<none>": no level
        const char* timestamp;
    } rows[] = {
        {R"({"zov_app_id": "ORLEN", "timestamp_us": 1000, "timestamp_iso8601":
            "2024-01-01T00:00:00Z", "category": "cloud", "severity": "WARN", "message": "m1"})",
         "m1", "Cloud", "WARN", "1970-01-01T00:00:00.001Z"},
        {R"({"zov_app_id": "ORLEN", "timestamp_iso8601": "2024-01-01T00:00:00Z",
            "category": "nope", "message": {"k": 1}})",
         "{\n    \"k\": 1\n}", "General", "<none>", "2024-01-01T00:00:00.000Z"},
        {R"({"zov_app_id": "ORLEN", "timestamp_us": 1.5, "severity": "error", "message": 5})", "",
         "General", "ERROR", "1970-01-01T00:00:00.000Z"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Post("send_cloud_log", row.parameters), nullptr) << row.parameters;
    // Kelto2 is known through its analytics client but has no logs client, so the line is accepted
    // and goes nowhere; the batch size checked below does not count it.
    EXPECT_EQ(Post("send_cloud_log", R"({"zov_app_id": "Kelto2", "message": "dropped"})"), nullptr);
    mHTTP->Clear();
    logs->SendBatchMessage(0);
    ASSERT_EQ(mHTTP->Requests().size(), 1u);
    const ZovJsonDocumentPtr body = mHTTP->Requests()[0].Body();
    // The body is a bare array, not an object with "batch" as for analytics, and its items keep
    // the order in which the lines were posted.
    ASSERT_EQ(body->Size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const ZovJsonValue& item = (*body)[static_cast<ZovJson::SizeType>(i)];
        EXPECT_EQ(Text(item, "message"), rows[i].message);
        EXPECT_EQ(Text(item, "service"), rows[i].service);
        EXPECT_EQ(Text(item, "level"), rows[i].level);
        EXPECT_EQ(Text(item, "timestamp"), rows[i].timestamp);
        EXPECT_EQ(Text(item, "app_id"), "ORLEN");
        EXPECT_EQ(Text(item, "app_version"), "0.0.0.0");
    }
    logs->Shutdown();
}

} // namespace
