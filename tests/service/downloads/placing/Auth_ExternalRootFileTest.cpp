// The root file of an outside plug-in: the manifest's members first, in
// their own order, then the plug-in's own members, with the requested version
// normalised when there is one.

#include "PlacingTestSupport.h"

#include "foundation/ZovVar.h"
#include "service/served/Auth_SrvCloudPlugin.h"

#include <algorithm>

namespace placingtest {
namespace {

// Builds root documents for outside plug-ins and compares them as exact JSON text, so the order of
// the members counts as much as their values. CloudPlugin supplies one fixed cloud object, and the
// table test combines it with various root records and requested versions on hand-made Auth_Plugin
// objects. The fixture test takes the longer way: a component list goes through
// ReadComponentRecords, which leaves a root record on the item, and that record then seeds the
// document.
std::shared_ptr<Auth_SrvCloudPluginBase> CloudPlugin(const std::string& id)
{
    auto cloud = Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudPlugin>(id);
    cloud->SetPluginName("Outside Synth");
    cloud->SetPluginVersion("1.4.2");
    cloud->SetPluginBuildNumber(77);
    cloud->SetPluginType("external");
    cloud->SetPluginAuthor("Other Maker");
    return cloud;
}

TEST(ExternalRootFile, MembersFollowTheManifestInTheirOrder)
{
    // An empty mRequested stands for no requested version; the cloud object's own 1.4.2 and build
    // number 77 then reach the output unchanged.
    struct Row {
        const char* mName;
        const char* mRootRecord; // null: none
        bool mCloud;
        std::string mRequested;
        std::string mExpected;
    };
    // Ends in a comma, so it only fits rows that go on with the version. The rows without a cloud
    // object have nothing beyond plugin_id and spell out their whole text.
    const std::string own = R"("plugin_id":"ext_x","name":"Outside Synth",)";
    const std::vector<Row> rows = {
        {"a manifest and the cloud object", R"({"root":true,"manifest":{"z":1,"a":{"b":[1]}}})",
         true, "",
         R"({"z":1,"a":{"b":[1]},)" + own +
             R"("version":"1.4.2","type":"external","author":"Other Maker","build_number":77})"},
        {"a requested version", R"({"manifest":{}})", true, "2.1.0.45-beta",
         "{" + own +
             R"("version":"2.1.0.beta","type":"external","author":"Other Maker","build_number":45})"},
        {"no manifest member", R"({"root":true})", true, "3.0.0",
         "{" + own +
             R"("version":"3.0.0","type":"external","author":"Other Maker","build_number":0})"},
        {"a manifest that is no object", R"({"manifest":[1,2]})", false, "",
         R"({"plugin_id":"ext_x"})"},
        {"no root record and no cloud object", nullptr, false, "", R"({"plugin_id":"ext_x"})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        Auth_Plugin plugin;
        plugin.mID = "ext_x";
        plugin.mRequestedVersion = row.mRequested;
        // A null row leaves mRootRecord unset, which is a different input from a record without a
        // manifest.
        if (row.mRootRecord)
            plugin.mRootRecord = ZovVar::ParseJSONShared(row.mRootRecord);
        if (row.mCloud)
            plugin.mCloudPlugin = CloudPlugin("ext_x");
        const auto document = Auth_DownloadUtils::MakeExternalRootDocument(plugin);
        ASSERT_TRUE(document);
        EXPECT_EQ(ZovVar::ToJSONString(*document), row.mExpected);
    }
}

class ExternalRootRecordTest : public PlacingFixture {};

TEST_F(ExternalRootRecordTest, TheRootComponentsManifestSeedsTheRootFile)
{
    mItem->mType = "external";
    const auto records = ZovVar::ParseJSONShared(
        R"([{"name": "root", "root": true, "size": 1, "manifest": {"vendor": "Other"}},
            {"name": "Out.pkg", "size": 5, "url": "https://example.invalid/Out.pkg"}])");
    // The callback writes to this local by reference, so the test has to wait for it before it
    // leaves the scope.
    bool done = false;
    mItem->ReadComponentRecords(records, Auth_Error(), {}, [&](const Auth_Error& error) {
        EXPECT_FALSE(error.IsError());
        done = true;
    });
    ASSERT_TRUE(AdvanceUntil([&] { return done; }));
    ASSERT_TRUE(mItem->mRootRecord);
    // No cloud object was set in this test, so only plugin_id follows the manifest's vendor. The
    // root, name and size members of the record itself do not appear.
    EXPECT_EQ(ZovVar::ToJSONString(*Auth_DownloadUtils::MakeExternalRootDocument(*mItem)),
              R"({"vendor":"Other","plugin_id":"zovra_x"})");
    const auto installer =
        std::find_if(mItem->mComponents->begin(), mItem->mComponents->end(),
                     [](const Auth_ComponentPtr& c) { return c->GetName() == "Out.pkg"; });
    ASSERT_NE(installer, mItem->mComponents->end());
    // The record for Out.pkg carries no type; the installer type is worked out while the records
    // are read.
    EXPECT_EQ((*installer)->mType, Auth_Component::eComponentTypeInstaller);
}

} // namespace
} // namespace placingtest
