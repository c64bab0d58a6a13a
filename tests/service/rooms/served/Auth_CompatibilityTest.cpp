/*
 * Checks the rules, loaded from JSON, that decide whether a service may run for an app version and
 * how far an app may be updated on a given system. The parameterised tests put a row's JSON
 * fragment into a full document, load it through Parse and Loaded, and ask one question of the
 * result. The plain tests cover what is logged, what happens before anything is loaded, and when a
 * new document replaces the old one. A log capture has to be created before the calls whose
 * messages it looks for.
 */
#include "service/served/Auth_Compatibility.h"

#include "foundation/ZovVar.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

ZovJsonDocument Parse(const std::string& text)
{
    ZovJsonDocument document;
    // A function that returns a value cannot use the ASSERT macros, so a text that does not parse
    // is reported here and the test carries on with the document as it is.
    EXPECT_TRUE(ZovVar::ParseJSON(document, text)) << text;
    return document;
}

Auth_Compatibility Loaded(const std::string& text)
{
    Auth_Compatibility rules;
    // Load must answer true, so this helper suits only texts whose root is an object; tests of
    // other roots call Load themselves.
    EXPECT_TRUE(rules.Load(Parse(text)));
    return rules;
}

struct GateCase {
    const char* name;
    const char* service; // rules of the service "segment"
    const char* version;
    bool allowed;
};

class AuthCompatibilityGateTest : public ::testing::TestWithParam<GateCase> {};

TEST_P(AuthCompatibilityGateTest, TheAnalyticsGateAnswersByTheRanges)
{
    const GateCase& row = GetParam();
    // The "description" text sits beside the service on purpose: a member that is not an object
    // must not disturb the rules of "segment".
    Auth_Compatibility rules =
        Loaded(std::string(R"({"analytics":{"description":"x","segment":)") + row.service + "}}");
    EXPECT_EQ(rules.IsServiceAllowed("segment", row.version), row.allowed);
}

constexpr const char* kOneToTwo = R"({"allowed_ranges":[{"min":"1.0","max":"2.0"}]})";
// The blocked range lies inside the allowed one, so a version such as 1.5.3 falls in both and
// shows which of the two wins.
constexpr const char* kBoth =
    R"({"allowed_ranges":[{"min":"1.0","max":"2.0"}],"blocked_ranges":[{"min":"1.5","max":"1.6"}]})";

INSTANTIATE_TEST_SUITE_P(
    Ranges, AuthCompatibilityGateTest,
    ::testing::Values(GateCase{"upper_bound_padded", kOneToTwo, "2.0.0.0", true},
                      GateCase{"upper_bound_short", kOneToTwo, "2", true},
                      GateCase{"above_upper", kOneToTwo, "2.0.1", false},
                      GateCase{"below_lower", kOneToTwo, "0.9", false},
                      GateCase{"blocked_beats_allowed", kBoth, "1.5.3", false},
                      GateCase{"allowed_outside_blocked", kBoth, "1.7", true},
                      GateCase{"only_disabled_allowed",
                               R"({"allowed_ranges":[{"min":"3","enabled":false}]})", "1.0", true},
                      GateCase{"enabled_as_text_disables",
                               R"({"allowed_ranges":[{"min":"3","enabled":"true"}]})", "1.0", true},
                      GateCase{"disabled_block_ignored",
                               R"({"blocked_ranges":[{"max":"9","enabled":false}]})", "1.0", true},
                      GateCase{"open_block", R"({"blocked_ranges":[{"min":"1.2"}]})", "7", false},
                      GateCase{"no_ranges", "{}", "1.0", true},
                      GateCase{"ranges_not_arrays",
                               R"({"allowed_ranges":{"min":"3"},"blocked_ranges":1})", "1.0", true},
                      GateCase{"non_object_elements_skipped",
                               R"({"allowed_ranges":[5,"x",{"min":"1","max":"1.1"}]})", "1.2",
                               false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AuthCompatibilityTest, UnknownServicesAndQueriesBeforeLoadingAreAllowedWithAWarning)
{
    zovtest::LogCapture log(eZovLog_Severity_Debug);
    Auth_Compatibility rules;
    EXPECT_TRUE(rules.IsServiceAllowed("segment", "1.0"));
    EXPECT_TRUE(log.Contains("Queried before data was loaded — allowing 'segment' by default."));
    EXPECT_FALSE(rules.GetPlatformCap("mac", "14.1").mCapped);
    EXPECT_TRUE(
        log.Contains("GetPlatformCap('mac','14.1') called before data was loaded — no cap."));

    // Now data is loaded, but "segment" is a string and not an object, so it counts as unknown.
    // The answer is the same as before loading; only the warning differs.
    rules = Loaded(R"({"analytics":{"segment":"not an object"}})");
    EXPECT_TRUE(rules.IsServiceAllowed("segment", "1.0"));
    EXPECT_TRUE(log.Contains("Unknown analytics service 'segment' — allowing by default."));
}

struct CapCase {
    const char* name;
    // A JSON array put under "mac" as it stands, so it may hold entries that are broken on
    // purpose.
    const char* entries; // the "mac" array
    const char* osVersion;
    bool capped;
    const char* maxVersion;
    const char* reason;
};

class AuthCompatibilityCapTest : public ::testing::TestWithParam<CapCase> {};

TEST_P(AuthCompatibilityCapTest, TheUpdateCapTakesTheLowestApplyingMaximum)
{
    const CapCase& row = GetParam();
    Auth_Compatibility rules =
        Loaded(std::string(R"({"platforms":{"strategy":"blacklist","mac":)") + row.entries + "}}");
    const Auth_Compatibility::PlatformCap cap = rules.GetPlatformCap("mac", row.osVersion);
    EXPECT_EQ(cap.mCapped, row.capped);
    EXPECT_EQ(cap.mMaxVersion, row.maxVersion);
    EXPECT_EQ(cap.mReason, row.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, AuthCompatibilityCapTest,
    ::testing::Values(
        CapCase{
            "lowest_maximum_wins",
            R"([{"app_version_max":"5.0","reason":"a"},{"app_version_max":"4.2","reason":"b"}])",
            "14.1", true, "4.2.0.0", "b"},
        CapCase{
            "equal_maxima_first_wins",
            R"([{"app_version_max":"4.2","reason":"a"},{"app_version_max":"4.2.0","reason":"b"}])",
            "14.1", true, "4.2.0.0", "a"},
        CapCase{
            "os_range_inclusive",
            R"([{"os_version_min":"13.0","os_version_max":"14.1","app_version_max":"3","reason":"r"}])",
            "14.1", true, "3.0.0.0", "r"},
        CapCase{"os_above_range",
                R"([{"os_version_min":"13.0","os_version_max":"14.1","app_version_max":"3"}])",
                "14.2", false, "", ""},
        CapCase{"os_below_range", R"([{"os_version_min":"13.0","app_version_max":"3"}])", "12.7",
                false, "", ""},
        CapCase{"without_maximum_never_caps", R"([{"reason":"r"}])", "14.1", false, "", ""},
        CapCase{"disabled_entry", R"([{"enabled":false,"app_version_max":"3"}])", "14.1", false, "",
                ""},
        CapCase{"enabled_as_text_counts", R"([{"enabled":"no","app_version_max":"3"}])", "14.1",
                true, "3.0.0.0", ""},
        CapCase{
            "malformed_entry_dropped",
            R"([{"os_version_min":"10.x","app_version_max":"2","reason":"bad"},{"app_version_max":"6","reason":"ok"}])",
            "14.1", true, "6.0.0.0", "ok"},
        CapCase{"malformed_app_min_drops_entry",
                R"([{"app_version_min":"1..2","app_version_max":"2"}])", "14.1", false, "", ""},
        CapCase{"part_above_int_range_dropped",
                R"([{"os_version_max":"2147483648","app_version_max":"2"}])", "14.1", false, "",
                ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AuthCompatibilityTest, MalformedMembersAreEachLoggedAndOtherPlatformsAreUnaffected)
{
    zovtest::LogCapture log(eZovLog_Severity_Debug);
    // Both bounds of the "linux" entry are malformed and both must be logged, so reading may not
    // stop at the first. With its only entry dropped, "linux" is not counted, and neither is
    // "win", which is no array. The unsupported strategy gives a warning, but the "mac" entry
    // still caps.
    Auth_Compatibility rules =
        Loaded(R"({"platforms":{"strategy":"whitelist","description":"d","win":"no array",)"
               R"("linux":[{"os_version_min":"1.a","app_version_max":"x"}],)"
               R"("mac":[{"app_version_max":"2"}]}})");
    EXPECT_TRUE(log.Contains(
        "Unsupported platforms strategy 'whitelist' — treating entries as blacklist."));
    EXPECT_TRUE(
        log.Contains("Ignoring platform entry with malformed 'os_version_min' value '1.a'."));
    EXPECT_TRUE(
        log.Contains("Ignoring platform entry with malformed 'app_version_max' value 'x'."));
    // Only "mac" kept an entry.
    EXPECT_TRUE(log.Contains("Loaded 0 analytics service(s), 1 platform(s)."));
    EXPECT_FALSE(rules.GetPlatformCap("linux", "1").mCapped);
    EXPECT_TRUE(rules.GetPlatformCap("mac", "1").mCapped);
    // The entry has no reason, which leaves the brackets in the message empty.
    EXPECT_TRUE(log.Contains("GetPlatformCap('mac','1') -> capped at 2.0.0.0 ()."));
}

TEST(AuthCompatibilityTest, LoadReplacesRulesOnlyForANewObject)
{
    zovtest::LogCapture log(eZovLog_Severity_Debug);
    Auth_Compatibility rules;
    // Starts as true so that the false expected after the first call proves that Load writes the
    // flag even when it refuses the document.
    bool changed = true;
    EXPECT_FALSE(rules.Load(Parse("[1]"), &changed));
    EXPECT_FALSE(changed);
    EXPECT_FALSE(rules.IsLoaded());

    // An empty object is a valid document without rules, and loading it for the first time counts
    // as a change; loading it again does not.
    EXPECT_TRUE(rules.Load(Parse("{}"), &changed));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(log.Contains("Loaded 0 analytics service(s), 0 platform(s)."));
    EXPECT_TRUE(rules.Load(Parse("{}"), &changed));
    EXPECT_FALSE(changed);

    // A blocked range with neither bound covers every version, which makes it easy to see below
    // whether these rules are still in force.
    const char* blocking = R"({"analytics":{"segment":{"blocked_ranges":[{}]}}})";
    EXPECT_TRUE(rules.Load(Parse(blocking), &changed));
    EXPECT_TRUE(changed);
    EXPECT_FALSE(rules.IsServiceAllowed("segment", "1.0"));
    // The same rules in another member order are the same document.
    EXPECT_TRUE(
        rules.Load(Parse(R"({"analytics":{"segment":{"blocked_ranges":[{}]}},"x":1})"), &changed));
    // The added "x" changes no rule, yet it makes a different document, so a change is reported.
    EXPECT_TRUE(changed);
    EXPECT_TRUE(
        rules.Load(Parse(R"({"x":1,"analytics":{"segment":{"blocked_ranges":[{}]}}})"), &changed));
    EXPECT_FALSE(changed);
    // A non-object keeps what was loaded.
    EXPECT_TRUE(rules.Load(Parse("null"), &changed));
    EXPECT_FALSE(changed);
    EXPECT_FALSE(rules.IsServiceAllowed("segment", "1.0"));
    EXPECT_TRUE(log.Contains("service='segment' appVersion='1.0' -> blocked."));
}

} // namespace
