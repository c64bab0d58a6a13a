// Reachability over rtnetlink in a network namespace of the test's own: a
// veth pair gets an address and a default route, then loses the route.

#include "runtime/system/ZovConnectionUtils.h"

#include "platform/ZovNetlinkRoutes.h"
#include "platform/ZovReachabilityTarget.h"
#include "runtime/ConnectionListenerRecorder.h"
#include "support/MainLoopFixture.h"
#include "support/NetworkNamespace.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Listener = zovtest::ConnectionListenerRecorder;

class ReachabilityNetns : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        MainLoopFixture::SetUp();
        mDispatch->CreateContext(1, 2); // host names resolve there
        ZovReachabilityTarget::SetFactory(nullptr);
    }
    void TearDown() override
    {
        while (ZovConnectionUtils::Instance())
            ZovConnectionUtils::DeleteInstance();
        MainLoopFixture::TearDown();
    }
};

} // namespace

TEST_F(ReachabilityNetns, AnUpLinkWithAddressAndDefaultRouteIsReachable)
{
    zovtest::NetworkNamespace ns;
    if (!ns.Entered())
        GTEST_SKIP() << "network namespaces are refused here: " << ns.Reason();
    if (ns.Run("ip link add zv0 type veth peer name zv1") != 0)
        GTEST_SKIP() << "veth links are refused here";

    ZovConnectionUtils::CreateInstance();
    const auto utils = ZovConnectionUtils::Instance();
    Listener listener;
    utils->AddListener(&listener);
    EXPECT_FALSE(utils->IsInternetReachable()) << "only the loopback and links that are down";

    std::vector<ZovConnectionUtils::IReachability::State> hostStates;
    auto host = std::make_shared<ZovConnectionUtils::NetworkReachability>(
        "localhost", [&](ZovConnectionUtils::IReachability::State s) { hostStates.push_back(s); });
    host->Initialize();

    ASSERT_EQ(ns.Run("ip addr add 10.213.0.1/24 dev zv0"), 0);
    ASSERT_EQ(ns.Run("ip link set zv1 up"), 0);
    ASSERT_EQ(ns.Run("ip link set zv0 up"), 0);
    RunMainFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(utils->IsInternetReachable()) << "no default route yet";

    ASSERT_EQ(ns.Run("ip route add default via 10.213.0.254 dev zv0"), 0);
    ASSERT_TRUE(RunMainUntil([&] { return utils->IsInternetReachable(); }));
    ASSERT_TRUE(RunMainUntil([&] { return host->IsReachable(); })) << "localhost resolves";
    EXPECT_EQ(hostStates.back().mName, "localhost");

    ASSERT_EQ(ns.Run("ip route del default"), 0);
    ASSERT_TRUE(RunMainUntil([&] { return !utils->IsInternetReachable(); }));
    ASSERT_TRUE(RunMainUntil([&] { return !host->IsReachable(); }));
    EXPECT_EQ(listener.mSeen, (std::vector<bool>{true, false}));

    ASSERT_EQ(ns.Run("ip route add default via 10.213.0.254 dev zv0"), 0);
    ASSERT_TRUE(RunMainUntil([&] { return utils->IsInternetReachable(); }));
    ASSERT_EQ(ns.Run("ip link set zv0 down"), 0);
    ASSERT_TRUE(RunMainUntil([&] { return !utils->IsInternetReachable(); }));
    EXPECT_EQ(listener.mSeen, (std::vector<bool>{true, false, true, false}));

    host->Shutdown();
    ZovConnectionUtils::DeleteInstance();
}

TEST(ZovNetlinkSnapshot, DefaultRouteThroughAUsableLinkOnly)
{
    constexpr uint32_t up = 0x1 | 0x40; // IFF_UP | IFF_RUNNING
    ZovNetlinkSnapshot s;
    s.mLinkFlags = {{1, up | 0x8 /* IFF_LOOPBACK */}, {2, up}, {3, 0x1}};
    s.mLinksWithGlobalAddress = {1, 2, 3};
    EXPECT_FALSE(s.IsInternetReachable());
    s.mDefaultRouteLinks = {1};
    EXPECT_FALSE(s.IsInternetReachable()) << "loopback";
    s.mDefaultRouteLinks = {3};
    EXPECT_FALSE(s.IsInternetReachable()) << "up but not running";
    s.mDefaultRouteLinks = {9};
    EXPECT_FALSE(s.IsInternetReachable()) << "unknown link";
    s.mDefaultRouteLinks = {3, 2};
    EXPECT_TRUE(s.IsInternetReachable());
    s.mLinksWithGlobalAddress = {1, 3};
    EXPECT_FALSE(s.IsInternetReachable()) << "no global address";
}
