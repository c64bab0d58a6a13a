// The configuration service's events as adapters and a primary one: which
// interfaces count, which configured one wins, and which events reach the
// service.

#include "DanteSimFixture.h"

#include "service/dante/Dante_ConMonMgrHost.h"
#include "support/FeatureKeyValues.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

using namespace dantetest;
using Adapters = std::map<std::string, std::string>;

class DanteConMonMgrTest : public DanteSimFixture {};

TEST_F(DanteConMonMgrTest, TheAdaptersAndThePrimaryFollowTheOptionsAndTheConfiguration)
{
    const Dante_KitSim::Mac mac{2, 0, 0, 0, 0, 9};
    const struct {
        const char* label;
        const char* wifiKey;
        std::vector<Dante_KitSim::Interface> interfaces;
        std::vector<std::u16string> current;
        Adapters adapters;
        const char* primary;
    } cases[] = {
        // Exactly "Wi-Fi" is left out while the key is off; "Wi-Fi 2" is not.
        {"wifi off",
         "false",
         {{u"Wi-Fi", mac, true}, {u"Wi-Fi 2", mac, true}, {u"en0", mac, true}},
         {u"Wi-Fi"},
         {{"Wi-Fi 2", ""}, {"en0", ""}},
         ""},
        {"wifi on",
         "true",
         {{u"Wi-Fi", mac, true}, {u"Wi-Fi 2", mac, true}, {u"en0", mac, true}},
         {u"Wi-Fi"},
         {{"Wi-Fi", ""}, {"Wi-Fi 2", ""}, {"en0", ""}},
         "Wi-Fi"},
        // The last configured interface of the configuration wins.
        {"last wins",
         "false",
         {{u"en0", mac, true}, {u"en5", mac, true}},
         {u"en0", u"en5"},
         {{"en0", ""}, {"en5", ""}},
         "en5"},
        // An interface not among the options gives no primary.
        {"outside", "false", {{u"en0", mac, true}}, {u"en9"}, {{"en0", ""}}, ""},
        // Unconfigured and unnamed options are no adapters.
        {"unconfigured",
         "false",
         {{u"en0", mac, false}, {u"", mac, true}, {u"en5", mac, true}},
         {u"en5"},
         {{"en5", ""}},
         "en5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        zovtest::FeatureKeyValues keys;
        keys.Set("enable_dante_over_wifi", c.wifiKey);
        Dante_KitSim::ConfigurationService service;
        service.interfaces = c.interfaces;
        service.current = c.current;
        mSim->SetConfigurationService(service);
        StartService();
        EXPECT_EQ(mService->GetAvailableAdapters(), c.adapters);
        EXPECT_EQ(mService->GetPrimaryAdapter(), c.primary);
        StopService();
    }
}

// The service keeps its primary adapter when a report names none.
TEST_F(DanteConMonMgrTest, AConfigurationOutsideTheOptionsKeepsTheServicesPrimary)
{
    mSim->SetConfigurationService(TwoAdapters());
    StartService();
    ASSERT_EQ(mService->GetPrimaryAdapter(), "en0");
    zovtest::LogCapture log(eZovLog_Severity_Info);
    mSim->SetCurrentConfig({u"en9"});
    // The select loop delivers the event; its step on the main context runs next.
    ASSERT_TRUE(RunMainUntil([&] { return log.Contains("client event received"); }));
    DrainMainLoop();
    EXPECT_EQ(mService->GetPrimaryAdapter(), "en0");
}

// Only events with the option or state flags reach the service.
TEST_F(DanteConMonMgrTest, EventsWithoutTheOptionOrStateFlagsReachNobody)
{
    mSim->SetConfigurationService(TwoAdapters());
    StartService();
    const struct {
        uint64_t flags;
        bool reaches;
    } cases[] = {{0x01, false}, {0x04, false}, {0x20, false},
                 {0x08, true},  {0x10, true},  {0x18, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        mService->SetAdapterInfoFromCMM("", {});
        Dante_ConMonMgr::ClientEvent event;
        event.flags = c.flags;
        event.adapters = {{u"en7", u""}};
        mService->GetConMonMgrHost()->ClientEvent_HostCB(event);
        EXPECT_TRUE(mService->GetAvailableAdapters().empty()); // posted, not yet run
        DrainMainLoop();
        EXPECT_EQ(mService->GetAvailableAdapters().size(), c.reaches ? 1u : 0u);
    }
}

} // namespace
