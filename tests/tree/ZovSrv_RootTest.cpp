// The tree root: its properties, the feature-key property and its setters.

#include "TreeTestSupport.h"

#include "foundation/ZovFnv1a.h"
#include "runtime/ZovFeatureKey.h"
#include "tree/ZovSrv_CurrentParameters.h"
#include "tree/ZovSrv_Parameters.h"
#include "tree/ZovSrv_Root.h"

#include <cmath>

using namespace treetest;

namespace {

ZovFeatureKey_Int sTreeTestLevel("tree_test_level", "Read by the root tests", 0, 42);

// A key known only by the decimal text of its name's 64-bit hash.
const std::string sHiddenID = std::to_string(Zov::Fnv1a64("tree_test_hidden"));
ZovFeatureKey_String sTreeTestHidden(sHiddenID.c_str(), "Read by the root tests", 0, "quiet");

class RootTest : public TreeTest {
protected:
    std::string Reply(ZovSrv_Parameters& parameters)
    {
        ZovJsonDocument reply(ZovJson::kObjectType);
        mRoot->AddPropertiesToResult(parameters, reply, reply.GetAllocator());
        return Json(reply);
    }

    std::string FeatureKeyWithQuery(const char* key)
    {
        Ntwk_URL url;
        url.mPath = "/";
        if (key)
            url.mParams["key"] = key;
        ZovSrv_CurrentParameters request(url);
        ZovJsonDocument value;
        EXPECT_TRUE(mRoot->GetPropertyValue("feature_key", value, value.GetAllocator()));
        return Json(value);
    }

    std::shared_ptr<ZovSrv_Root> mRoot = Make<ZovSrv_Root>(true, true, true);
};

} // namespace

TEST_F(RootTest, DefaultReplyListsTheRootProperties)
{
    ZovSrv_Parameters parameters;
    parameters.mFlatValue = true;
    EXPECT_EQ(Reply(parameters),
              "{\"properties\":{\"initialized\":true,\"initialized_percent\":100.0,"
              "\"initialized_status\":\"\",\"feature_key\":null,\"type\":\"root\"}}");
    ZovSrv_Parameters annotated;
    annotated.AddPropertyFilter("initialized");
    EXPECT_EQ(Reply(annotated),
              "{\"properties\":{\"initialized\":{\"read_only\":true,\"value\":true}}}");
    EXPECT_EQ(mRoot->GetPath(), "/");
    EXPECT_EQ(mRoot->GetPathHash(), 0u);
    EXPECT_EQ(mRoot->GetServer(), nullptr);
}

TEST_F(RootTest, FeatureKeyReadsTheKeyNamedByTheRequest)
{
    EXPECT_EQ(FeatureKeyWithQuery("tree_test_level"), "42");
    EXPECT_EQ(FeatureKeyWithQuery("tree_test_hidden"), "\"quiet\"");
    EXPECT_EQ(FeatureKeyWithQuery(sHiddenID.c_str()), "\"quiet\"");
    EXPECT_EQ(FeatureKeyWithQuery("no_such_key"), "null");
    EXPECT_EQ(FeatureKeyWithQuery(nullptr), "null");
    ZovJsonDocument outside;
    outside.SetInt(1);
    EXPECT_TRUE(mRoot->GetPropertyValue("feature_key", outside, outside.GetAllocator()));
    EXPECT_TRUE(outside.IsNull());
}

TEST_F(RootTest, SettersNotifyOnlyRealChanges)
{
    RecordingListener listener;
    mRoot->AddPropertyListener("all_properties", &listener);
    mRoot->SetInitialized(true);
    mRoot->SetInitializedPercent(100.0);
    EXPECT_TRUE(listener.mLines.empty());
    mRoot->SetInitialized(false);
    mRoot->SetInitializedPercent(50.0);
    mRoot->SetInitializedPercent(50.0);
    mRoot->SetInitializedPercent(std::nan(""));
    mRoot->SetInitializedPercent(std::nan(""));
    EXPECT_EQ(
        listener.mLines,
        (std::vector<std::string>{"prop / initialized -", "prop / initialized_percent -",
                                  "prop / initialized_percent -", "prop / initialized_percent -"}));
    mRoot->RemovePropertyListener("all_properties", &listener);
}

TEST_F(RootTest, RootPropertiesAreReadOnly)
{
    ZovJsonDocument value;
    value.SetBool(false);
    EXPECT_STREQ(mRoot->SetPropertyValue("initialized", value), "zovsrv.invalid_property");
    for (const char* name :
         {"initialized", "initialized_percent", "initialized_status", "feature_key", "type"})
        EXPECT_TRUE(mRoot->IsPropertyReadOnly(name)) << name;
    EXPECT_TRUE(mRoot->IsInitialized());
}

TEST_F(RootTest, ToolRegistrySlot)
{
    EXPECT_EQ(mRoot->GetToolRegistry(), nullptr);
    auto registry = Make<ZovSrv_Folder>("tools", false);
    mRoot->SetToolRegistry(registry);
    EXPECT_EQ(mRoot->GetToolRegistry(), registry);
}
