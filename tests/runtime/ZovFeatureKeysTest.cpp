#include "runtime/featurekeys/ZovFeatureKeys.h"

#include "foundation/ZovFnv1a.h"
#include "foundation/ZovVar.h"
#include "foundation/json/ZovJsonDocument.h"
#include "runtime/featurekeys/ZovFeatureKey.h"
#include "support/FeatureKeyValues.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A key registered, as the tables do, under the hash of a name that is not kept.
const std::string kHiddenID = std::to_string(Zov::Fnv1a64("fk_hidden_name"));

} // namespace

ZovFeatureKey_Int ConfigKey_FkHidden(kHiddenID.c_str(), "", eFeatureKeySource_BuiltIn, 31);
ZovFeatureKey_String ConfigKey_FkPlainText("fk_plain_text", "Plain.",
                                           eFeatureKeySource_Configurable, "p");

TEST(FeatureKeyHash, Fnv1a64OfKnownTextsAndSignExtendedBytes)
{
    static_assert(Zov::Fnv1a64("") == 14695981039346656037ull);
    static_assert(Zov::Fnv1a64("a") == 0xaf63dc4c8601ec8cull);
    static_assert(Zov::Fnv1a64("foobar") == 0x85944171f73967e8ull);
    // A byte of 0x80 and above is xored sign-extended, not as 0..255.
    constexpr uint64_t extended =
        (14695981039346656037ull ^ 0xffffffffffffff80ull) * 1099511628211ull;
    static_assert(Zov::Fnv1a64("\x80") == extended);
    EXPECT_EQ(ZovFeatureKeys::HashedID("foobar"), "9625390261332436968");
}

TEST(FeatureKeyRegistryLookup, GetValueByIDFindsPlainIdsAndHashedNames)
{
    ZovJson::Document doc;
    ASSERT_TRUE(ZovFeatureKeys::GetValueByID("fk_plain_text", doc, doc.GetAllocator()));
    EXPECT_EQ(ZovVar::ToJSONString(doc), R"("p")");

    // By its name, through the hash, and by the hashed id itself.
    ASSERT_TRUE(ZovFeatureKeys::GetValueByID("fk_hidden_name", doc, doc.GetAllocator()));
    EXPECT_EQ(ZovVar::ToJSONString(doc), "31");
    EXPECT_EQ(ZovFeatureKeys::FindByIDOrName(kHiddenID), &ConfigKey_FkHidden);
    EXPECT_EQ(ZovFeatureKeys::Find("fk_hidden_name"), nullptr);

    doc.SetString("untouched");
    EXPECT_FALSE(ZovFeatureKeys::GetValueByID("fk_no_such_name", doc, doc.GetAllocator()));
    EXPECT_EQ(ZovVar::ToJSONString(doc), R"("untouched")");

    // The table's reader of a hashed key reaches it by its name only through the hash.
    EXPECT_NE(ZovFeatureKeys::FindByIDOrName("recent_plugin_versions"), nullptr);
}

TEST(FeatureKeyRegistryLookup, RemotelyConfigurableNeedsAnExactConfigurableId)
{
    EXPECT_TRUE(ZovFeatureKeys::IsRemotelyConfigurable("fk_plain_text"));
    EXPECT_TRUE(ZovFeatureKeys::IsRemotelyConfigurable("vst3_support"));
    EXPECT_FALSE(ZovFeatureKeys::IsRemotelyConfigurable(kHiddenID));        // built in
    EXPECT_FALSE(ZovFeatureKeys::IsRemotelyConfigurable("fk_hidden_name")); // no hash fallback
    EXPECT_FALSE(ZovFeatureKeys::IsRemotelyConfigurable("default_deviced_port"));
    EXPECT_FALSE(ZovFeatureKeys::IsRemotelyConfigurable("fk_no_such_name"));
}

// Keys that redirect the service or open it to other machines are never
// taken from the remote values, though they are configurable.
TEST(FeatureKeyRegistryLookup, KeysThatRedirectOrOpenTheServiceAreLocalOnly)
{
    for (const char* id :
         {"cloud_server", "cloud_custom_request_header", "allow_remote_connections",
          "check_web_origins", "allowed_web_origins", "workspace_folder", "cloud_ca_bundle",
          "crash_report_dsn", "crash_report_issues_url"}) {
        SCOPED_TRACE(id);
        ASSERT_NE(ZovFeatureKeys::Find(id), nullptr);
        EXPECT_TRUE(ZovFeatureKeys::Find(id)->IsConfigurable());
        EXPECT_TRUE(ZovFeatureKeys::IsLocalOnly(id));
        EXPECT_FALSE(ZovFeatureKeys::IsRemotelyConfigurable(id));
    }
    EXPECT_FALSE(ZovFeatureKeys::IsLocalOnly("use_zeridoz"));
}

TEST(FeatureKeyRegistryLookup, DumpWritesTheDescriptionBeforeTheValueOfEveryKey)
{
    ZovJson::Document doc;
    ZovFeatureKeys::Dump(true, doc, doc.GetAllocator());
    ASSERT_TRUE(doc.IsObject());
    EXPECT_EQ(doc.MemberCount(), 2 * ZovFeatureKeys::GetRegistry().size());
    for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); it += 2) {
        const std::string descName = it->name.GetString();
        const std::string valueName = (it + 1)->name.GetString();
        ASSERT_EQ(descName, valueName + "-desc");
        ASSERT_TRUE(it->value.IsString());
    }
    EXPECT_EQ(ZovVar::ToJSONString(ZovVar::GetMember(doc, "workspace_folder")), R"("workspace")");
    EXPECT_EQ(ZovVar::ToJSONString(ZovVar::GetMember(doc, kHiddenID + "-desc")), R"("")");
    EXPECT_EQ(ZovVar::ToJSONString(ZovVar::GetMember(doc, "fk_plain_text-desc")), R"("Plain.")");
}

// Dump keeps what it wrote; every change of what the values come from shows
// in the next dump: a changed layer (which clears the value cache), another
// store, no store.
TEST(FeatureKeyRegistryLookup, DumpShowsEveryChangeOfTheValues)
{
    const auto dumped = [] {
        ZovJson::Document doc;
        ZovFeatureKeys::Dump(false, doc, doc.GetAllocator());
        return ZovVar::ToJSONString(ZovVar::GetMember(doc, "fk_plain_text"));
    };
    EXPECT_EQ(dumped(), R"("p")");
    {
        zovtest::FeatureKeyValues values;
        values.Set("fk_plain_text", "first");
        EXPECT_EQ(dumped(), R"("first")");
        EXPECT_EQ(dumped(), R"("first")");
        values.Set("fk_plain_text", "second");
        EXPECT_EQ(dumped(), R"("second")");
        {
            zovtest::FeatureKeyValues other;
            EXPECT_EQ(dumped(), R"("p")");
            other.Set("fk_plain_text", "other");
            EXPECT_EQ(dumped(), R"("other")");
        }
    }
    EXPECT_EQ(dumped(), R"("p")");

    // The defaults are a dump of their own, appended after existing members.
    ZovJson::Document doc(ZovJson::kObjectType);
    doc.AddMember("before", ZovJson::Value(1), doc.GetAllocator());
    ZovFeatureKeys::Dump(true, doc, doc.GetAllocator());
    EXPECT_EQ(doc.MemberCount(), 1 + 2 * ZovFeatureKeys::GetRegistry().size());
    EXPECT_EQ(std::string(doc.MemberBegin()->name.GetString()), "before");
}

// A dump is the caller's to keep: later dumps, made anew after the values
// changed, leave what it holds as it was.
TEST(FeatureKeyRegistryLookup, AKeptDumpOutlivesTheDumpsAfterIt)
{
    ZovJson::Document kept;
    ZovFeatureKeys::Dump(false, kept, kept.GetAllocator());
    const std::string before = ZovVar::ToJSONString(kept);
    {
        zovtest::FeatureKeyValues values;
        values.Set("fk_plain_text", "changed");
        ZovJson::Document later;
        ZovFeatureKeys::Dump(false, later, later.GetAllocator());
        EXPECT_EQ(ZovVar::ToJSONString(ZovVar::GetMember(later, "fk_plain_text")), R"("changed")");
    }
    ZovJson::Document last;
    ZovFeatureKeys::Dump(false, last, last.GetAllocator());
    EXPECT_EQ(ZovVar::ToJSONString(kept), before);
    EXPECT_EQ(ZovVar::ToJSONString(last), before);
}

// The shared dump is the object Dump copies. It is handed out again while
// nothing changed, made anew after a change, and one still held stays as it
// was.
TEST(FeatureKeyRegistryLookup, ASharedDumpIsMadeAnewAfterAChangeAndKeptByItsHolder)
{
    const auto plainText = [](const ZovJson::Value& dump) {
        return ZovVar::ToJSONString(ZovVar::GetMember(dump, "fk_plain_text"));
    };
    const std::shared_ptr<const ZovJson::Document> first = ZovFeatureKeys::DumpShared(false);
    ASSERT_TRUE(first && first->IsObject());
    EXPECT_EQ(ZovFeatureKeys::DumpShared(false), first);
    EXPECT_NE(ZovFeatureKeys::DumpShared(true), first);
    // An alias of it is written as its recorded text: the same as a copy's.
    const auto aliasText = [](const ZovJson::Value& dump) {
        ZovJson::Value alias;
        alias.SetAlias(dump);
        return ZovVar::ToJSONString(alias);
    };
    const auto copyText = [](bool useDefaults) {
        ZovJson::Document copy;
        ZovFeatureKeys::Dump(useDefaults, copy, copy.GetAllocator());
        return ZovVar::ToJSONString(copy);
    };
    EXPECT_EQ(aliasText(*first), copyText(false));
    EXPECT_EQ(ZovVar::ToJSONString(*first), copyText(false));
    EXPECT_EQ(aliasText(*ZovFeatureKeys::DumpShared(true)), copyText(true));

    const std::string before = ZovVar::ToJSONString(*first);
    {
        zovtest::FeatureKeyValues values;
        values.Set("fk_plain_text", "changed");
        const std::shared_ptr<const ZovJson::Document> later = ZovFeatureKeys::DumpShared(false);
        EXPECT_NE(later, first);
        EXPECT_EQ(plainText(*later), R"("changed")");
        EXPECT_EQ(aliasText(*later), copyText(false));
        EXPECT_EQ(aliasText(*first), before);
        // The defaults do not follow the values.
        EXPECT_EQ(plainText(*ZovFeatureKeys::DumpShared(true)), R"("p")");
    }
    EXPECT_EQ(plainText(*ZovFeatureKeys::DumpShared(false)), R"("p")");
    EXPECT_EQ(ZovVar::ToJSONString(*first), before);
}
