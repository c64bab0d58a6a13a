// The folder "dante" over the simulated kit: start-up and shutdown, the
// adapters the configuration service reports and the primary one a client
// sets, sleep and wake, and the versions of Audinate's components.

#include "DanteSimFixture.h"

#include "runtime/files/ZovFileUtils.h"
#include "runtime/files/ZovFlatDirMonitor.h"
#include "runtime/system/ZovDaemon.h"
#include "service/dante/Dante_BrowserHost.h"
#include "service/dante/Dante_ConMonMgrHost.h"
#include "service/dante/Dante_Device.h"
#include "service/dante/Dante_Devices.h"
#include "service/dante/Dante_SelectHandlerHost.h"
#include "service/dante/kit/Dante_KitAbsent.h"
#include "support/AssertRecorder.h"
#include "support/FeatureKeyValues.h"
#include "support/HasErrorKey.h"
#include "support/LogCapture.h"
#include "tree/ZovSrv_Command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace dantetest;
using ::testing::ElementsAre;

using Calls = std::vector<std::string>;

class DanteServiceTest : public DanteSimFixture {
protected:
    // Sets the primary adapter as a client does, the clock pumped while the
    // set blocks.
    const char* SetPrimary(const ZovJsonValue& value)
    {
        const char* error = nullptr;
        Pumped([&] { error = mService->SetPropertyValue("primary_network_adapter", value); });
        return error;
    }

    bool Installed()
    {
        ZovSrv_Command* command = mService->GetCommands().at("are_dependencies_installed").get();
        ZovJsonDocument parameters(ZovJson::kObjectType);
        ZovJsonDocument result;
        EXPECT_EQ(command->Execute(mService.get(), parameters, result), nullptr);
        return result.IsTrue();
    }
};

// Without a runtime (the product's absent kit, or a kit whose runtime is
// missing) the folder stands with its properties and commands, and nothing
// else is made. The absent kit is said once, as the reason; the commands
// that would reach a device answer "zov.unknown" in place of a success for
// nothing sent, and those that keep to the folder's own state still work.
TEST_F(DanteServiceTest, WithoutARuntimeTheFolderStandsWithItsPropertiesAndNothingElse)
{
    const struct {
        const char* label;
        bool absentKit;
        const char* line;
    } cases[] = {
        {"absent kit", true,
         "Dante_Service::Initialize: no Dante runtime, Dante disabled (no Dante kit is present)"},
        {"no runtime", false, "mRuntime is null"},
    };
    const struct {
        const char* command;
        const char* parameters;
        const char* error;
    } commands[] = {
        {"rediscover", "{}", "zov.unknown"},
        {"send_device_request", R"({"name": "A", "request": 1})", "zov.unknown"},
        {"update_firmware",
         R"({"device_name": "A", "server_ip": "127.0.0.1", "server_port": 69,
             "fw_filename": "fw.bin", "fw_filesize": 4})",
         "zov.unknown"},
        {"are_dependencies_installed", "{}", nullptr},
        {"new_collection", R"({"collection_name": "Stage"})", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        zovtest::LogCapture log(eZovLog_Severity_Info);
        if (!c.absentKit)
            mSim->FailNext("dapi_get_runtime");
        StartService(c.absentKit ? std::make_shared<Dante_KitAbsent>() : nullptr);
        EXPECT_TRUE(log.Contains(c.line));
        EXPECT_EQ(log.Count("Dante_Service::Initialize: no Dante runtime, Dante disabled"), 1);
        if (c.absentKit) { // no failing kit call
            EXPECT_FALSE(log.Contains("dapi_new")) << log.Texts().front();
            EXPECT_FALSE(log.Contains("is null"));
        }
        for (const auto& command : commands) {
            SCOPED_TRACE(command.command);
            ZovJsonDocument parameters;
            ASSERT_TRUE(ZovVar::ParseJSON(parameters, command.parameters));
            ZovJsonDocument result;
            const char* error = mService->GetCommands()
                                    .at(command.command)
                                    ->Execute(mService.get(), parameters, result);
            EXPECT_EQ(error ? std::string(error) : "success",
                      command.error ? command.error : "success");
        }

        std::vector<std::string> names;
        mService->GetPropertyNames(names);
        EXPECT_THAT(names,
                    ElementsAre("primary_network_adapter", "available_network_adapters",
                                "available_collections", "current_collection", "available_presets",
                                "conmon_version", "dante_controller_version"));
        EXPECT_EQ(Property(*mService, "available_network_adapters"), "[]");
        EXPECT_EQ(Property(*mService, "available_presets"), "[]");
        EXPECT_EQ(Property(*mService, "available_collections"), "{\n    \"collections\": []\n}");
        EXPECT_EQ(mService->GetParent().get(), mRoot.get());
        EXPECT_EQ(mService->GetCommands().size(), 9u);

        EXPECT_EQ(mService->GetSelectHandlerHost(), nullptr);
        EXPECT_EQ(mService->GetConMonMgrHost(), nullptr);
        EXPECT_EQ(mService->GetDevicesFolder(), nullptr);
        EXPECT_EQ(mService->GetBrowserHost(), nullptr);
        EXPECT_EQ(mService->GetNumChildren(), 0);
        EXPECT_EQ(mService->GetSleepListenerID(), -1);
        EXPECT_EQ(ZovSleepWakeSourceFake::CreatedCount(), 0);
        EXPECT_FALSE(Installed());

        StopService();
        EXPECT_EQ(mRoot->GetNumChildren(), 0);
        EXPECT_TRUE(KitCalls().empty());
    }
}

TEST_F(DanteServiceTest, TheReportedAdapterStartsBrowsingAndFillsTheProperties)
{
    mSim->SetConfigurationService(TwoAdapters());
    mSim->AddNetworkDevice({"A"});
    StartService();
    ASSERT_NE(mService->GetConMonMgrHost(), nullptr);
    EXPECT_TRUE(mService->GetConMonMgrHost()->IsConnected());
    EXPECT_EQ(Property(*mService, "primary_network_adapter"), "en0");
    EXPECT_EQ(mService->GetAvailableAdapters(),
              (std::map<std::string, std::string>{{"en0", ""}, {"en5", ""}}));
    EXPECT_THAT(KitCalls(),
                ElementsAre("db_browse_start_config 1 1 1", "dr_device_open_with_config A"));
    ASSERT_NE(mService->GetDevicesFolder(), nullptr);
    EXPECT_EQ(mService->FindChild("devices"), mService->GetDevicesFolder().get());

    // Shutdown in its order: devices, then the hosts; the folder leaves the root.
    const std::shared_ptr<Dante_Service> stopped = mService;
    StopService();
    EXPECT_THAT(KitCalls(), ElementsAre("dr_device_close A", "db_browse_stop"));
    EXPECT_EQ(mRoot->GetNumChildren(), 0);
    EXPECT_EQ(stopped->GetSleepListenerID(), -1);
    EXPECT_EQ(ZovSleepWakeSourceFake::StartedCount(), 0);
}

// Two services side by side, neither of them a process instance: each
// object reads the globals and parts of the service it was made for, and one
// service's stop (or end) leaves the other's objects answering.
TEST_F(DanteServiceTest, EachObjectReadsTheServiceItWasMadeFor)
{
    mSim->SetConfigurationService(TwoAdapters());
    mSim->AddNetworkDevice({"A"});
    StartService();
    // The second one finds no configuration service: it does not browse.
    Dante_KitSim::ConfigurationService refusing;
    refusing.refuses = true;
    mSim->SetConfigurationService(refusing);
    std::shared_ptr<Dante_Service> other = std::make_shared<Dante_Service>(mSim, mDispatch);
    Pumped([&] { other->Initialize(); });
    DrainMainLoop();
    EXPECT_EQ(Dante_Service::Instance(), nullptr);
    ASSERT_NE(mService->GetGlobals(), nullptr);
    ASSERT_NE(other->GetGlobals(), nullptr);
    dapi_t* const mineDAPI = mService->GetGlobals()->GetDAPI();
    dapi_t* const otherDAPI = other->GetGlobals()->GetDAPI();
    ASSERT_NE(mineDAPI, otherDAPI);

    Dante_Objects mine(mService);
    Dante_Objects theirs(other);
    EXPECT_EQ(mine.GetDAPI(), mineDAPI);
    EXPECT_EQ(theirs.GetDAPI(), otherDAPI);
    EXPECT_EQ(Dante_GetGlobals(mService), mService->GetGlobals());
    EXPECT_EQ(Dante_GetGlobals(other), other->GetGlobals());
    // The device the first service's browsing found was made for it.
    const std::shared_ptr<Dante_Device> device = mService->GetDevicesFolder()->GetDevice("A");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetService().lock(), mService);
    EXPECT_EQ(device->GetDevices(), mService->GetGlobals()->GetDevices());
    EXPECT_TRUE(device->IsOpen());
    EXPECT_EQ(other->GetDevicesFolder()->GetDeviceCount(), 0u);
    EXPECT_NE(mService->GetSleepListenerID(), -1);
    EXPECT_NE(other->GetSleepListenerID(), -1);
    EXPECT_NE(mService->GetSleepListenerID(), other->GetSleepListenerID());

    for (const bool released : {false, true}) {
        SCOPED_TRACE(released ? "released" : "stopped");
        if (released)
            other.reset();
        else
            other->Shutdown();
        zovtest::AssertRecorder asserts;
        EXPECT_EQ(theirs.GetDAPI(), nullptr);
        EXPECT_EQ(asserts.Reports().size(), 1u);
        EXPECT_EQ(mine.GetDAPI(), mineDAPI);
        EXPECT_EQ(mService->GetDevicesFolder()->GetDevice("A"), device);
        EXPECT_EQ(asserts.Reports().size(), 1u);
    }
    // The first one still follows sleep: its listener was its own.
    EXPECT_NE(mService->GetSleepListenerID(), -1);
    ASSERT_NE(mService->GetBrowserHost(), nullptr);
    ZovSleepWakeSourceFake::Emit(true);
    DrainMainLoop();
    EXPECT_EQ(mService->GetBrowserHost(), nullptr);
}

// A kit callback may read a handle on another thread while the main context
// stops the service: each read answers the handle or null (with its one
// assertion), never globals the stop let go.
TEST_F(DanteServiceTest, AReadOnAnotherThreadWhileTheServiceStopsSeesTheHandleOrNull)
{
    mSim->SetConfigurationService(TwoAdapters());
    StartService();
    ASSERT_NE(mService->GetGlobals(), nullptr);
    dante_runtime_t* const runtime = mService->GetGlobals()->GetRuntime();
    ASSERT_NE(runtime, nullptr);
    Dante_Objects objects(mService);
    zovtest::AssertRecorder asserts;
    std::atomic<int> handles{0};
    std::atomic<int> others{0};
    // Reads until it sees null.
    std::thread reader([&] {
        for (;;) {
            dante_runtime_t* const seen = objects.GetRuntime();
            if (!seen)
                return;
            ++(seen == runtime ? handles : others);
        }
    });
    while (handles.load() == 0)
        std::this_thread::yield();
    mService->Shutdown();
    reader.join();
    mService.reset();
    EXPECT_EQ(others.load(), 0);
    EXPECT_TRUE(asserts.SawOnly("globals!=nullptr", "GetRuntime"));
}

// What one report of the configuration service changes.
TEST_F(DanteServiceTest, AnAdapterReportChangesWhatDiffers)
{
    mSim->SetConfigurationService(TwoAdapters());
    mSim->AddNetworkDevice({"A"});
    StartService();
    static_cast<void>(KitCalls());
    NotifiedNames notified(*mService);

    const struct {
        const char* name;
        std::map<std::string, std::string> adapters;
        Calls calls;
        std::vector<std::string> notified;
        const char* primary;
    } cases[] = {
        // An empty name changes only the adapters.
        {"", {{"en0", ""}}, {}, {"available_network_adapters"}, "en0"},
        // The same name and adapters change nothing.
        {"en0", {{"en0", ""}}, {}, {}, "en0"},
        // A new name restarts browsing on it (the device, dropped without a
        // browser host, closes as it goes), then tells the primary.
        {"en5",
         {{"en0", ""}},
         {"db_browse_stop", "dr_device_close A", "db_browse_start_config 1 6 1",
          "dr_device_open_with_config A"},
         {"primary_network_adapter"},
         "en5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mService->SetAdapterInfoFromCMM(c.name, c.adapters);
        EXPECT_EQ(KitCalls(), c.calls);
        EXPECT_EQ(notified.Take(), c.notified);
        EXPECT_EQ(Property(*mService, "primary_network_adapter"), c.primary);
    }
    EXPECT_EQ(mService->GetBrowserHost()->GetAdapterName(), "en5");
}

TEST_F(DanteServiceTest, ASetPrimaryChangesNothingUntilTheServiceReportsIt)
{
    mSim->SetConfigurationService(TwoAdapters());
    StartService();
    const ZovJsonValue en5("en5");
    EXPECT_EQ(SetPrimary(en5), nullptr);
    // Applied by the configuration service; the property follows its report.
    EXPECT_EQ(Property(*mService, "primary_network_adapter"), "en0");
    ASSERT_FALSE(mSim->ConfigRequests().empty());
    EXPECT_EQ(mSim->ConfigRequests().back(), (std::vector<Dante_KitSim::Mac>{{2, 0, 0, 0, 0, 2}}));
    DrainMainLoop();
    EXPECT_EQ(Property(*mService, "primary_network_adapter"), "en5");
}

// The answers of a set: an unknown name is the client's mistake; a time-out
// still succeeds, as the change may land later.
TEST_F(DanteServiceTest, ASetOfAnUnknownNameIsRefusedAndATimeOutSucceeds)
{
    const ZovJsonValue en9("en9");
    const ZovJsonValue five(5);
    const ZovJsonValue en5("en5");
    const struct {
        const char* label;
        const ZovJsonValue* value;
        bool holdsRequests;
        const char* error;
        const char* line;
        size_t requests;
    } cases[] = {
        {"unknown", &en9, false, "zovsrv.invalid_value", "Unknown interface \"en9\"!\n", 0},
        {"not a string", &five, false, "zovsrv.invalid_value", "Unknown interface \"\"!\n", 0},
        {"held", &en5, true, nullptr, "Timed out waiting for active request...\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto service = TwoAdapters();
        service.holdsRequests = c.holdsRequests;
        mSim->SetConfigurationService(service);
        StartService();
        zovtest::LogCapture log(eZovLog_Severity_Info);
        const size_t before = mSim->ConfigRequests().size();
        const char* error = SetPrimary(*c.value);
        if (c.error) {
            EXPECT_THAT(error, zovtest::HasErrorKey(c.error));
        } else {
            EXPECT_EQ(error, nullptr);
        }
        EXPECT_TRUE(log.Contains(c.line));
        EXPECT_EQ(mSim->ConfigRequests().size() - before, c.requests);
        DrainMainLoop();
        EXPECT_EQ(Property(*mService, "primary_network_adapter"), "en0");
        StopService();
    }
}

TEST_F(DanteServiceTest, WithoutAConfigurationServiceTheStartCarriesOnWithoutAdapters)
{
    zovtest::LogCapture log(eZovLog_Severity_Info);
    auto service = TwoAdapters();
    service.present = false;
    mSim->SetConfigurationService(service);
    const ZovClock::TimePoint start = GetClock().GetNow();
    StartService();
    EXPECT_GE(GetClock().GetNow() - start, 1s);
    EXPECT_TRUE(log.Contains("Timed out waiting for connection...\n"));
    EXPECT_TRUE(log.Contains("CMM connection failed.\n"));
    EXPECT_FALSE(mService->GetConMonMgrHost()->IsConnected());
    EXPECT_EQ(Property(*mService, "available_network_adapters"), "[]");
    EXPECT_EQ(mService->GetBrowserHost(), nullptr);
}

// A ConMon bundle that appears while the configuration service is not
// connected brings a new connection attempt.
TEST_F(DanteServiceTest, AComponentThatAppearsWhileDisconnectedBringsANewConnection)
{
    auto service = TwoAdapters();
    service.present = false;
    mSim->SetConfigurationService(service);
    StartService();
    ASSERT_FALSE(mService->GetConMonMgrHost()->IsConnected());

    mSim->SetConfigurationService(TwoAdapters());
    MakeBundle(ZovFileUtils::GetConMonBundlePath().string(), "1.2.3", "45");
    static_cast<void>(mSim->TakeCalls());
    Pumped([&] { mService->CheckVersions(); });
    const Calls calls = mSim->TakeCalls();
    const auto at = [&](const std::string& line) {
        return std::find(calls.begin(), calls.end(), line) - calls.begin();
    };
    EXPECT_LT(at("cmm_client_set_event_cb null"), at("cmm_client_connect"));
    EXPECT_LT(at("cmm_client_connect"), static_cast<long>(calls.size()));
    EXPECT_TRUE(mService->GetConMonMgrHost()->IsConnected());
    DrainMainLoop();
    EXPECT_EQ(Property(*mService, "primary_network_adapter"), "en0");
    EXPECT_FALSE(Property(*mService, "conmon_version").empty());
}

TEST_F(DanteServiceTest, SleepDropsBrowsingAndWakeRebuildsIt)
{
    mSim->SetConfigurationService(TwoAdapters());
    mSim->AddNetworkDevice({"A"});
    StartService();
    EXPECT_EQ(ZovSleepWakeSourceFake::StartedCount(), 1);
    EXPECT_NE(mService->GetSleepListenerID(), -1);
    static_cast<void>(KitCalls());

    // A wake without a sleep keeps the browser host and empties the devices.
    Dante_BrowserHost* host = mService->GetBrowserHost();
    ZovSleepWakeSourceFake::Emit(false);
    DrainMainLoop();
    EXPECT_THAT(KitCalls(), ElementsAre("dr_device_close A"));
    EXPECT_EQ(mService->GetBrowserHost(), host);

    // Sleep stops browsing; the devices stay until the wake.
    ZovSleepWakeSourceFake::Emit(true);
    DrainMainLoop();
    EXPECT_THAT(KitCalls(), ElementsAre("db_browse_stop"));
    EXPECT_EQ(mService->GetBrowserHost(), nullptr);

    ZovSleepWakeSourceFake::Emit(false);
    DrainMainLoop();
    EXPECT_THAT(KitCalls(),
                ElementsAre("db_browse_start_config 1 1 1", "dr_device_open_with_config A"));
    ASSERT_NE(mService->GetBrowserHost(), nullptr);

    const std::shared_ptr<Dante_Service> stopped = mService;
    StopService();
    EXPECT_EQ(ZovSleepWakeSourceFake::StartedCount(), 0);
    EXPECT_EQ(stopped->GetSleepListenerID(), -1);
}

TEST_F(DanteServiceTest, TheDependenciesAreInstalledOnlyWithBothComponents)
{
    mSim->SetConfigurationService(TwoAdapters());
    StartService();
    const auto conmon = ZovFileUtils::GetConMonBundlePath().string();
    const auto controller = ZovFileUtils::GetDanteControllerPath().string();
    const struct {
        bool conmon, controller, installed;
    } cases[] = {
        {false, false, false},
        {true, false, false},
        {false, true, false},
        {true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.conmon) + std::to_string(c.controller));
        std::filesystem::remove_all(conmon);
        std::filesystem::remove_all(controller);
        if (c.conmon)
            MakeBundle(conmon, "4.2.1", "7");
        if (c.controller)
            MakeBundle(controller, "4.10.0", "3");
        EXPECT_EQ(Installed(), c.installed);
        EXPECT_EQ(Property(*mService, "conmon_version").empty(), !c.conmon);
    }
    // A version key sorts as the version does.
    EXPECT_LT(Property(*mService, "conmon_version"),
              Property(*mService, "dante_controller_version"));
}

// A malformed Info.plist leaves the version empty.
TEST_F(DanteServiceTest, AMalformedPropertyListLeavesTheVersionEmpty)
{
    StartService();
    const std::filesystem::path conmon = ZovFileUtils::GetConMonBundlePath();
    std::filesystem::create_directories(conmon / "Contents");
    std::ofstream(conmon / "Contents" / "Info.plist") << "<plist><dict><key>";
    mService->CheckVersions();
    EXPECT_EQ(Property(*mService, "conmon_version"), "");
}

// Directory events within half a second queue one version check.
TEST_F(DanteServiceTest, TwoDirectoryEventsWithinHalfASecondGiveOneCheck)
{
    mSim->SetConfigurationService(TwoAdapters());
    StartService();
    ASSERT_FALSE(ZovDaemon::IsTestMode());
    const std::string folder = ZovFileUtils::GetConMonBundlePath().string();
    auto monitor = std::make_shared<ZovFlatDirMonitor>([](const auto&) {});
    monitor->StartMonitor(folder);
    NotifiedNames notified(*mService);

    // In test mode the callback does nothing.
    const size_t pending = GetClock().GetPendingCount();
    ZovDaemon::SetTestMode(true);
    mService->DirMonitorCallback(monitor, folder);
    ZovDaemon::SetTestMode(false);
    EXPECT_EQ(GetClock().GetPendingCount(), pending);

    mService->DirMonitorCallback(monitor, folder);
    AdvanceBy(200ms);
    mService->DirMonitorCallback(monitor, folder);
    EXPECT_EQ(GetClock().GetPendingCount(), pending + 1);

    MakeBundle(folder, "4.2.1", "7");
    AdvanceBy(300ms - 1us);
    EXPECT_TRUE(notified.Take().empty());
    AdvanceBy(1us);
    EXPECT_THAT(notified.Take(), ElementsAre("conmon_version"));
    // A later event queues a new check.
    mService->DirMonitorCallback(monitor, folder);
    EXPECT_EQ(GetClock().GetPendingCount(), pending + 1);
}

TEST_F(DanteServiceTest, TheCommandsDescribeThemselvesAndRediscoverReachesTheBrowser)
{
    mSim->SetConfigurationService(TwoAdapters());
    StartService();
    static_cast<void>(KitCalls());
    ZovSrv_Command* rediscover = mService->GetCommands().at("rediscover").get();
    ZovJsonDocument parameters;
    parameters.SetObject();
    parameters.AddMember("ignored", 1, parameters.GetAllocator());
    ZovJsonDocument result;
    EXPECT_EQ(rediscover->Execute(mService.get(), parameters, result), nullptr);
    EXPECT_THAT(KitCalls(), ElementsAre("db_browse_rediscover 1"));
}

// A command kept after its service went acts on nothing: the service's own
// commands answer "invalid object", the collection commands succeed with
// nothing to change, and a new service is not the old commands' target.
TEST_F(DanteServiceTest, ACommandKeptAfterItsServiceWentActsOnNothing)
{
    mSim->SetConfigurationService(TwoAdapters());
    StartService();
    const struct {
        const char* command;
        const char* parameters;
        const char* error;
    } cases[] = {
        {"are_dependencies_installed", "{}", "zovsrv.invalid_object"},
        {"rediscover", "{}", "zovsrv.invalid_object"},
        {"new_collection", R"({"collection_name": "Stage"})", nullptr},
        {"delete_collection", R"({"collection_name": "untitled"})", nullptr},
        {"add_node_to_collection", R"({"device_name": "A", "collection_name": "untitled"})",
         nullptr},
        {"remove_node_from_collection", R"({"device_name": "A", "collection_name": "untitled"})",
         nullptr},
        {"manage_presets", R"({"preset_name": "P", "preset_operation": "new_preset"})", nullptr},
    };
    std::vector<std::shared_ptr<ZovSrv_Command>> kept;
    for (const auto& c : cases)
        kept.push_back(mService->GetCommands().at(c.command));
    const std::weak_ptr<Dante_Service> gone = mService;
    StopService();
    ASSERT_TRUE(gone.expired());

    StartService();
    const std::string collectionsBefore = Property(*mService, "available_collections");
    static_cast<void>(KitCalls());
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].command);
        ZovJsonDocument parameters;
        ASSERT_TRUE(ZovVar::ParseJSON(parameters, cases[i].parameters));
        ZovJsonDocument result;
        const char* error = kept[i]->Execute(mService.get(), parameters, result);
        EXPECT_EQ(error ? std::string(error) : "success",
                  cases[i].error ? std::string(cases[i].error) : "success");
    }
    EXPECT_EQ(Property(*mService, "available_collections"), collectionsBefore);
    EXPECT_TRUE(KitCalls().empty());
}

} // namespace

namespace {

// The install folders are watched through inotify: a new Info.plist in the
// ConMon bundle brings one version check half a second (of clock time) after
// the batch of events.
TEST_F(DanteServiceTest, ANewPropertyListInAWatchedBundleIsReadAgain)
{
    const std::filesystem::path conmon = ZovFileUtils::GetConMonBundlePath();
    MakeBundle(conmon, "4.2.1", "7");
    MakeBundle(ZovFileUtils::GetDanteControllerPath(), "4.10.0", "3");
    mSim->SetConfigurationService(TwoAdapters());
    StartService();
    const std::string before = Property(*mService, "conmon_version");
    ASSERT_FALSE(before.empty());
    NotifiedNames notified(*mService);

    const size_t pending = GetClock().GetPendingCount();
    const std::filesystem::path staged = mHome.Path() / "staged";
    MakeBundle(staged, "4.3.0", "1");
    std::filesystem::rename(staged / "Contents" / "Info.plist", conmon / "Contents" / "Info.plist");
    // The batch ends after the monitor's latency (real time, the file
    // system's); the check it queues waits on the clock.
    ASSERT_TRUE(RunMainUntil([&] { return GetClock().GetPendingCount() > pending; }));
    AdvanceBy(Dante_Service::kVersionCheckDelay - 1us);
    EXPECT_TRUE(notified.Take().empty());
    AdvanceBy(1us);
    EXPECT_THAT(notified.Take(), ElementsAre("conmon_version"));
    EXPECT_GT(Property(*mService, "conmon_version"), before);
    EXPECT_TRUE(Installed());
}

} // namespace
