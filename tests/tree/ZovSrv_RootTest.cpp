// The tree root: its properties, the feature-key property, its setters and
// its built-in children.

#include "TreeTestSupport.h"

#include "foundation/ZovFnv1a.h"
#include "platform/testing/ZovReachabilityTargetFake.h"
#include "runtime/featurekeys/ZovFeatureKey.h"
#include "runtime/system/ZovConnectionUtils.h"
#include "support/AssertRecorder.h"
#include "support/MainLoopFixture.h"
#include "tree/ZovSrv_CurrentParameters.h"
#include "tree/ZovSrv_Logs.h"
#include "tree/ZovSrv_NetworkStatus.h"
#include "tree/ZovSrv_Parameters.h"
#include "tree/ZovSrv_PermissionsObject.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_ServerLink.h"
#include "tree/ZovSrv_StatusObject.h"

#include <cmath>

using namespace treetest;

namespace {

// Tests the root of the tree: its property replies, the lookup of feature keys named by a request,
// its change notifications and the life of its built-in children. The feature keys are globals,
// constructed before any test runs, and the root finds them by name or by hash. RootTest works on
// a root whose built-in children are not created; RootBuiltInTest creates and removes them on top
// of a main loop and a fake reachability target.
ZovFeatureKey_Int sTreeTestLevel("tree_test_level", "Read by the root tests", 0, 42);

// A key known only by the decimal text of its name's 64-bit hash.
const std::string sHiddenID = std::to_string(Zov::Fnv1a64("tree_test_hidden"));
// Takes the characters of sHiddenID, which therefore has to be defined above: globals of one
// source file are constructed in the order of their definitions.
ZovFeatureKey_String sTreeTestHidden(sHiddenID.c_str(), "Read by the root tests", 0, "quiet");
ZovFeatureKey_String sTreeTestApiKey("tree_test_api_key", "Read by the root tests", 0, "k-123");

class RootTest : public TreeTest {
protected:
    std::string Reply(ZovSrv_Parameters& parameters)
    {
        ZovJsonDocument reply(ZovJson::kObjectType);
        mRoot->AddPropertiesToResult(parameters, reply, reply.GetAllocator());
        return Json(reply);
    }

    // "feature_key" takes no argument; it reads the "key" parameter of the request being served.
    // The request object makes the URL current while it lives, so it needs a name and must still
    // exist when the property is read. A null key leaves the parameter out.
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
    // The root's own properties come first and the inherited "type" last. "feature_key" is null
    // because no request is current.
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
    // Found by its plain name, whose hash gives the text it was registered under, and on the next
    // line by that text itself.
    EXPECT_EQ(FeatureKeyWithQuery("tree_test_hidden"), "\"quiet\"");
    EXPECT_EQ(FeatureKeyWithQuery(sHiddenID.c_str()), "\"quiet\"");
    EXPECT_EQ(FeatureKeyWithQuery("no_such_key"), "null");
    // A secret is masked as the status object masks it.
    EXPECT_EQ(FeatureKeyWithQuery("tree_test_api_key"), "\"***\"");
    EXPECT_EQ(FeatureKeyWithQuery(nullptr), "null");
    // Starts as 1 to show that null is really written. Outside a request the property still
    // exists, so the read succeeds, whereas an unknown property returns false and leaves the
    // output alone.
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
    // NaN is unequal to everything, itself included, so both of these count as changes. With the
    // single line for the repeated 50.0, the percentage accounts for three of the four lines.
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
    // The root changes these values through its own setters. A property set is refused, and the
    // flag must still be true at the end.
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

namespace {

// The built-in children need the dispatcher (the status records, the
// reachability service) and a network that stays quiet.
class RootBuiltInTest : public zovtest::MainLoopFixture {
protected:
    // The fake target is installed once the main loop is up and removed before it goes down, the
    // reverse order in TearDown.
    void SetUp() override
    {
        MainLoopFixture::SetUp();
        ZovReachabilityTargetFake::Install();
    }
    void TearDown() override
    {
        ZovReachabilityTargetFake::Uninstall();
        MainLoopFixture::TearDown();
    }

    static std::vector<std::string> ChildNames(ZovSrv_Root& root)
    {
        std::vector<std::string> names;
        for (int i = 0; i < root.GetNumChildren(); ++i)
            names.push_back(root.GetChild(i)->GetPath());
        return names;
    }
};

} // namespace

TEST_F(RootBuiltInTest, ChildrenInOrderEachOnce)
{
    // Declared before the root so that it covers the root's whole life, destruction included.
    zovtest::AssertRecorder asserts;
    auto root = Make<ZovSrv_Root>(true, true, true);
    root->CreateBuiltInChildren();
    // The second call must add nothing: four children are expected, not eight.
    root->CreateBuiltInChildren();
    EXPECT_EQ(ChildNames(*root),
              (std::vector<std::string>{"/status", "/logs", "/network", "/permissions"}));
    EXPECT_NE(root->GetStatusObject()->FindCommand("system_info"), nullptr);
    EXPECT_NE(root->GetNetworkStatus()->FindCommand("add_reachability_tracker"), nullptr);
    EXPECT_EQ(root->GetLogs()->GetCommands().size(), 6u);
    EXPECT_NE(root->GetPermissions()->FindCommand("request_permission"), nullptr);
    EXPECT_TRUE(ZovConnectionUtils::Instance());

    // Drops the root's own references, so its getters return null, but doesn't detach the
    // children, which remain counted.
    root->RemoveBuiltInChildren();
    EXPECT_FALSE(root->GetStatusObject());
    EXPECT_FALSE(root->GetPermissions());
    EXPECT_FALSE(ZovConnectionUtils::Instance()) << "the network object gave its share back";
    EXPECT_EQ(root->GetNumChildren(), 4) << "the children stay";
    // Destroyed here rather than at the end of the scope, so that anything its destructor reports
    // is recorded before the check.
    root.reset();
    EXPECT_TRUE(asserts.Empty());
}

TEST_F(RootBuiltInTest, PermissionsAlwaysAndTheRootKnowsItsServerLink)
{
    // With all three flags off, status, logs and network are left out. Permissions depends on no
    // flag, and without the network object nothing creates the connection utilities.
    auto root = Make<ZovSrv_Root>(false, false, false);
    root->CreateBuiltInChildren();
    EXPECT_EQ(ChildNames(*root), (std::vector<std::string>{"/permissions"}));
    EXPECT_FALSE(ZovConnectionUtils::Instance());

    // A minimal implementation of the interface; the test compares only the pointer and calls none
    // of these methods.
    struct Link : ZovSrv_ServerLink {
        std::string GetServerName() override { return "s"; }
        int64_t GetConnectionTimeout() override { return 0; }
        void SetConnectionTimeout(int64_t) override {}
        void BeginUpdateBatch(const char*) override {}
        void EndUpdateBatch() override {}
    };
    auto link = std::make_shared<Link>();
    EXPECT_EQ(root->GetServerLink(), nullptr);
    root->SetServerLink(link);
    EXPECT_EQ(root->GetServerLink(), link);
    // This was the last owner, so the link is destroyed here and the root must answer null instead
    // of a stale pointer.
    link.reset();
    EXPECT_EQ(root->GetServerLink(), nullptr) << "held weakly";
    root->RemoveBuiltInChildren();
}
