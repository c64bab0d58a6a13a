// The machine's IPv4 interfaces, in a network namespace of the test's own
// with veth links: which are listed, and the addresses the adapters of
// "dante" show.

#include "DanteSimFixture.h"

#include "foundation/json/JsonGetString.h"
#include "support/NetworkNamespace.h"

#include <gtest/gtest.h>

namespace {

using namespace dantetest;

class DanteNetworkInterfacesTest : public DanteSimFixture {
protected:
    // en0 10.77.0.1, en5 10.77.5.1, utun0 10.77.9.1, en7 without IPv4, and
    // the loopback up; false (with the reason) where this cannot be made.
    bool MakeLinks(zovtest::NetworkNamespace& ns, std::string& reason)
    {
        if (!ns.Entered()) {
            reason = "network namespaces are refused here: " + ns.Reason();
            return false;
        }
        // veth pairs (dummy links need a module that may be missing); the
        // peers have no IPv4 address.
        if (ns.Run("ip link add en0 type veth peer name p0") != 0) {
            reason = "veth links are refused here";
            return false;
        }
        const char* commands[] = {
            "ip link set lo up",
            "ip link add en5 type veth peer name p5",
            "ip link add utun0 type veth peer name p9",
            "ip link add en7 type veth peer name p7",
            "ip addr add 10.77.0.1/24 dev en0",
            "ip addr add 10.77.5.1/24 dev en5",
            "ip addr add 10.77.9.1/24 dev utun0",
            "ip link set en0 up",
            "ip link set en5 up",
            "ip link set utun0 up",
            "ip link set en7 up",
        };
        for (const char* command : commands)
            EXPECT_EQ(ns.Run(command), 0) << command;
        return true;
    }
};

TEST_F(DanteNetworkInterfacesTest, EveryIPv4LinkIsListedAndTheFilterKeepsTheEnOnes)
{
    zovtest::NetworkNamespace ns;
    std::string reason;
    if (!MakeLinks(ns, reason))
        GTEST_SKIP() << reason;
    using List = std::map<int, std::pair<std::string, std::string>>;
    List all{{7, {"stale", "1.2.3.4"}}};
    Dante_ListNetworkInterfaces(all, false);
    EXPECT_EQ(all, (List{{0, {"lo", "127.0.0.1"}},
                         {1, {"en0", "10.77.0.1"}},
                         {2, {"en5", "10.77.5.1"}},
                         {3, {"utun0", "10.77.9.1"}}}));
    List en;
    Dante_ListNetworkInterfaces(en, true);
    EXPECT_EQ(en, (List{{0, {"en0", "10.77.0.1"}}, {1, {"en5", "10.77.5.1"}}}));
}

TEST_F(DanteNetworkInterfacesTest, TheAdaptersShowTheirInterfacesAddresses)
{
    zovtest::NetworkNamespace ns;
    std::string reason;
    if (!MakeLinks(ns, reason))
        GTEST_SKIP() << reason;
    auto service = TwoAdapters();
    service.interfaces.push_back({u"en7", {2, 0, 0, 0, 0, 7}, true});
    mSim->SetConfigurationService(service);
    StartService();
    ZovJsonDocument adapters;
    ASSERT_TRUE(ZovVar::ParseJSON(adapters, Property(*mService, "available_network_adapters")));
    ASSERT_TRUE(adapters.IsArray());
    ASSERT_EQ(adapters.Size(), 3u);
    const std::pair<const char*, const char*> expected[] = {
        {"en0", "10.77.0.1"}, {"en5", "10.77.5.1"}, {"en7", ""}};
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(JsonGetString(ZovVar::GetMember(adapters[i], "adapter_name")), expected[i].first);
        EXPECT_EQ(JsonGetString(ZovVar::GetMember(adapters[i], "adapter_address")),
                  expected[i].second);
    }
}

} // namespace
