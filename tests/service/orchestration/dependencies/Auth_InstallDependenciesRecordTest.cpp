// The install_dependencies record as the catalogue hands it over: what each
// malformed record or entry leaves out and the warning it writes, the order
// of the lists, what is read where; and the feature gate's value for each
// configuration and build.

#include "service/core/Auth_InstallDependencyGate.h"
#include "service/orchestration/Auth_InstallDependencies.h"

#include "runtime/system/ZovDaemon.h"
#include "support/FeatureKeyValues.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Deps = Auth_InstallDependencies;

// An entry written as kind:id/policy[/required][/background][/launch].
std::string Describe(const Deps::Entry& e)
{
    // The policy is written even when it is the default, so each expected string in the table has
    // to carry it.
    std::string text = std::string(e.kind == Deps::eApp ? "app:" : "plugin:") + e.id + "/" +
                       Deps::PolicyName(e.policy);
    // The suffixes are appended in a fixed order: required, background, launch. An expected string
    // such as "app:B/install/background/launch" has to follow it.
    if (e.required)
        text += "/required";
    if (e.background)
        text += "/background";
    if (e.launch)
        text += "/launch";
    return text;
}

// Parses the text and gives back readable entries, so a failing row prints strings instead of
// structures. The accepted flag is optional and receives what Parse returned.
std::vector<std::string> ParseText(const std::string& json, bool* accepted = nullptr)
{
    ZovJsonDocument document;
    document.Parse(json.c_str());
    std::vector<Deps::Entry> entries{{}}; // Parse empties what it is given
    // The entries are described even when Parse refuses the record, so a refused record must leave
    // the list empty as well. The blank entry put in above would otherwise appear as an extra
    // string.
    const bool ok = Deps::Parse(document, entries);
    if (accepted)
        *accepted = ok;
    std::vector<std::string> described;
    for (const auto& entry : entries)
        described.push_back(Describe(entry));
    return described;
}

// The record inside an app_data document.
std::string Record(const std::string& members)
{
    // The members are pasted in as raw JSON text, so quoting and commas are up to the caller. An
    // empty string gives an empty record, which is accepted.
    return R"({"install_dependencies": {)" + members + "}}";
}

// The accepted flag concerns the record as a whole: it is false when the record is absent, is not
// an object or has too high a schema version. A bad entry only drops out of the list, and the
// record is still accepted.
struct RecordCase {
    const char* name;
    std::string document;
    bool accepted;
    std::vector<std::string> entries;
    // Null demands that nothing at all is logged under the parser's prefix, so the silent skips
    // are checked as strictly as the warnings.
    const char* warning; // the one warning expected, or none
};

TEST(InstallDependenciesRecord, MalformedRecordsAndEntriesGiveFewerEntriesAndTheirWarning)
{
    // The highest schema version read is 1. Zero, -1, 1.5 and the text "2" do not block the
    // record, while 2 does. The huge value is 2^64 - 1, which would become -1 in a signed 64-bit
    // number and pass like schema_negative, so it has to be compared and printed unsigned. An
    // enabled member drops an entry only when it is the literal false, and does so before the
    // identifier is checked, hence without a warning. The identifier is plugin_id under plugins
    // and name in the other three lists.
    const RecordCase cases[] = {
        {"absent", R"({"other": 1})", false, {}, nullptr},
        {"not_an_object_doc", R"([1, 2])", false, {}, nullptr},
        {"record_is_array",
         R"({"install_dependencies": [{"plugin_id": "a"}]})",
         false,
         {},
         "Auth_InstallDependencies: 'install_dependencies' is not an object — ignoring."},
        {"schema_2",
         Record(R"("schema_version": 2, "apps": [{"name": "A"}])"),
         false,
         {},
         "Auth_InstallDependencies: unsupported schema_version 2 (max 1) — ignoring."},
        {"schema_huge",
         Record(R"("schema_version": 18446744073709551615, "apps": [{"name": "A"}])"),
         false,
         {},
         "unsupported schema_version 18446744073709551615 (max 1) — ignoring."},
        {"schema_text",
         Record(R"("schema_version": "2", "apps": [{"name": "A"}])"),
         true,
         {"app:A/install"},
         nullptr},
        {"schema_fraction",
         Record(R"("schema_version": 1.5, "apps": [{"name": "A"}])"),
         true,
         {"app:A/install"},
         nullptr},
        {"schema_zero",
         Record(R"("schema_version": 0, "apps": [{"name": "A"}])"),
         true,
         {"app:A/install"},
         nullptr},
        {"schema_negative",
         Record(R"("schema_version": -1, "apps": [{"name": "A"}])"),
         true,
         {"app:A/install"},
         nullptr},
        {"schema_1",
         Record(R"("schema_version": 1, "apps": [{"name": "A"}])"),
         true,
         {"app:A/install"},
         nullptr},
        {"empty_record", Record(""), true, {}, nullptr},
        {"list_not_array", Record(R"("apps": {"name": "A"}, "plugins": "p")"), true, {}, nullptr},
        {"element_not_object",
         Record(R"("apps": ["A", 3, null, {"name": "B"}])"),
         true,
         {"app:B/install"},
         nullptr},
        {"enabled_false_silent",
         Record(R"("apps": [{"name": "A", "enabled": false}])"),
         true,
         {},
         nullptr},
        {"enabled_false_no_id_silent",
         Record(R"("plugins": [{"enabled": false}])"),
         true,
         {},
         nullptr},
        {"enabled_text_kept",
         Record(R"("apps": [{"name": "A", "enabled": "no"}])"),
         true,
         {"app:A/install"},
         nullptr},
        {"enabled_true_kept",
         Record(R"("apps": [{"name": "A", "enabled": true}])"),
         true,
         {"app:A/install"},
         nullptr},
        {"policy_case",
         Record(R"("apps": [{"name": "A", "policy": "Install"}])"),
         true,
         {},
         "Auth_InstallDependencies: unknown policy 'Install' for 'A' — skipping."},
        {"policy_other",
         Record(R"("plugins": [{"plugin_id": "p", "policy": "remove"}])"),
         true,
         {},
         "unknown policy 'remove' for 'p' — skipping."},
        {"policy_empty_or_not_text",
         Record(R"("apps": [{"name": "A", "policy": ""}, {"name": "B", "policy": 3}])"),
         true,
         {"app:A/install", "app:B/install"},
         nullptr},
        {"policies",
         Record(R"("apps": [{"name": "A", "policy": "update"},
                            {"name": "B", "policy": "install_or_update"}])"),
         true,
         {"app:A/update", "app:B/install_or_update"},
         nullptr},
        {"plugin_keyed_name",
         Record(R"("plugins": [{"name": "p"}])"),
         true,
         {},
         "Auth_InstallDependencies: entry with missing/empty 'plugin_id' — skipping."},
        {"launch_plugin_keyed_name",
         Record(R"("launch_plugins": [{"name": "p"}, {"plugin_id": "q"}])"),
         true,
         {"plugin:p/install/launch"},
         "entry with missing/empty 'name' — skipping."},
        {"app_empty_name",
         Record(R"("apps": [{"name": ""}])"),
         true,
         {},
         "entry with missing/empty 'name' — skipping."},
        {"app_name_not_text",
         Record(R"("apps": [{"name": 5}])"),
         true,
         {},
         "entry with missing/empty 'name' — skipping."},
        {"background_text",
         Record(R"("launch_apps": [{"name": "A", "background": "yes"}])"),
         true,
         {"app:A/install/launch"},
         "Auth_InstallDependencies: 'background' for 'A' is not a boolean — treating it as "
         "false."},
        {"background_read_in_launch_only",
         Record(R"("apps": [{"name": "A", "background": true}],
                   "launch_apps": [{"name": "B", "background": true}])"),
         true,
         {"app:A/install", "app:B/install/background/launch"},
         nullptr},
        {"background_not_checked_outside_launch",
         Record(R"("apps": [{"name": "A", "background": "yes"}])"),
         true,
         {"app:A/install"},
         nullptr},
        {"required_read_in_apps_and_plugins_only",
         Record(R"("apps": [{"name": "A", "required": true}],
                   "plugins": [{"plugin_id": "p", "required": true}],
                   "launch_apps": [{"name": "B", "required": true}],
                   "launch_plugins": [{"name": "q", "required": true}])"),
         true,
         {"app:A/install/required", "plugin:p/install/required", "app:B/install/launch",
          "plugin:q/install/launch"},
         nullptr},
        {"required_only_true",
         Record(R"("apps": [{"name": "A", "required": "true"}, {"name": "B", "required": 1}])"),
         true,
         {"app:A/install", "app:B/install"},
         nullptr},
        {"nothing_carries_over",
         Record(R"("apps": [{"name": "A", "policy": "update", "required": true},
                            {"name": "B"}],
                   "launch_plugins": [{"name": "p", "background": true}, {"name": "q"}])"),
         true,
         {"app:A/update/required", "app:B/install", "plugin:p/install/background/launch",
          "plugin:q/install/launch"},
         nullptr},
        {"lists_in_their_order_not_the_documents",
         Record(R"("launch_plugins": [{"name": "lp"}], "launch_apps": [{"name": "LA"}],
                   "plugins": [{"plugin_id": "p1"}, {"plugin_id": "p2"}], "apps": [{"name": "A"}],
                   "extra": [{"name": "X"}])"),
         true,
         {"app:A/install", "plugin:p1/install", "plugin:p2/install", "app:LA/install/launch",
          "plugin:lp/install/launch"},
         nullptr},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Created for each row, so the count below covers this row's lines only.
        zovtest::LogCapture log(eZovLog_Severity_Debug);
        // Starts as the opposite of the expected value, so the comparison fails if Parse's result
        // is not passed on.
        bool accepted = !c.accepted;
        // Has to come before the check of the flag, because this call is what fills it.
        EXPECT_EQ(ParseText(c.document, &accepted), c.entries);
        EXPECT_EQ(accepted, c.accepted);
        // Counts by prefix whatever the severity, so a stray line at a lower level would also
        // break the expectation.
        const int warnings = log.Count("Auth_InstallDependencies: ");
        if (c.warning) {
            EXPECT_EQ(warnings, 1) << c.warning;
            // Some rows give only the tail of the message, so this looks for a part of a line.
            EXPECT_TRUE(log.Contains(c.warning));
            EXPECT_EQ(log.SeverityOf(c.warning), eZovLog_Severity_Warn);
        } else {
            EXPECT_EQ(warnings, 0);
        }
    }
}

TEST(InstallDependenciesRecord, HasInstallDependenciesAcceptsAMemberOfAnyType)
{
    // The check is for a top-level member with exactly this name, whatever it holds. A true answer
    // does not promise a usable record: Parse refuses the array form that is accepted here. The
    // last two rows have no object at the top and must give false.
    const std::pair<const char*, bool> cases[] = {
        {R"({"install_dependencies": null})", true},  {R"({"install_dependencies": []})", true},
        {R"({"install_dependencies": {}})", true},    {R"({"install_dependency": {}})", false},
        {R"([{"install_dependencies": {}}])", false}, {R"("install_dependencies")", false},
    };
    for (const auto& [json, expected] : cases) {
        ZovJsonDocument document;
        document.Parse(json);
        EXPECT_EQ(Deps::HasInstallDependencies(document), expected) << json;
    }
}

TEST(InstallDependenciesRecord, PolicyNames)
{
    // The names are the same words that the record uses for its policies, and the log lines print
    // them too, so a changed spelling affects more than this test.
    EXPECT_STREQ(Deps::PolicyName(Deps::eInstall), "install");
    EXPECT_STREQ(Deps::PolicyName(Deps::eUpdate), "update");
    EXPECT_STREQ(Deps::PolicyName(Deps::eInstallOrUpdate), "install_or_update");
    // Values outside the three policies get a fixed text instead of null, which lets log lines and
    // the string building in Describe use the result unchecked.
    EXPECT_STREQ(Deps::PolicyName(3), "unknown");
    EXPECT_STREQ(Deps::PolicyName(-1), "unknown");
}

// Covers the value used when nothing is configured. Test mode turns the feature off whatever the
// other facts say. Outside it, a daemon with an unversioned build turns it off, while a versioned
// build or no daemon leaves it on.
TEST(InstallDependencyGate, TheFallbackFollowsTheModeAndTheBuild)
{
    using Facts = Auth_InstallDependencyGate::Facts;
    struct Case {
        const char* name;
        // Rows without a daemon leave the unversioned fact at its default, as it has no bearing on
        // their result.
        Facts facts;
        bool expected;
    };
    const Case cases[] = {
        {"test_mode", {.testMode = true, .haveDaemon = true, .unversioned = false}, false},
        {"test_mode_no_daemon", {.testMode = true, .haveDaemon = false}, false},
        {"unversioned_build", {.testMode = false, .haveDaemon = true, .unversioned = true}, false},
        {"versioned_build", {.testMode = false, .haveDaemon = true, .unversioned = false}, true},
        {"no_daemon", {.testMode = false, .haveDaemon = false}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Auth_InstallDependencyGate::Fallback(c.facts), c.expected) << c.name;
}

// Each mode is tried with true and with false, so in both modes one of the two values contradicts
// the fallback. That shows the configured value deciding, where a single value might only have
// agreed by chance.
TEST(InstallDependencyGate, AConfiguredValueWinsOverTheModesFallback)
{
    struct Case {
        const char* name;
        bool testMode;
        bool unset; // the value without a configured one (no daemon here)
    };
    const Case cases[] = {
        {"plain", false, true},
        {"test_mode", true, false},
    };
    // The expected fallbacks hold only without a daemon: on in plain mode, off in test mode. It is
    // checked before the mode is touched, so stopping here leaves no changed state behind.
    ASSERT_EQ(ZovDaemon::sCurrent, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Changes static state shared by the whole process, which is why it is set in each row and
        // put back after the loop.
        ZovDaemon::SetTestMode(c.testMode);
        // A new set of values per row, so the first check sees no configured value.
        zovtest::FeatureKeyValues keys;
        EXPECT_EQ(Deps::IsEnabled(), c.unset);
        keys.Set("install_dependencies", true);
        EXPECT_TRUE(Deps::IsEnabled());
        keys.Set("install_dependencies", false);
        EXPECT_FALSE(Deps::IsEnabled());
        // Taking the value away brings the fallback back at once, so the gate must not remember an
        // earlier answer.
        keys.Remove("install_dependencies");
        EXPECT_EQ(Deps::IsEnabled(), c.unset);
    }
    // Tests that run later in the same process would otherwise inherit test mode from the last
    // row. The checks in the loop do not end the test when they fail, so this line is reached in
    // that case too.
    ZovDaemon::SetTestMode(false);
}

} // namespace
