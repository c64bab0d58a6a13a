// The network-status object over a fake network: the internet reachability
// and the host trackers.

#include "TreeTestSupport.h"

#include "platform/testing/ZovReachabilityTargetFake.h"
#include "support/MainLoopFixture.h"
#include "tree/ZovSrv_NetworkStatus.h"
#include "tree/ZovSrv_Root.h"

using namespace treetest;

namespace {

constexpr uint32_t kReachable = ZovReachabilityTarget::kFlagReachable;

class NetworkStatusTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        MainLoopFixture::SetUp();
        ZovReachabilityTargetFake::Install();
    }
    void TearDown() override
    {
        if (mRoot)
            mRoot->RemoveBuiltInChildren();
        mNetwork.reset();
        mRoot.reset();
        while (ZovConnectionUtils::Instance())
            ZovConnectionUtils::DeleteInstance();
        ZovReachabilityTargetFake::Uninstall();
        MainLoopFixture::TearDown();
    }

    // The root's network object, attached (so its property set is built).
    void Start()
    {
        mRoot = Make<ZovSrv_Root>(false, false, true);
        mRoot->CreateBuiltInChildren();
        mNetwork = mRoot->GetNetworkStatus();
        ASSERT_TRUE(mNetwork);
    }

    std::string Post(const char* command, const std::string& parameters)
    {
        ZovJsonDocument result;
        const char* error =
            mNetwork->FindCommand(command)->Execute(mNetwork.get(), *Parse(parameters), result);
        return error ? error : "ok";
    }
    std::string Read(const std::string& name)
    {
        ZovJsonDocument value;
        return mNetwork->GetPropertyValue(name, value, value.GetAllocator()) ? Json(value) : "none";
    }
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        mNetwork->GetPropertyNames(names);
        return names;
    }

    std::shared_ptr<ZovSrv_Root> mRoot;
    std::shared_ptr<ZovSrv_NetworkStatus> mNetwork;
};

} // namespace

TEST_F(NetworkStatusTest, GeneralReachabilityFollowsTheService)
{
    ZovReachabilityTargetFake::SetFlags("", kReachable);
    Start();
    EXPECT_EQ(mNetwork->GetPath(), "/network");
    EXPECT_EQ(Read("general_reachability"), "true");
    EXPECT_STREQ(mNetwork->SetPropertyValue("general_reachability", *Parse("false")),
                 "zovsrv.invalid_property");

    RecordingListener listener;
    mNetwork->AddPropertyListener("general_reachability", &listener);
    ZovReachabilityTargetFake::SetFlags("", 0);
    ASSERT_TRUE(RunMainUntil([&] { return !listener.mLines.empty(); }));
    ZovReachabilityTargetFake::SetFlags("", 0);
    DrainMainLoop();
    EXPECT_EQ(listener.mLines, (std::vector<std::string>{"prop /network general_reachability -"}));
    EXPECT_EQ(Read("general_reachability"), "false");

    // After shutdown the object no longer follows, and its share of the
    // service is given back.
    mRoot->RemoveBuiltInChildren();
    EXPECT_FALSE(ZovConnectionUtils::Instance());
    ZovReachabilityTargetFake::SetFlags("", kReachable);
    DrainMainLoop();
    EXPECT_EQ(listener.mLines.size(), 1u);
    mNetwork->RemovePropertyListener("general_reachability", &listener);
}

TEST_F(NetworkStatusTest, TrackersKeepOneProbePerHost)
{
    Start();
    EXPECT_EQ(Post("add_reachability_tracker", R"({"host_name":"a.example"})"), "ok");
    EXPECT_EQ(Post("add_reachability_tracker", R"({"host_name":"a.example"})"), "ok");
    EXPECT_EQ(Post("add_reachability_tracker", R"({"host_name":"0.example"})"), "ok");
    EXPECT_EQ(mNetwork->GetTrackers().size(), 2u);
    EXPECT_EQ(ZovReachabilityTargetFake::ScheduledCount("a.example"), 1);
    EXPECT_EQ(Names(),
              (std::vector<std::string>{"type", "general_reachability", "0.example", "a.example"}));

    EXPECT_EQ(Post("remove_reachability_tracker", R"({"host_name":"b.example"})"), "ok");
    EXPECT_EQ(mNetwork->GetTrackers().size(), 2u);
    EXPECT_EQ(Post("remove_reachability_tracker", R"({"host_name":"a.example"})"), "ok");
    EXPECT_EQ(ZovReachabilityTargetFake::ScheduledCount("a.example"), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"type", "general_reachability", "0.example"}));

    for (const char* command : {"add_reachability_tracker", "remove_reachability_tracker"})
        for (const char* parameters : {"{}", R"({"host_name":""})", R"({"host_name":3})", "null"})
            EXPECT_EQ(Post(command, parameters), "zovsrv.invalid_value")
                << command << " " << parameters;

    // A command without its network object does nothing and succeeds.
    ZovJsonDocument result;
    EXPECT_EQ(Make<ZovSrv_AddReachabilityTracker>()->Execute(
                  nullptr, *Parse(R"({"host_name":"c.example"})"), result),
              nullptr);
    EXPECT_EQ(ZovReachabilityTargetFake::ScheduledCount("c.example"), 0);

    mRoot->RemoveBuiltInChildren();
    EXPECT_TRUE(mNetwork->GetTrackers().empty());
    EXPECT_EQ(ZovReachabilityTargetFake::ScheduledCount("0.example"), 0);
}

TEST_F(NetworkStatusTest, TrackedHostIsAPropertyOfItsPath)
{
    Start();
    EXPECT_FALSE(mNetwork->HasProperty("a.example"));
    EXPECT_EQ(Post("add_reachability_tracker", R"({"host_name":"a.example"})"), "ok");
    // Added after the object was attached, yet found like its own
    // properties, so a get or a subscription of "/network/a.example" reaches it.
    EXPECT_TRUE(mNetwork->HasProperty("a.example"));
    EXPECT_EQ(Read("a.example"), "false") << "not reachable until the probe says so";

    RecordingListener listener;
    mNetwork->AddPropertyListener("a.example", &listener);
    ZovReachabilityTargetFake::SetFlags("a.example", kReachable);
    ASSERT_TRUE(RunMainUntil([&] { return !listener.mLines.empty(); }));
    EXPECT_EQ(listener.mLines, (std::vector<std::string>{"prop /network a.example -"}));
    EXPECT_EQ(Read("a.example"), "true");

    EXPECT_EQ(Post("remove_reachability_tracker", R"({"host_name":"a.example"})"), "ok");
    EXPECT_FALSE(mNetwork->HasProperty("a.example"));
    EXPECT_EQ(Read("a.example"), "none");
    ZovReachabilityTargetFake::SetFlags("a.example", 0);
    DrainMainLoop();
    EXPECT_EQ(listener.mLines.size(), 1u) << "a removed tracker tells nobody";
    mNetwork->RemovePropertyListener("a.example", &listener);
}

TEST_F(NetworkStatusTest, FirstStateKnownWhileStartingIsReadable)
{
    ZovReachabilityTargetFake::SetFlags("up.example", kReachable);
    Start();
    std::vector<std::string> seen;
    struct Reader : RecordingListener {
        ZovSrv_NetworkStatus* network = nullptr;
        std::vector<std::string>* seen = nullptr;
        void PropertyChangedNotification(ZovSrv_Object*, const std::string&,
                                         const Ntwk_PathComponents&, const std::string& name,
                                         ZovSrv_Visibility, const ZovJsonDocumentPtr&) override
        {
            ZovJsonDocument value;
            network->GetPropertyValue(name, value, value.GetAllocator());
            seen->push_back(name + "=" + Json(value));
        }
    } reader;
    reader.network = mNetwork.get();
    reader.seen = &seen;
    mNetwork->AddPropertyListener("all_properties", &reader);
    EXPECT_EQ(Post("add_reachability_tracker", R"({"host_name":"up.example"})"), "ok");
    EXPECT_EQ(seen, (std::vector<std::string>{"up.example=true"}));
    mNetwork->RemovePropertyListener("all_properties", &reader);
}

TEST_F(NetworkStatusTest, TrackerNamedLikeTheGeneralPropertyWins)
{
    ZovReachabilityTargetFake::SetFlags("", kReachable);
    Start();
    EXPECT_EQ(Read("general_reachability"), "true");
    EXPECT_EQ(Post("add_reachability_tracker", R"({"host_name":"general_reachability"})"), "ok");
    EXPECT_EQ(Read("general_reachability"), "false");
}
