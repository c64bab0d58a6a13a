/*
 * Posts plug-in reports to the analytics commands, flushes them and checks the events that the
 * application's client then sends. The reports of a kind are gathered into groups, and a flush
 * turns a group into one event with a "plugins" array. The tests flush either directly through
 * FlushAll or by moving the manual clock until the timer does it. What was sent is read back with
 * Sent and filtered by event name, so a test must post, flush and read in that order.
 */
#include "AnalyticsCommandsSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

using analyticstest::CommandsFixture;

std::string TextPluginAnalyticCommand(const ZovJsonValue& value, const char* name)
{
    const ZovJsonValue& member = ZovVar::GetMember(value, name);
    return member.IsString() ? member.GetString() : std::string("<none>");
}

class AuthPluginAnalyticCommandTest : public CommandsFixture {
protected:
    void SetUp() override
    {
        CommandsFixture::SetUp();
        mKeys.Set("removed_segment_events", "");
    }
    // The events the app's client got, by event name.
    std::vector<const ZovJsonValue*> Events(const ZovJsonDocumentPtr& body, const char* name)
    {
        // The pointers lead into body, so the caller must keep the document alive while it uses
        // them. That is why the tests store the result of Sent in a variable before they look
        // inside an event.
        std::vector<const ZovJsonValue*> events;
        // No document counts as no events, so a test can check for "nothing sent" without handling
        // null first.
        if (!body)
            return events;
        for (const ZovJsonValue& message : (*body)["batch"].GetArray())
            if (TextPluginAnalyticCommand(message, "event") == name)
                events.push_back(&message);
        return events;
    }
};

TEST_F(AuthPluginAnalyticCommandTest, LoadsAreSummedPerGroupInPluginIdOrder)
{
    const char* daw = R"("daw_name": "Live", "daw_version": "12", "format": "vst3")";
    // Three loads of A: one counts 1, one counts 2, and the one without "num_instances" counts as
    // 1. The sum checked below is 1 + 2 + 1 = 4.
    for (const std::string& extra :
         {std::string(R"("num_instances": 1)"), std::string(R"("num_instances": 2)"),
          std::string(R"("x": 0)")})
        ASSERT_EQ(Post("loaded_plugin",
                       "{\"plugin_id\": \"A\", " + std::string(daw) + ", " + extra + "}"),
                  nullptr);
    ASSERT_EQ(Post("loaded_plugin", "{\"plugin_id\": \"B\", " + std::string(daw) + "}"), nullptr);
    // The same plug-in in another DAW version is another group.
    ASSERT_EQ(Post("loaded_plugin", R"({"plugin_id": "A", "daw_name": "Live", "daw_version": "11",
                   "format": "vst3", "num_instances": 4294967296})"),
              nullptr);
    Auth_PluginAnalyticCommand::FlushAll();
    const ZovJsonDocumentPtr eventsBody = Sent("Zov_Vadazid");
    const auto events = Events(eventsBody, "Loaded Plugin");
    ASSERT_EQ(events.size(), 2u);
    // The version 11 group was posted last but is expected first, so the order of the events does
    // not follow the order of the reports.
    const ZovJsonValue& v11 = (*events[0])["properties"];
    const ZovJsonValue& v12 = (*events[1])["properties"];
    EXPECT_EQ(TextPluginAnalyticCommand(v11, "daw_version"), "11");
    // The posted 4294967296 is 2^32, one more than the largest unsigned 32-bit value. It is
    // neither cut down to 0 nor clamped to the maximum.
    EXPECT_EQ(v11["plugins"][0]["num_instances"].GetInt(), 1) << "a count beyond 32 bits is 1";
    ASSERT_EQ(v12["plugins"].Size(), 2u);
    EXPECT_EQ(TextPluginAnalyticCommand(v12["plugins"][0], "plugin_id"), "A");
    EXPECT_EQ(v12["plugins"][0]["num_instances"].GetInt(), 4);
    EXPECT_EQ(TextPluginAnalyticCommand(v12["plugins"][1], "plugin_id"), "B");
    EXPECT_EQ(v12["plugins"][1]["num_instances"].GetInt(), 1);
    EXPECT_EQ(TextPluginAnalyticCommand(v12, "zov_app_id"), "zov_vadazid");
    EXPECT_EQ(TextPluginAnalyticCommand(v12, "format"), "vst3");
    // Reading again after the one flush must find no loads, or the same instances would be counted
    // twice.
    EXPECT_TRUE(Events(Sent("Zov_Vadazid"), "Loaded Plugin").empty()) << "flushed once";
}

TEST_F(AuthPluginAnalyticCommandTest, EntriesKeepTheRulesOfTheirKind)
{
    // origin follows the last flag; open keeps the first time, close the last.
    ASSERT_EQ(Post("loaded_plugin", R"({"plugin_id": "A", "user_initiated": false})"), nullptr);
    // A ends on true and B on false, so a rule that kept the first flag, or let true win, would
    // fail for one of the two.
    ASSERT_EQ(Post("loaded_plugin", R"({"plugin_id": "A", "user_initiated": true})"), nullptr);
    ASSERT_EQ(Post("loaded_plugin", R"({"plugin_id": "B", "user_initiated": true})"), nullptr);
    ASSERT_EQ(Post("loaded_plugin", R"({"plugin_id": "B", "user_initiated": false})"), nullptr);
    ASSERT_EQ(Post("opened_plugin_ui", R"({"plugin_id": "A", "timestamp_iso8601": "t1"})"),
              nullptr);
    ASSERT_EQ(Post("opened_plugin_ui", R"({"plugin_id": "A", "timestamp_iso8601": "t2"})"),
              nullptr);
    // "presets" is a number here, not an array, and is missing from the usage expected below.
    ASSERT_EQ(Post("closed_plugin_ui", R"({"plugin_id": "A", "timestamp_iso8601": "t1",
                   "features": ["eq"], "presets": 5})"),
              nullptr);
    ASSERT_EQ(Post("closed_plugin_ui", R"({"plugin_id": "A", "timestamp_iso8601": "t2",
                   "features": ["eq", "comp"], "preset_dirty": [{"n": 1}]})"),
              nullptr);
    // This report is for B, yet its t3 becomes the time of the whole closed event: the last time
    // is taken over the group, not per plug-in.
    ASSERT_EQ(Post("closed_plugin_ui", R"({"plugin_id": "B", "timestamp_iso8601": "t3"})"),
              nullptr);
    // event_props: the latest object wins, "num_instances" in it replaces the sum, and
    // "email" is dropped for the desktop application only.
    ASSERT_EQ(Post("unloaded_plugin", R"({"plugin_id": "C", "event_props": {"email": "e", "k": 1},
                   "features": ["x"]})"),
              nullptr);
    // A text in place of an object leaves the earlier event_props standing, but the report still
    // counts. C therefore ends with k = 1 and 1 + 1 = 2 instances.
    ASSERT_EQ(Post("unloaded_plugin", R"({"plugin_id": "C", "event_props": "ignored"})"), nullptr);
    ASSERT_EQ(Post("unloaded_plugin", R"({"plugin_id": "D", "event_props": {"num_instances": 9}})"),
              nullptr);
    // (Another group: a group reports to the app of its latest report.)
    ASSERT_EQ(Post("unloaded_plugin", R"({"zov_app_id": "ORLEN", "plugin_id": "C",
                   "daw_name": "Logic", "event_props": {"email": "e"}})"),
              nullptr);
    Auth_PluginAnalyticCommand::FlushAll();

    const ZovJsonDocumentPtr body = Sent("Zov_Vadazid");
    const auto loaded = Events(body, "Loaded Plugin");
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(TextPluginAnalyticCommand((*loaded[0])["properties"]["plugins"][0], "origin"),
              "user");
    EXPECT_EQ(TextPluginAnalyticCommand((*loaded[0])["properties"]["plugins"][1], "origin"),
              "session");
    const auto opened = Events(body, "Opened Plugin");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(TextPluginAnalyticCommand(*opened[0], "timestamp"), "t1");
    EXPECT_FALSE((*opened[0])["properties"]["plugins"][0].HasMember("usage"));
    const auto closed = Events(body, "Closed Plugin");
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(TextPluginAnalyticCommand(*closed[0], "timestamp"), "t3");
    const ZovJsonValue& usageA = (*closed[0])["properties"]["plugins"][0]["usage"];
    EXPECT_EQ(ZovVar::ToJSONString(usageA),
              R"({"features":["eq","comp"],"preset_dirty":[{"n":1}]})");
    // A close without usage members still yields an empty "usage" object, whereas opens and
    // unloads have no such member.
    EXPECT_EQ(ZovVar::ToJSONString((*closed[0])["properties"]["plugins"][1]["usage"]), "{}");
    const auto unloaded = Events(body, "Unloaded Plugin");
    ASSERT_EQ(unloaded.size(), 1u);
    const ZovJsonValue& c = (*unloaded[0])["properties"]["plugins"][0];
    EXPECT_FALSE(c.HasMember("email"));
    EXPECT_EQ(c["k"].GetInt(), 1);
    EXPECT_EQ(c["num_instances"].GetInt(), 2);
    EXPECT_FALSE(c.HasMember("usage")) << "unloads collect no usage";
    // D was reported once, which would count as 1; the 9 inside its event_props takes the place of
    // that count.
    EXPECT_EQ((*unloaded[0])["properties"]["plugins"][1]["num_instances"].GetInt(), 9);

    const ZovJsonDocumentPtr orlenBody = Sent("ORLEN");
    const auto orlen = Events(orlenBody, "Unloaded Plugin");
    ASSERT_EQ(orlen.size(), 1u);
    EXPECT_EQ(TextPluginAnalyticCommand((*orlen[0])["properties"]["plugins"][0], "email"), "e");
}

TEST_F(AuthPluginAnalyticCommandTest, CountsSaturateInsteadOfWrapping)
{
    const int32_t max = std::numeric_limits<int32_t>::max();
    // The true sum is 3 * 2147483647 = 6442450941. Wrapped to 32 bits it would be 2147483645,
    // still positive and just 2 short of the maximum, so the check has to be for the exact value.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Post("loaded_plugin",
                       "{\"plugin_id\": \"A\", \"num_instances\": " + std::to_string(max) + "}"),
                  nullptr);
    Auth_PluginAnalyticCommand::FlushAll();
    const ZovJsonDocumentPtr eventsBody = Sent("Zov_Vadazid");
    const auto events = Events(eventsBody, "Loaded Plugin");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ((*events[0])["properties"]["plugins"][0]["num_instances"].GetInt(), max);
}

TEST_F(AuthPluginAnalyticCommandTest, TheTimerFlushesAfterAnHourOrHalfAnHourOfQuiet)
{
    // Quiet: the first tick 30 minutes after the last report flushes.
    ASSERT_EQ(Post("loaded_plugin", R"({"plugin_id": "A"})"), nullptr);
    // Up to here 29 min 45 s have passed, which is too early; the 15 s below complete the half
    // hour.
    AdvanceBy(29min + 45s);
    EXPECT_TRUE(Events(Sent("Zov_Vadazid"), "Loaded Plugin").empty());
    AdvanceBy(15s);
    EXPECT_EQ(Events(Sent("Zov_Vadazid"), "Loaded Plugin").size(), 1u);

    // Busy: a report every minute; the flush comes at the first tick an hour
    // after the first of them.
    const auto start = GetClock().GetNow();
    int flushes = 0;
    std::chrono::seconds flushedAt{0};
    // With a report each minute the half hour of quiet cannot come about, so a flush in this loop
    // must come from the hour limit. 75 rounds leave room beyond the latest accepted time of 3675
    // s.
    for (int minute = 0; minute < 75; ++minute) {
        ASSERT_EQ(Post("loaded_plugin", R"({"plugin_id": "A"})"), nullptr);
        AdvanceBy(1min);
        // The increment runs only in a minute that brought events, and its old value is 0 just
        // once, so flushedAt keeps the time of the first flush while flushes goes on counting.
        if (!Events(Sent("Zov_Vadazid"), "Loaded Plugin").empty() && flushes++ == 0)
            flushedAt =
                std::chrono::duration_cast<std::chrono::seconds>(GetClock().GetNow() - start);
    }
    EXPECT_GE(flushes, 1);
    EXPECT_GE(flushedAt, 3600s);
    EXPECT_LT(flushedAt, 3600s + 75s);
}

TEST_F(AuthPluginAnalyticCommandTest, ReportsOfAnAppWithoutAClientAreDroppedAtTheFlush)
{
    ASSERT_EQ(Post("opened_plugin_ui", R"({"zov_app_id": "Unknown", "plugin_id": "A"})"), nullptr);
    ASSERT_EQ(Post("opened_plugin_ui", R"({"zov_app_id": "", "plugin_id": "A"})"), nullptr);
    Auth_PluginAnalyticCommand::FlushAll();
    // The client is added between two flushes on purpose. Had the first flush kept the report for
    // lack of a client, the second would now deliver it and the check below would fail.
    mApps->mAnalytics["Unknown"] = MakeClient("{\"userId\": \"u\"}", "Unknown");
    Auth_PluginAnalyticCommand::FlushAll();
    EXPECT_TRUE(Events(Sent("Unknown"), "Opened Plugin").empty()) << "not kept for later";
    EXPECT_EQ(Auth_PluginAnalyticCommand::NumInstances(), 4u);
}

} // namespace
