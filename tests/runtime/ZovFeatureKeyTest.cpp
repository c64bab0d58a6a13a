/*
 * Checks how a feature key finds its value: a test's forced value first, then, for configurable
 * keys, the layers in index order, then the open-beta state if the key follows it, and last the
 * default. The keys are globals, so tests share them; what differs between tests is the current
 * store, the value cache and the open-beta path. The fixture installs a fresh store and clears the
 * cache before a test, and undoes both afterwards. Boolean keys remember what they found, so a
 * test that changes a layer after reading one has to clear the cache to see the change.
 */
#include "runtime/featurekeys/ZovFeatureKey.h"

#include "foundation/ZovVar.h"
#include "foundation/json/ZovJsonDocument.h"
#include "runtime/featurekeys/ZovFeatureKeyLayers.h"
#include "runtime/featurekeys/ZovFeatureKeyOpenBeta.h"
#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "runtime/featurekeys/ZovFeatureKeys.h"
#include "support/AssertRecorder.h"
#include "support/FeatureKeyValues.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The unset value is -1 and not 0, so a key that writes its default gives a text that differs from
// both real modes.
enum ETestMode : int32_t { eTestMode_Unset = -1, eTestMode_A = 0, eTestMode_B = 1 };

constexpr int kBuiltIn = eFeatureKeySource_BuiltIn;
constexpr int kConfigurable = eFeatureKeySource_Configurable;

} // namespace

// Keys as the key tables define them: static globals registered before main.
ZovFeatureKey_Bool ConfigKey_FkBool("fk_bool", "A configurable switch.", kConfigurable, false);
ZovFeatureKey_Bool ConfigKey_FkBuiltInBool("fk_builtin_bool", "A built-in switch.", kBuiltIn,
                                           false);
// The last argument makes the key follow the open beta. Its default stays false, so a true read
// without any layer value can only come from the beta state.
ZovFeatureKey_Bool ConfigKey_FkBetaBool("fk_beta_bool", "Follows the open beta.", kConfigurable,
                                        false, true);
ZovFeatureKey_Int ConfigKey_FkInt("fk_int", "A limit.", kConfigurable, 7);
// The default is true so that a read of false shows that a layer's value was used and not the
// default.
ZovFeatureKey_Bool ConfigKey_FkBoolOn("fk_bool_on", "A switch that is on.", kConfigurable, true);
// The null description is deliberate input: GetDescription has to give it back as empty text.
ZovFeatureKey_Int ConfigKey_FkBuiltInInt("fk_builtin_int", nullptr, kBuiltIn, 3);
ZovFeatureKey_Double ConfigKey_FkDouble("fk_double", "A factor.", kConfigurable, 1.5);
ZovFeatureKey_String ConfigKey_FkString("fk_string", "A text.", kConfigurable, "fallback");
ZovFeatureKey_String ConfigKey_FkBuiltInString("fk_builtin_string", "", kBuiltIn, "fixed");
ConfigKey_Enum<ETestMode> ConfigKey_FkEnum("fk_enum", "A mode.", kConfigurable, eTestMode_Unset);
// A second key with a taken id is not registered: the first keeps the id.
ZovFeatureKey_Int ConfigKey_FkIntAgain("fk_int", "Duplicate.", kConfigurable, 99);
// A null id is not registered at all.
ZovFeatureKey_Int ConfigKey_FkNullId(nullptr, nullptr, kConfigurable, 5);

namespace {

// The daemon's three layers, filled the way their owners fill them: layer 0
// from a configuration file, layers 1 and 2 through their setters.
class TestLayers {
public:
    TestLayers() : mLayers(std::make_shared<ZovFeatureKeyLayers>()) {}

    // Replaces one whole layer with the members of the JSON text; any index other than 0 and 1
    // goes to the remote layer. The value cache is left alone, so boolean keys already read keep
    // their old value. A failed ASSERT returns from this function only: the calling test runs on
    // with the layer not set.
    void SetLayer(size_t index, const char* json)
    {
        ZovJson::Document doc;
        ASSERT_TRUE(ZovVar::ParseJSON(doc, json)) << json;
        if (index == 0) {
            // The path is the same on each call, so setting layer 0 again overwrites the file
            // before it is loaded anew.
            const std::string path = (mDir.Path() / "Zov Vadazid.json").string();
            ASSERT_TRUE(ZovVar::ToFile(doc, path));
            std::string error;
            ASSERT_TRUE(mLayers->LoadFile(path, error)) << error;
        } else if (index == 1) {
            mLayers->SetOverrides(doc);
        } else {
            mLayers->SetRemote(doc);
        }
    }

    // Tests reach the layers in two ways: as the current store, through this pointer, and as a
    // store passed directly to a read.
    std::shared_ptr<ZovFeatureKeyLayers> mLayers;

private:
    zovtest::TempDir mDir;
};

class FeatureKeyTest : public ::testing::Test {
protected:
    // The cache is cleared after the store is swapped, because the global boolean keys may still
    // hold what they read from an earlier test's store.
    void SetUp() override
    {
        mStore = std::make_shared<TestLayers>();
        SetCurrentFeatureKeyStore(mStore->mLayers);
        ZovFeatureKeys::ClearValueCache();
    }
    // The store, the cache and the open-beta state belong to the process and not to the fixture,
    // so whatever a test left there would reach the tests after it.
    void TearDown() override
    {
        SetCurrentFeatureKeyStore(nullptr);
        ZovFeatureKeys::ClearValueCache();
        ZovFeatureKeyOpenBeta::SetPath("");
        ZovFeatureKeyOpenBeta::Reset();
    }

    // The key's GetAsVar result as JSON text.
    static std::string AsVar(const ZovFeatureKey& key, bool useDefault)
    {
        // doc is both the value written and the owner of its memory, so the text has to be made
        // before doc goes out of scope.
        ZovJson::Document doc;
        key.GetAsVar(useDefault, doc, doc.GetAllocator());
        return ZovVar::ToJSONString(doc, false);
    }

    // An open-beta file that says yes.
    void JoinOpenBeta()
    {
        const std::string path = (mDir.Path() / ZovFeatureKeyOpenBeta::kFileName).string();
        ZovJson::Document doc;
        ASSERT_TRUE(ZovVar::ParseJSON(doc, R"({"open_beta": true})"));
        ASSERT_TRUE(ZovVar::ToFile(doc, path));
        ZovFeatureKeyOpenBeta::SetPath(path);
        ZovFeatureKeyOpenBeta::Reset();
    }

    std::shared_ptr<TestLayers> mStore;
    // Holds the open-beta file; the layer 0 file lies in the directory that TestLayers owns.
    zovtest::TempDir mDir;
};

} // namespace

TEST(FeatureKeyRegistry, GlobalsAreRegisteredBeforeMain)
{
    EXPECT_EQ(ZovFeatureKeys::Find("fk_bool"), &ConfigKey_FkBool);
    EXPECT_EQ(ZovFeatureKeys::Find("fk_enum"), &ConfigKey_FkEnum);
    // Two globals claim this id. Globals of one source file are constructed in the order of their
    // definitions, so ConfigKey_FkInt comes first and keeps it.
    EXPECT_EQ(ZovFeatureKeys::Find("fk_int"), &ConfigKey_FkInt);
    EXPECT_EQ(ZovFeatureKeys::Find("no_such_key"), nullptr);
    EXPECT_EQ(ConfigKey_FkBuiltInInt.GetDescription(), "");
    EXPECT_EQ(ConfigKey_FkDouble.GetDescription(), "A factor.");
}

TEST(FeatureKeyRegistry, NullIdIsNotRegisteredButStillWorks)
{
    // The null id is stored as empty text, and looking up empty text finds no key. The object
    // itself still answers with its default, 5.
    EXPECT_EQ(ConfigKey_FkNullId.GetID(), "");
    EXPECT_EQ(ZovFeatureKeys::Find(""), nullptr);
    EXPECT_EQ(ConfigKey_FkNullId.Get(), 5);
}

TEST(FeatureKeyRegistry, DuplicateAndMissingIdsAreReported)
{
    // The recorder has to exist before the two keys are constructed, since both reports are made
    // during construction.
    zovtest::AssertRecorder asserts;
    {
        // Neither key is registered, so neither outlives its scope in the registry.
        const ZovFeatureKey_Bool duplicate("fk_bool", "Taken id.", kConfigurable, true);
        const ZovFeatureKey_Bool nameless(nullptr, "No id.", kConfigurable, true);
        EXPECT_TRUE(nameless.Get());
    }
    EXPECT_EQ(ZovFeatureKeys::Find("fk_bool"), &ConfigKey_FkBool);
    const auto reports = asserts.Reports();
    // Reports come in the order of construction: the taken id is refused by the registry's Add,
    // the missing id by the key's own constructor. The size is asserted so that the indexing below
    // stays in range. The conditions are compared as text, so rewording either assertion in the
    // code breaks this test.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].condition, "false");
    EXPECT_EQ(reports[0].function, "Add");
    EXPECT_EQ(reports[0].file, "ZovFeatureKeys.cpp");
    EXPECT_EQ(reports[1].condition, "!GetID().empty()");
    EXPECT_EQ(reports[1].function, "ZovFeatureKey");
}

TEST_F(FeatureKeyTest, DuplicateIdLeavesTheFirstKeyReachable)
{
    // Layers are searched by id and not by key object, so both keys named fk_int read 42 and the
    // duplicate's own default of 99 does not show.
    mStore->SetLayer(0, R"({"fk_int": 42})");
    EXPECT_EQ(ZovFeatureKeys::Find("fk_int"), &ConfigKey_FkInt);
    // The unreachable key still resolves for its holder.
    EXPECT_EQ(ConfigKey_FkIntAgain.Get(), 42);
}

TEST_F(FeatureKeyTest, WithoutAStoreEveryKeyYieldsItsDefault)
{
    // Takes away the store that SetUp installed. Configurable keys then resolve as if no layer
    // held their id, and the beta key stays false because this test never joined the beta.
    SetCurrentFeatureKeyStore(nullptr);
    EXPECT_FALSE(ConfigKey_FkBool.Get());
    EXPECT_FALSE(ConfigKey_FkBetaBool.Get());
    EXPECT_EQ(ConfigKey_FkInt.Get(), 7);
    EXPECT_EQ(ConfigKey_FkString.Get(), "fallback");
    EXPECT_EQ(AsVar(ConfigKey_FkDouble, false), "1.5");
}

TEST_F(FeatureKeyTest, BuiltInKeysIgnoreEveryLayer)
{
    // Each value here differs from the default of its key, so a read that reached the layers would
    // show.
    mStore->SetLayer(0, R"({"fk_builtin_bool": true, "fk_builtin_int": 9,
                            "fk_builtin_string": "layer"})");
    EXPECT_FALSE(ConfigKey_FkBuiltInBool.Get());
    EXPECT_EQ(ConfigKey_FkBuiltInInt.Get(), 3);
    EXPECT_EQ(ConfigKey_FkBuiltInString.Get(), "fixed");
    EXPECT_EQ(AsVar(ConfigKey_FkBuiltInInt, false), "3");
    // The fallback stands in for the layers, so it wins on a built-in key.
    EXPECT_TRUE(ConfigKey_FkBuiltInBool.GetValueOr(true));
    EXPECT_EQ(ConfigKey_FkBuiltInString.GetValueOr("other"), "other");
}

TEST_F(FeatureKeyTest, ATestsValueWinsOverLayersAndDefaultUntilTakenBack)
{
    mStore->SetLayer(0, R"({"fk_bool": true})");
    {
        // A forced value reaches even a built-in key, which no layer can change, and a forced
        // false beats the layer's true.
        zovtest::ScopedKeyValue builtIn(ConfigKey_FkBuiltInBool, true);
        zovtest::ScopedKeyValue configurable(ConfigKey_FkBool, false);
        EXPECT_TRUE(ConfigKey_FkBuiltInBool.Get());
        EXPECT_FALSE(ConfigKey_FkBool.Get());
    }
    // No cache is cleared after the scope ends, yet both keys are back to the default and the
    // layer's value: the forced values leave nothing behind.
    EXPECT_FALSE(ConfigKey_FkBuiltInBool.Get());
    EXPECT_TRUE(ConfigKey_FkBool.Get());
}

TEST_F(FeatureKeyTest, TheFirstLayerHoldingTheIdWins)
{
    mStore->SetLayer(0, R"({"fk_bool": false, "fk_int": 1})");
    mStore->SetLayer(1, R"({"fk_int": 2, "fk_string": "override"})");
    mStore->SetLayer(2, R"({"fk_bool": true, "fk_int": 3, "fk_string": "remote"})");
    // A false counts as a value held, so layer 0 decides and layer 2's true is not reached.
    // fk_string is missing from layer 0, so layer 1 decides and hides the remote text.
    EXPECT_FALSE(ConfigKey_FkBool.Get());
    EXPECT_EQ(ConfigKey_FkInt.Get(), 1);
    EXPECT_EQ(ConfigKey_FkString.Get(), "override");
}

TEST_F(FeatureKeyTest, NullMembersAreSkippedAndOtherTypesConverted)
{
    mStore->SetLayer(0, R"({"fk_int": null, "fk_bool": "true", "fk_double": 2})");
    mStore->SetLayer(1, R"({"fk_int": "12abc"})");
    mStore->SetLayer(2, R"({"fk_int": 5})");
    // The null in layer 0 counts as absent and the search goes on. Layer 1's "12abc" is read by
    // its leading digits as 12, so layer 2's 5 is never reached.
    EXPECT_EQ(ConfigKey_FkInt.Get(), 12);
    EXPECT_TRUE(ConfigKey_FkBool.Get());
    // The integer 2 in the file becomes a double, which is written with its fraction as 2.0.
    EXPECT_EQ(AsVar(ConfigKey_FkDouble, false), "2.0");
}

// A settings file is outside data: a value no conversion can read is read
// as the conversion reads it (false, 0), with one warning for the key and
// no assertion report.
TEST_F(FeatureKeyTest, UnreadableValuesFromAFileAreWarnedAboutOnceAndNotAsserted)
{
    // Both recorders are set up outside the loop, so the counts at the end cover all four rounds.
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    zovtest::AssertRecorder asserts;
    // Each entry is raw JSON placed under both keys, so the first round loads "yes" for fk_bool_on
    // and for fk_int. "TRUE" is in the list because only the lower-case text is read as true.
    for (const char* value : {R"("yes")", R"("TRUE")", "[1]", "[]"}) {
        SCOPED_TRACE(value);
        mStore->SetLayer(
            0,
            (std::string(R"({"fk_bool_on": )") + value + R"(, "fk_int": )" + value + "}").c_str());
        // Without this, fk_bool_on would answer from the first round's cached value and the later
        // entries would go untested.
        ZovFeatureKeys::ClearValueCache();
        // The defaults are true and 7, so false and 0 show that the unreadable value was used and
        // the key did not fall back.
        EXPECT_FALSE(ConfigKey_FkBoolOn.Get());
        EXPECT_EQ(ConfigKey_FkInt.Get(), 0); // a text reads as its leading digits: none
    }
    // The streamed front() is evaluated only when the check fails, and then there is at least one
    // report to name.
    EXPECT_TRUE(asserts.Reports().empty()) << asserts.Reports().front().function;
    EXPECT_EQ(log.Count("feature key 'fk_bool_on': the value set is no boolean, read as false"), 1);
    EXPECT_EQ(log.Count("feature key 'fk_int': the value set is no number, read as 0"), 1);
}

TEST_F(FeatureKeyTest, StringKeysPassOverMembersThatAreNotStrings)
{
    mStore->SetLayer(0, R"({"fk_string": 42})");
    // The number 42 is not turned into text, unlike the conversions that number and boolean keys
    // make; the layer counts as having no value.
    EXPECT_EQ(ConfigKey_FkString.Get(), "fallback");
    EXPECT_EQ(ConfigKey_FkString.GetValueOr("mine"), "mine");
    // Layer 0 still holds the number, so this also shows that the search goes on to the later
    // layers.
    mStore->SetLayer(2, R"({"fk_string": "remote"})");
    EXPECT_EQ(ConfigKey_FkString.Get(), "remote");
}

TEST_F(FeatureKeyTest, BooleanKeysKeepTheirValueUntilTheCacheIsCleared)
{
    mStore->SetLayer(0, R"({"fk_bool": true})");
    EXPECT_TRUE(ConfigKey_FkBool.Get());
    mStore->SetLayer(0, R"({"fk_bool": false})");
    EXPECT_TRUE(ConfigKey_FkBool.Get());
    // Clears this one key, where ClearValueCache works on the whole registry.
    ConfigKey_FkBool.ClearCachedValue();
    EXPECT_FALSE(ConfigKey_FkBool.Get());

    // The cache also remembers that no layer had a value.
    mStore->SetLayer(0, R"({})");
    ZovFeatureKeys::ClearValueCache();
    EXPECT_TRUE(ConfigKey_FkBool.GetValueOr(true));
    mStore->SetLayer(1, R"({"fk_bool": false})");
    EXPECT_TRUE(ConfigKey_FkBool.GetValueOr(true));
    ZovFeatureKeys::ClearValueCache();
    EXPECT_FALSE(ConfigKey_FkBool.GetValueOr(true));
}

TEST_F(FeatureKeyTest, IntegerAndStringKeysAreNeverCached)
{
    mStore->SetLayer(0, R"({"fk_int": 1, "fk_string": "a"})");
    EXPECT_EQ(ConfigKey_FkInt.Get(), 1);
    EXPECT_EQ(ConfigKey_FkString.Get(), "a");
    // Nothing is cleared between the two loads, so the new values can only show if each read goes
    // to the layers.
    mStore->SetLayer(0, R"({"fk_int": 2, "fk_string": "b"})");
    EXPECT_EQ(ConfigKey_FkInt.Get(), 2);
    EXPECT_EQ(ConfigKey_FkString.Get(), "b");
}

TEST_F(FeatureKeyTest, OpenBetaStandsInWhenNoLayerHasTheKey)
{
    JoinOpenBeta();
    EXPECT_TRUE(ConfigKey_FkBetaBool.Get());
    // The beta state counts as part of the default, so it shows even when the layers are left out.
    EXPECT_EQ(AsVar(ConfigKey_FkBetaBool, true), "true");
    // GetValueOr never consults the open-beta state.
    EXPECT_FALSE(ConfigKey_FkBetaBool.GetValueOr(false));
    mStore->SetLayer(2, R"({"fk_beta_bool": false})");
    // The reads above may have left a value in the cache, which would hide the new layer. After
    // clearing, a false from the last layer still beats the beta's true.
    ZovFeatureKeys::ClearValueCache();
    EXPECT_FALSE(ConfigKey_FkBetaBool.Get());
}

TEST_F(FeatureKeyTest, GetAsVarWithUseDefaultIgnoresTheLayers)
{
    // Every value differs from the default of its key, so neither half of the test can pass on the
    // other half's values.
    mStore->SetLayer(0, R"({"fk_bool": true, "fk_int": 11, "fk_double": 9.25,
                            "fk_string": "layer", "fk_enum": 1})");
    EXPECT_EQ(AsVar(ConfigKey_FkBool, true), "false");
    EXPECT_EQ(AsVar(ConfigKey_FkInt, true), "7");
    EXPECT_EQ(AsVar(ConfigKey_FkDouble, true), "1.5");
    EXPECT_EQ(AsVar(ConfigKey_FkString, true), "\"fallback\"");

    EXPECT_EQ(AsVar(ConfigKey_FkBool, false), "true");
    EXPECT_EQ(AsVar(ConfigKey_FkInt, false), "11");
    EXPECT_EQ(AsVar(ConfigKey_FkDouble, false), "9.25");
    EXPECT_EQ(AsVar(ConfigKey_FkString, false), "\"layer\"");
}

TEST_F(FeatureKeyTest, EnumKeysAlwaysWriteTheirDefault)
{
    // The layer's 1 would be a valid mode, but GetAsVar writes the number of the default, -1,
    // whether or not defaults are asked for.
    mStore->SetLayer(0, R"({"fk_enum": 1})");
    EXPECT_EQ(AsVar(ConfigKey_FkEnum, false), "-1");
    EXPECT_EQ(AsVar(ConfigKey_FkEnum, true), "-1");
    EXPECT_EQ(ConfigKey_FkEnum.GetDefault(), eTestMode_Unset);
}

TEST_F(FeatureKeyTest, StringValuesAreCopiedIntoTheTargetDocument)
{
    // A short text could be held inside the value itself. This one is too long for that, so doc
    // needs its own copy to survive the reload below.
    mStore->SetLayer(0, R"({"fk_string": "a text longer than the inline limit"})");
    ZovJson::Document doc;
    ConfigKey_FkString.GetAsVar(false, doc, doc.GetAllocator());
    mStore->SetLayer(0, R"({})"); // the layer's text is gone now
    EXPECT_EQ(std::string(doc.GetString()), "a text longer than the inline limit");
}

// A reader that holds a store of its own (the service's context) reads it
// before the current store; a test's value still comes first, a built-in key
// still yields its default, and when the reader's store is the current one
// boolean keys keep their cached value.
TEST_F(FeatureKeyTest, AStoreReadFirstComesBeforeTheCurrentStoreAndAfterATestsValue)
{
    // This store is not the current one, so only reads that are passed it can see its values.
    TestLayers own;
    own.SetLayer(1, R"({"fk_bool": true, "fk_int": 40, "fk_string": "own",
                        "fk_builtin_bool": true, "fk_builtin_int": 9})");
    mStore->SetLayer(1, R"({"fk_bool_on": false, "fk_int": 2, "fk_string": "current"})");
    // The reference stays valid because own lives to the end of the test and SetLayer changes the
    // layers in place.
    const ZovFeatureKeyStore& first = *own.mLayers;

    EXPECT_TRUE(ConfigKey_FkBool.Get(first));
    EXPECT_TRUE(ConfigKey_FkBool.GetValueOr(first, false));
    EXPECT_FALSE(ConfigKey_FkBool.Get()) << "the current store alone is not changed";
    EXPECT_EQ(ConfigKey_FkInt.Get(first), 40);
    EXPECT_EQ(ConfigKey_FkString.Get(first), "own");
    EXPECT_EQ(ConfigKey_FkString.GetValueOr(first, "mine"), "own");

    // Not in the reader's store: the current store's, else the default.
    EXPECT_FALSE(ConfigKey_FkBoolOn.Get(first));
    mStore->SetLayer(1, R"({})");
    ZovFeatureKeys::ClearValueCache();
    EXPECT_TRUE(ConfigKey_FkBoolOn.Get(first));
    // With no store holding the key, the caller's fallback of false is used in place of the
    // default.
    EXPECT_EQ(ConfigKey_FkBoolOn.GetValueOr(first, false), false);

    EXPECT_FALSE(ConfigKey_FkBuiltInBool.Get(first));
    EXPECT_EQ(ConfigKey_FkBuiltInInt.Get(first), 3);
    {
        zovtest::ScopedKeyValue forcedBool(ConfigKey_FkBool, false);
        zovtest::ScopedKeyValue forcedInt(ConfigKey_FkInt, int64_t{5});
        EXPECT_FALSE(ConfigKey_FkBool.Get(first));
        EXPECT_EQ(ConfigKey_FkInt.Get(first), 5);
    }

    // The reader's store is the current one: the cached value.
    SetCurrentFeatureKeyStore(own.mLayers);
    ZovFeatureKeys::ClearValueCache();
    EXPECT_TRUE(ConfigKey_FkBool.Get(first));
    // Now the change goes unseen until the cache is cleared, unlike the earlier reads, where the
    // store passed in was not the current one.
    own.SetLayer(1, R"({"fk_bool": false})");
    EXPECT_TRUE(ConfigKey_FkBool.Get(first));
    ZovFeatureKeys::ClearValueCache();
    EXPECT_FALSE(ConfigKey_FkBool.Get(first));
}
