/*
 * Checks the log category table: name lookup, ids handed out at run time, severity levels per
 * category and sink, and the gates and sink masks worked out from them. Levels are first written
 * to static tables shared by the whole process, then Apply brings them into a table object
 * together with a config, and only after that do the gates, effective levels and route masks hold
 * the values the cases read. Severities run from none at 0 through error 1, warn 2, info 3 and
 * more_info 4 to debug 5, so a higher number lets more through. Because the static tables outlive
 * a test, the fixture resets them around every case.
 */
#include "foundation/log/ZovLogCategories.h"

#include <gtest/gtest.h>

namespace {

// A category table outside any log, with the process-wide tables reset around
// each case.
class LogCategoriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The configured and override tables are static, so levels left by an earlier test in the
        // same process would change the results here. The names are filled in next because the
        // lookups below depend on them.
        ZovLogCategories::sConfiguredSeverities = {};
        ZovLogCategories::SetSeverityOverrides(nullptr);
        mTable.InitCategoryNames();
    }
    void TearDown() override
    {
        ZovLogCategories::sConfiguredSeverities = {};
        ZovLogCategories::SetSeverityOverrides(nullptr);
        // Gates are static as well, and resetting the severity tables is not relied on to close
        // them. Without this call a gate opened by one case could still be open in the next.
        ZovLogCategories::ClearGates();
    }
    // Works in two steps whose order matters: the process-wide levels are copied into the table
    // first, then the config is applied on top. Tests must set their process-wide levels before
    // calling this, since later changes are not in the copy. The default argument is an empty
    // config, which leaves the process-wide levels in force.
    void Apply(const ZovLog_LevelTable& config = {})
    {
        mTable.CopyProcessSeverities();
        mTable.ApplySeverities(config);
    }
    static int32_t Gate(ZovLog_Category c) { return ZovLogCategories::sCategoryLevel[c].load(); }
    static int32_t TimerGate(ZovLog_Category c)
    {
        return ZovLogCategories::sCategoryTimerLevel[c].load();
    }

    // GoogleTest builds a new fixture object for each test, so runtime categories registered in
    // one test do not use up ids in another.
    ZovLogCategories mTable;
};

TEST_F(LogCategoriesTest, NamedCategoriesKeepTheirListPositions)
{
    // The ids are written as plain numbers on purpose: inserting or moving a name in the list
    // shifts the ones after it and fails here.
    struct Case {
        const char* name;
        uint32_t id;
    } cases[] = {{"All", 0},         {"None", 1},       {"General", 2},
                 {"Threads", 15},    {"CloudLogs", 27}, {"Exceptions", 125},
                 {"MCPServer", 174}, {"AddOns", 190},   {"ARA_Resample", 176}};
    for (const auto& c : cases) {
        ZovLog_Category id{};
        ASSERT_TRUE(mTable.FindCategory(c.name, id)) << c.name;
        EXPECT_EQ(id, c.id) << c.name;
        EXPECT_EQ(mTable.CategoryName(c.id), c.name);
    }
    EXPECT_EQ(eZovLog_Category_AddOns, 190u);
    EXPECT_EQ(eZovLog_Category_Asserts, 5u);
}

TEST_F(LogCategoriesTest, LookupIgnoresCaseAndKeepsDisplayName)
{
    ZovLog_Category a{}, b{};
    ASSERT_TRUE(mTable.FindCategory("CloudLogs", a));
    ASSERT_TRUE(mTable.FindCategory("cloudlogs", b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(mTable.CategoryName(a), "CloudLogs");

    // Starts at a known value to show that a failed lookup returns false and leaves the output
    // argument alone.
    ZovLog_Category untouched = eZovLog_Category_General;
    EXPECT_FALSE(mTable.FindCategory("NoSuchCategory", untouched));
    EXPECT_EQ(untouched, eZovLog_Category_General);
    // An id without a name gives an empty string.
    EXPECT_EQ(mTable.CategoryName(200), "");
}

TEST(LogSeverityNames, ParseAndPrint)
{
    struct Case {
        const char* text;
        ZovLog_Severity severity;
    } cases[] = {{"debug", eZovLog_Severity_Debug},  {"Debug", eZovLog_Severity_Debug},
                 {"DEBUG", eZovLog_Severity_Debug},  {"more_info", eZovLog_Severity_MoreInfo},
                 {"error", eZovLog_Severity_Error},  {"warn", eZovLog_Severity_Warn},
                 {"info", eZovLog_Severity_Info},    {"none", eZovLog_Severity_None},
                 {"verbose", eZovLog_Severity_None}, {"", eZovLog_Severity_None}};
    // Case is ignored, and text that is not a severity name, including the empty string, gives
    // none. A caller therefore cannot tell a misspelt name from an explicit "none".
    for (const auto& c : cases)
        EXPECT_EQ(ZovLogCategories::StringToSeverity(c.text), c.severity) << c.text;
    EXPECT_STREQ(ZovLogCategories::SeverityToString(eZovLog_Severity_MoreInfo), "more_info");
    // Values outside the enum, above or below, print as "none", so a bad cast does not index past
    // the names.
    EXPECT_STREQ(ZovLogCategories::SeverityToString(static_cast<ZovLog_Severity>(9)), "none");
    EXPECT_STREQ(ZovLogCategories::SeverityToString(static_cast<ZovLog_Severity>(-1)), "none");
}

TEST(LogSinkNames, ParseKnownNamesOnly)
{
    ZovLog_Sink sink = eZovLog_Sink_Cloud;
    EXPECT_TRUE(ZovLogCategories::StringToSink("Breadcrumb", sink));
    EXPECT_EQ(sink, eZovLog_Sink_Breadcrumb);
    EXPECT_TRUE(ZovLogCategories::StringToSink("TIMER", sink));
    EXPECT_EQ(sink, eZovLog_Sink_Timer);
    // An unknown sink name returns false and keeps the previous value, here Timer from the call
    // before.
    EXPECT_FALSE(ZovLogCategories::StringToSink("syslog", sink));
    EXPECT_EQ(sink, eZovLog_Sink_Timer);
}

TEST_F(LogCategoriesTest, RuntimeCategoriesCountDownFrom229AndCutNames)
{
    const std::string longName = "ExtraordinarilyLongCategory"; // 27 characters
    ZovLog_Category id{};
    ASSERT_TRUE(mTable.RegisterRuntimeCategory(longName, id));
    EXPECT_EQ(id, 229u);
    // The stored name is cut to its first 16 characters.
    EXPECT_EQ(mTable.CategoryName(229), "ExtraordinarilyL");

    ZovLog_Category again{};
    // The full 27-character name in another case still finds the row whose name was cut, so
    // registering it again returns 229 and takes no second id.
    ASSERT_TRUE(mTable.RegisterRuntimeCategory("extraordinarilylongcategory", again));
    EXPECT_EQ(again, 229u);

    ASSERT_TRUE(mTable.RegisterRuntimeCategory("SecondNew", id));
    EXPECT_EQ(id, 228u);

    // A name that matches a built-in category gets that category's fixed id instead of the next
    // runtime one, 227.
    ASSERT_TRUE(mTable.RegisterRuntimeCategory("cloud", id));
    EXPECT_EQ(id, eZovLog_Category_Cloud);
}

TEST_F(LogCategoriesTest, RuntimeIdsRunOutAboveTheNamedOnes)
{
    ZovLog_Category id{};
    // Fills every id from 229 down to the first one after the named categories. The names differ
    // ("rt229", "rt228" and so on), as a repeated name would return its old id and use nothing up.
    for (uint32_t expected = 229; expected >= eZovLog_Category_NumNamed; --expected) {
        ASSERT_TRUE(mTable.RegisterRuntimeCategory("rt" + std::to_string(expected), id));
        EXPECT_EQ(id, expected);
    }
    EXPECT_FALSE(mTable.RegisterRuntimeCategory("oneTooMany", id));
    // Unlike a failed FindCategory, a failed registration does write its output: the id becomes
    // General, so a caller that ignores the result still has a usable category.
    EXPECT_EQ(id, eZovLog_Category_General);
}

TEST_F(LogCategoriesTest, SetCategorySeverityWritesMaskedSinksOnly)
{
    ZovLogCategories::SetCategorySeverity(eZovLog_Category_Disks, eZovLog_SinkMask_Timer,
                                          eZovLog_Severity_Debug);
    ZovLogCategories::SetCategorySeverity(eZovLog_Category_Curl, eZovLog_SinkMask_All,
                                          eZovLog_Severity_Warn);
    // The None row refuses levels, so its cells stay 0 below even with every sink in the mask.
    ZovLogCategories::SetCategorySeverity(eZovLog_Category_None, eZovLog_SinkMask_All,
                                          eZovLog_Severity_Debug);
    const auto& t = ZovLogCategories::sConfiguredSeverities;
    for (int sink = 0; sink < kZovLog_NumSinks; ++sink) {
        EXPECT_EQ(t.Get(eZovLog_Category_Disks, sink), sink == eZovLog_Sink_Timer ? 5 : 0);
        EXPECT_EQ(t.Get(eZovLog_Category_Curl, sink), 2);
        EXPECT_EQ(t.Get(eZovLog_Category_None, sink), 0);
    }
    // Neither of these cells was written above, and both read as 0.
    EXPECT_EQ(t.Get(231, 0), 0);
    EXPECT_EQ(t.Get(2, 5), 0);
}

TEST_F(LogCategoriesTest, OverridesReplaceAndClear)
{
    EXPECT_FALSE(ZovLogCategories::HasSeverityOverrides());
    ZovLogCategories::SetCategorySeverityOverride(eZovLog_Category_Cloud, eZovLog_SinkMask_File,
                                                  eZovLog_Severity_Info);
    EXPECT_TRUE(ZovLogCategories::HasSeverityOverrides());
    // Passing a table replaces the overrides as a whole and does not merge: the info level set for
    // Cloud above is gone afterwards, and only the Disks cell remains.
    ZovLog_LevelTable table;
    table.Set(eZovLog_Category_Disks, eZovLog_Sink_Cloud, 4);
    ZovLogCategories::SetSeverityOverrides(&table);
    EXPECT_EQ(ZovLogCategories::sOverrideSeverities.Get(eZovLog_Category_Cloud, 0), 0);
    EXPECT_EQ(ZovLogCategories::sOverrideSeverities.Get(eZovLog_Category_Disks, 3), 4);
    ZovLogCategories::SetSeverityOverrides(nullptr);
    EXPECT_FALSE(ZovLogCategories::HasSeverityOverrides());
}

TEST_F(LogCategoriesTest, EffectiveLevelPrefersOverrideThenConfigThenDefault)
{
    ZovLogCategories::SetCategorySeverity(eZovLog_Category_Curl, eZovLog_SinkMask_File,
                                          eZovLog_Severity_Error);
    ZovLogCategories::SetCategorySeverity(eZovLog_Category_Disks, eZovLog_SinkMask_File,
                                          eZovLog_Severity_Error);
    ZovLogCategories::SetCategorySeverity(eZovLog_Category_Tasks, eZovLog_SinkMask_File,
                                          eZovLog_Severity_Error);
    ZovLogCategories::SetCategorySeverityOverride(eZovLog_Category_Curl, eZovLog_SinkMask_File,
                                                  eZovLog_Severity_Debug);
    // Curl has all three sources and ends at the override's debug, Disks has config over the
    // process-wide error and ends at info, and Tasks has no config cell, so its process-wide error
    // stands.
    ZovLog_LevelTable config;
    config.Set(eZovLog_Category_Curl, eZovLog_Sink_File, eZovLog_Severity_Info);
    config.Set(eZovLog_Category_Disks, eZovLog_Sink_File, eZovLog_Severity_Info);
    Apply(config);
    const auto& e = mTable.EffectiveSeverities();
    EXPECT_EQ(e.Get(eZovLog_Category_Curl, 0), eZovLog_Severity_Debug);
    EXPECT_EQ(e.Get(eZovLog_Category_Disks, 0), eZovLog_Severity_Info);
    EXPECT_EQ(e.Get(eZovLog_Category_Tasks, 0), eZovLog_Severity_Error);
}

TEST_F(LogCategoriesTest, AllRowIsTheFallbackOfEveryGate)
{
    ZovLogCategories::SetCategorySeverity(eZovLog_Category_All, eZovLog_SinkMask_File,
                                          eZovLog_Severity_Info);
    Apply();
    // Starts at 2 because ids 0 and 1 are All and None. No other row has a level of its own, so
    // each takes info from All.
    for (uint32_t id = 2; id < kZovLog_NumCategoryRows; ++id)
        ASSERT_EQ(Gate(ZovLog_Category(id)), eZovLog_Severity_Info) << id;
    // All and None are never gated open.
    EXPECT_EQ(Gate(eZovLog_Category_All), 0);
    EXPECT_EQ(Gate(eZovLog_Category_None), 0);
    // A line passes when its severity is not above the gate: info, 3, passes a gate of 3, while
    // debug, 5, does not.
    EXPECT_TRUE(ZovLogCategories::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Info));
    EXPECT_FALSE(ZovLogCategories::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Debug));
    EXPECT_EQ(mTable.RouteMask(eZovLog_Category_Sqlite, eZovLog_Severity_Info),
              eZovLog_SinkMask_File);
}

// Gate and routing rules, one row per configuration.
TEST_F(LogCategoriesTest, GateAndRoutingTable)
{
    // One SetCategorySeverity call; a row of the table may need several to build its
    // configuration.
    struct Level {
        ZovLog_Category category;
        uint32_t mask;
        ZovLog_Severity severity;
    };
    // The line gate is the highest level among the sinks other than the timer, which has its own
    // gate. For gates a category's own non-zero level beats All's, but routing accepts a sink if
    // either level reaches the severity. With Disks at error, 1, and All at info, 3, for the file,
    // the gate is 1 while an info line still routes to the file.
    struct Case {
        const char* what;
        std::vector<Level> levels;
        ZovLog_Category category;
        ZovLog_Severity severity;
        int32_t lineGate;
        int32_t timerGate;
        uint32_t route;
    } cases[] = {
        {"own stdout debug, file error: gate debug, debug goes to stdout only",
         {{eZovLog_Category_Cloud, eZovLog_SinkMask_Stdout, eZovLog_Severity_Debug},
          {eZovLog_Category_Cloud, eZovLog_SinkMask_File, eZovLog_Severity_Error}},
         eZovLog_Category_Cloud,
         eZovLog_Severity_Debug,
         5,
         0,
         eZovLog_SinkMask_Stdout},
        {"the same with All at debug for the file: the file takes it too",
         {{eZovLog_Category_Cloud, eZovLog_SinkMask_Stdout, eZovLog_Severity_Debug},
          {eZovLog_Category_Cloud, eZovLog_SinkMask_File, eZovLog_Severity_Error},
          {eZovLog_Category_All, eZovLog_SinkMask_File, eZovLog_Severity_Debug}},
         eZovLog_Category_Cloud,
         eZovLog_Severity_Debug,
         5,
         0,
         eZovLog_SinkMask_Stdout | eZovLog_SinkMask_File},
        {"file debug, stdout none: info goes to the file only",
         {{eZovLog_Category_Cloud, eZovLog_SinkMask_File, eZovLog_Severity_Debug}},
         eZovLog_Category_Cloud,
         eZovLog_Severity_Info,
         5,
         0,
         eZovLog_SinkMask_File},
        {"with All at info for stdout it goes to stdout as well",
         {{eZovLog_Category_Cloud, eZovLog_SinkMask_File, eZovLog_Severity_Debug},
          {eZovLog_Category_All, eZovLog_SinkMask_Stdout, eZovLog_Severity_Info}},
         eZovLog_Category_Cloud,
         eZovLog_Severity_Info,
         5,
         0,
         eZovLog_SinkMask_File | eZovLog_SinkMask_Stdout},
        {"own non-zero lower level wins over All in the gate, not in routing",
         {{eZovLog_Category_Disks, eZovLog_SinkMask_File, eZovLog_Severity_Error},
          {eZovLog_Category_All, eZovLog_SinkMask_File, eZovLog_Severity_Info}},
         eZovLog_Category_Disks,
         eZovLog_Severity_Info,
         1,
         0,
         eZovLog_SinkMask_File},
        {"severity none is routed nowhere",
         {{eZovLog_Category_All, eZovLog_SinkMask_All, eZovLog_Severity_Debug}},
         eZovLog_Category_Disks,
         eZovLog_Severity_None,
         5,
         5,
         0},
        {"timer gate from the timer sink only, All as fallback",
         {{eZovLog_Category_All, eZovLog_SinkMask_Timer, eZovLog_Severity_Info}},
         eZovLog_Category_LaunchTime,
         eZovLog_Severity_Info,
         0,
         3,
         eZovLog_SinkMask_Timer},
        {"own timer level beats All's",
         {{eZovLog_Category_All, eZovLog_SinkMask_Timer, eZovLog_Severity_Info},
          {eZovLog_Category_LaunchTime, eZovLog_SinkMask_Timer, eZovLog_Severity_Error}},
         eZovLog_Category_LaunchTime,
         eZovLog_Severity_Error,
         0,
         1,
         eZovLog_SinkMask_Timer},
        {"breadcrumb and cloud count for the line gate",
         {{eZovLog_Category_Sentry, eZovLog_SinkMask_Breadcrumb, eZovLog_Severity_Warn},
          {eZovLog_Category_Sentry, eZovLog_SinkMask_Cloud, eZovLog_Severity_MoreInfo}},
         eZovLog_Category_Sentry,
         eZovLog_Severity_Warn,
         4,
         0,
         eZovLog_SinkMask_Breadcrumb | eZovLog_SinkMask_Cloud},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All rows share one table object and the static levels, so each row starts by clearing
        // what the last one set. The new levels go in before Apply, which copies them.
        ZovLogCategories::sConfiguredSeverities = {};
        ZovLogCategories::ClearGates();
        for (const auto& l : c.levels)
            ZovLogCategories::SetCategorySeverity(l.category, l.mask, l.severity);
        Apply();
        EXPECT_EQ(Gate(c.category), c.lineGate);
        EXPECT_EQ(TimerGate(c.category), c.timerGate);
        EXPECT_EQ(mTable.RouteMask(c.category, c.severity), c.route);
    }
}

TEST_F(LogCategoriesTest, RuntimeRowStartsClear)
{
    // Gives row 229 a debug level before any category owns it. Registration then has to clear the
    // row, or the new category would start with a level meant for something else.
    ZovLogCategories::SetCategorySeverity(static_cast<ZovLog_Category>(229), eZovLog_SinkMask_File,
                                          eZovLog_Severity_Debug);
    Apply();
    ZovLog_Category id{};
    ASSERT_TRUE(mTable.RegisterRuntimeCategory("Fresh", id));
    EXPECT_EQ(mTable.EffectiveSeverities().Get(id, eZovLog_Sink_File), 0);
}

} // namespace
