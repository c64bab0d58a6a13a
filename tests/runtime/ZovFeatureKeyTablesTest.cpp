/*
 * Compares the two feature key tables, the registry and the resource lists with fixed
 * expectations. The tables are walked for counts, unique ids and rules that hold for a whole group
 * of keys, while selected keys are looked up in the registry by id and compared one by one. The
 * expected totals are exact, so adding or removing a table key means changing the numbers here as
 * well.
 */
#include "runtime/featurekeys/ZovFeatureKeyTables.h"

#include "foundation/ZovVar.h"
#include "foundation/json/ZovJsonDocument.h"
#include "runtime/featurekeys/ZovFeatureKeyResourceCheck.h"
#include "runtime/featurekeys/ZovFeatureKeys.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Turns a key of whatever kind into JSON text, so that one string column can hold the expectation
// for all of them: a number appears as 4740, a string with its quotes as "workspace", an enum as
// its number.
std::string DefaultText(const ZovFeatureKey& key)
{
    ZovJson::Document doc;
    key.GetAsVar(true, doc, doc.GetAllocator());
    return ZovVar::ToJSONString(doc, false);
}

// True for ids made of decimal digits alone. The check for empty is needed because
// find_first_not_of also returns npos for an empty string.
bool IsHashedID(const std::string& id)
{
    return !id.empty() && id.find_first_not_of("0123456789") == std::string::npos;
}

// Joins both tables without removing duplicates, which the uniqueness check depends on. The
// pointers still refer to the keys in the tables; nothing is copied.
std::vector<ZovFeatureKey*> AllTableKeys()
{
    std::vector<ZovFeatureKey*> keys;
    for (auto* key : ZovFeatureKeyTables::GetTable1())
        keys.push_back(key);
    for (auto* key : ZovFeatureKeyTables::GetTable2())
        keys.push_back(key);
    return keys;
}

} // namespace

// The registry is found through its id only (no symbol of a table is named
// here first), so this also shows that the tables are linked in.
TEST(FeatureKeyTables, RegistryHoldsEveryTableKeyUnderItsOwnID)
{
    ASSERT_NE(ZovFeatureKeys::Find("workspace_folder"), nullptr);
    ASSERT_NE(ZovFeatureKeys::Find("13779105520635684105"), nullptr);

    EXPECT_EQ(ZovFeatureKeyTables::GetTable1().size(), 80u);
    // with cloud_ca_bundle, crash_report_dsn, crash_report_issues_url, cloud_api_key and
    // the three download transfer settings
    EXPECT_EQ(ZovFeatureKeyTables::GetTable2().size(), 131u);
    std::set<std::string> ids;
    for (const ZovFeatureKey* key : AllTableKeys()) {
        // insert() reports false in second when the id is already in the set, so a repeat within a
        // table or across the two is caught.
        EXPECT_TRUE(ids.insert(key->GetID()).second) << "duplicate " << key->GetID();
        // Compares addresses: another key object registered under the same id would fail here even
        // if its values were equal.
        EXPECT_EQ(ZovFeatureKeys::Find(key->GetID()), key) << key->GetID();
    }
    // The registry may hold keys from outside the tables, so its size has only a lower bound.
    EXPECT_GE(ZovFeatureKeys::GetRegistry().size(), ids.size());
}

TEST(FeatureKeyTables, KindsDefaultsSourcesAndDescriptions)
{
    // In the description column a null and an empty string mean different things: "" requires the
    // key to have no description.
    struct Row {
        const char* id;
        const char* defaultJson;
        bool configurable;
        const char* description; // null: any non-empty text
    };
    const Row rows[] = {
        {"workspace_folder", R"("workspace")", true, nullptr},
        {"mixerd_port", "4740", true, nullptr},
        {"default_deviced_port", "4718", false, ""},
        {"default_device_client", "0", false, ""},
        {"default_playback_client", "1", false, ""},
        {"dynamic_auto_gain_driver", "false", false, ""},
        {"daemon_crash_on_unhandled_exception", "false", true, nullptr},
        {"use_zeridoz", "false", true, nullptr},
        {"enable_node_hw", "true", true, "Enables the Dante node hw POC"},
        {"allow_remote_connections", "false", true,
         "Bind Zov net protocol servers to all interfaces (internal test infrastructure only)"},
        {"check_web_origins", "true", true, nullptr},
        {"allowed_web_origins", R"("")", true, nullptr},
        {"cloud_server", R"("")", true, nullptr},
        {"removed_segment_events", R"("Opened Plugin;Unloaded Plugin")", true, nullptr},
        {"max_sentry_errors_per_day", "10", true,
         "Max number of sentry errors to send each day, per user."},
        {"asio_post_dispose_buffers_sleep_ms", "20", true, nullptr},
        {"assistant_preset_rec_guardrails", "true", true, nullptr},
        {"10526893448203357632", "4194304", false, ""},
        {"7030888283863666812", R"("dev")", false, ""},
        {"17460111721253559812", "true", false, ""},
        {"17522222733063880965", "10000000", false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        const ZovFeatureKey* key = ZovFeatureKeys::Find(row.id);
        // A missing id ends the whole test here, since the lines below dereference the key; the
        // other mismatches are recorded and the loop goes on.
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(DefaultText(*key), row.defaultJson);
        EXPECT_EQ(key->IsConfigurable(), row.configurable);
        if (row.description)
            EXPECT_EQ(key->GetDescription(), row.description);
        else
            EXPECT_FALSE(key->GetDescription().empty());
    }
}

TEST(FeatureKeyTables, HashedKeysAreBuiltInWithoutDescriptionAndNoKeyFollowsTheOpenBeta)
{
    size_t hashed = 0, plainWithoutDescription = 0, builtInPlain = 0;
    for (const ZovFeatureKey* key : AllTableKeys()) {
        SCOPED_TRACE(key->GetID());
        if (IsHashedID(key->GetID())) {
            ++hashed;
            EXPECT_FALSE(key->IsConfigurable());
            EXPECT_EQ(key->GetDescription(), "");
        } else {
            plainWithoutDescription += key->GetDescription().empty() ? 1 : 0;
            builtInPlain += key->IsConfigurable() ? 0 : 1;
        }
        // The cast gives null for keys that are not boolean, so those are passed over.
        if (const auto* flag = dynamic_cast<const ZovFeatureKey_Bool*>(key)) {
            EXPECT_FALSE(flag->FollowsOpenBeta());
        }
    }
    // The tables hold 80 + 131 = 211 keys, so 68 hashed ones leave 143 with plain names. The two
    // fours below agree with the four plain rows of the previous test that are neither
    // configurable nor described.
    EXPECT_EQ(hashed, 68u);
    EXPECT_EQ(plainWithoutDescription, 4u);
    EXPECT_EQ(builtInPlain, 4u);
}

TEST(FeatureKeyTables, GlobalsAreTheRegisteredKeys)
{
    // The addresses must match: code that uses the global and code that looks the key up by id
    // then work on one object.
    EXPECT_EQ(ZovFeatureKeys::Find("workspace_folder"), &ConfigKey_WorkspaceFolder);
    EXPECT_EQ(ConfigKey_WorkspaceFolder.GetDefault(), "workspace");
    EXPECT_EQ(ZovFeatureKeys::Find("7805275646090364646"), &ConfigKey_7805275646090364646);
    EXPECT_EQ(ConfigKey_DefaultPlaybackClient.GetDefault(), static_cast<Zov::EClientType>(1));
}

TEST(FeatureKeyTables, ResourceListsOfTheirKeys)
{
    const auto check = ZovFeatureKeyResourceCheck::Instance();
    ASSERT_TRUE(check);
    EXPECT_EQ(check->GetEntries().size(), 3u);
    const auto* simple = check->Find("simple_api");
    ASSERT_NE(simple, nullptr);
    EXPECT_EQ(*simple, (std::vector<std::string>{"tools/system_prompt.txt", "tools/tools.json"}));
    ASSERT_NE(check->Find("orlen_dashboard"), nullptr);
    EXPECT_EQ(check->Find("orlen_dashboard")->front(), "html/dashboard/index.html");
    EXPECT_EQ(check->Find("orlen_play_embedded")->front(), "html/orlen_play/index.html");
    // A key without a resource list gives null rather than an empty list, so callers have to test
    // the pointer.
    EXPECT_EQ(check->Find("vst3_support"), nullptr);
}
