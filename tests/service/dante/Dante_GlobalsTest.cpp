// The kit's objects made at start-up, the accessors without a service, the
// vendor identifier, and a select loop without a context.

#include "service/dante/Dante_Globals.h"
#include "service/dante/Dante_SelectHandlerHost.h"
#include "service/dante/Dante_Service.h"
#include "service/dante/testing/Dante_KitSim.h"
#include "support/AssertRecorder.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Checks which kit objects Dante_Globals holds after a start that succeeds or fails at a chosen
// step, and what the accessors built on it answer when there is nothing to reach. The simulated
// kit is told which call to fail, Initialize runs, and then the handles, the log and the recorded
// kit calls are compared. The Dante_Objects tests go through a service that is absent, gone or not
// started, and count the assertions reported. The remaining tests cover the vendor identifier and
// a select loop that gets no context.
struct Handles {
    // The order matters: Of and the case table both fill these fields by position, and since all
    // are bool a swap would still compile.
    bool dapi, env, runtime, handler, devices, browser, conmon, cmm;
};

// Reduces each accessor to whether it gave an object, listed in the field order of Handles.
Handles Of(Dante_Globals& g)
{
    return {g.GetDAPI() != nullptr,         g.GetEnvironment() != nullptr,
            g.GetRuntime() != nullptr,      g.GetHandler() != nullptr,
            g.GetDevices() != nullptr,      g.GetBrowser() != nullptr,
            g.GetConMonClient() != nullptr, g.GetCMMClient() != nullptr};
}

class GlobalsTest : public ::testing::Test {
protected:
    std::shared_ptr<Dante_KitSim> mSim = std::make_shared<Dante_KitSim>();
};

// Each failing step: the handles it leaves, its line, and the last kit call
// it made (a stop skips the later steps).
TEST_F(GlobalsTest, EachFailingStepLeavesTheLaterHandlesNullWithItsLine)
{
    // Cases follow the order of the start-up. Some failures leave one null handle and let the
    // start go on, others end it at that step, and lastCall tells the two apart.
    const struct {
        const char* call;
        // What the failing call returns. The two db_browse_new cases differ only here: 7 is logged
        // as an error, while 0 reports success without an object and leads to "mBrowserObj is
        // null".
        int result;
        Handles handles;
        // Null where the case expects no particular line, as for cmm_client_new_dapi.
        const char* line;
        const char* lastCall;
    } cases[] = {
        {"dapi_new",
         2,
         {false, false, false, false, false, false, false, false},
         "mDAPI is null",
         "dapi_new"},
        // The browser needs the environment: its step stops the start.
        {"dapi_get_env",
         2,
         {true, false, true, true, true, false, false, false},
         "mEnvironment is null",
         "db_browse_new 13"},
        {"dapi_get_runtime",
         2,
         {true, true, false, true, true, true, true, true},
         "mRuntime is null",
         "cmm_client_init mixer_helper"},
        {"dapi_get_domain_handler",
         2,
         {true, true, true, false, true, true, true, true},
         "mHandler is null",
         "cmm_client_init mixer_helper"},
        {"dr_devices_new_dapi",
         2,
         {true, true, true, true, false, false, false, false},
         "Could not create devices object",
         "dr_devices_new_dapi"},
        {"dr_devices_set_request_limit",
         2,
         {true, true, true, true, true, false, false, false},
         "Could not set request limit",
         "dr_devices_set_request_limit 256"},
        {"db_browse_new",
         7,
         {true, true, true, true, true, false, false, false},
         "db_browse_new(): 7",
         "db_browse_new 13"},
        {"db_browse_new",
         0,
         {true, true, true, true, true, false, false, false},
         "mBrowserObj is null",
         "db_browse_new 13"},
        {"conmon_client_config_new",
         2,
         {true, true, true, true, true, true, false, false},
         "Failed to initialize client - insufficient memory\n",
         "conmon_client_config_new zov_conmon_client"},
        {"cmm_client_new_dapi",
         2,
         {true, true, true, true, true, true, true, false},
         nullptr,
         "cmm_client_new_dapi"},
        {"cmm_client_set_server_port",
         2,
         {true, true, true, true, true, true, true, true},
         "Failed to set CMM port",
         "cmm_client_set_server_port 0"},
        {"cmm_client_init",
         2,
         {true, true, true, true, true, true, true, true},
         "Failed to initialize CMM clientn",
         "cmm_client_init mixer_helper"},
    };
    // Two cases traced: with dapi_get_runtime failing only the runtime is null and the calls still
    // run to cmm_client_init. With cmm_client_set_server_port failing every handle is set, yet
    // that call is the last, so the client exists but was not initialized.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.result));
        zovtest::LogCapture log(eZovLog_Severity_Info);
        mSim->FailNext(c.call, c.result);
        // The sim is shared by all cases. Emptying its record here removes the calls of the
        // previous pass, including any made as its globals were destroyed.
        static_cast<void>(mSim->TakeCalls());
        Dante_Globals globals(mSim);
        globals.Initialize();
        const Handles h = Of(globals);
        // Compared field by field, so that a failure names the handle that is wrong.
        EXPECT_EQ(h.dapi, c.handles.dapi);
        EXPECT_EQ(h.env, c.handles.env);
        EXPECT_EQ(h.runtime, c.handles.runtime);
        EXPECT_EQ(h.handler, c.handles.handler);
        EXPECT_EQ(h.devices, c.handles.devices);
        EXPECT_EQ(h.browser, c.handles.browser);
        EXPECT_EQ(h.conmon, c.handles.conmon);
        EXPECT_EQ(h.cmm, c.handles.cmm);
        if (c.line) {
            EXPECT_TRUE(log.Contains(c.line));
        }
        // Looks for the start of the line about a limit read back wrongly. The match is
        // case-sensitive, so "Could not set request limit" in its own case does not trip it.
        EXPECT_FALSE(log.Contains("Request limit"));
        const auto calls = mSim->TakeCalls();
        // Must stop here on an empty list, since back() on an empty vector is undefined.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), c.lastCall);
    }
}

TEST_F(GlobalsTest, AFullStartMakesEveryHandleInOrder)
{
    zovtest::LogCapture log(eZovLog_Severity_Info);
    Dante_Globals globals(mSim);
    globals.Initialize();
    const Handles h = Of(globals);
    EXPECT_TRUE(h.dapi && h.env && h.runtime && h.handler && h.devices && h.browser && h.conmon &&
                h.cmm);
    // The whole sequence is fixed, not just its members. The dapi_get_ calls do not appear in the
    // sim's record, which is why the table above names a later call as the last one when they
    // fail. The ConMon configuration is deleted once the client has been made from it.
    EXPECT_EQ(
        mSim->TakeCalls(),
        (std::vector<std::string>{"dapi_new", "dr_devices_new_dapi", "dr_devices_set_context",
                                  "dr_devices_set_request_limit 256", "db_browse_new 13",
                                  "conmon_client_config_new zov_conmon_client",
                                  "conmon_client_new_dapi", "conmon_client_config_delete",
                                  "conmon_client_set_request_limit 50", "cmm_client_new_dapi",
                                  "cmm_client_set_server_port 0", "cmm_client_init mixer_helper"}));
    EXPECT_TRUE(log.Contains("Set ConMon request limit to 0"));
    EXPECT_FALSE(log.Contains("error"));
}

TEST_F(GlobalsTest, ARoutingLimitReadBackOtherThan256StillStartsFully)
{
    zovtest::LogCapture log(eZovLog_Severity_Info);
    // The limit is set to 256 but reads back as 255. Unlike a failed set, which ends the start,
    // this difference is only logged.
    mSim->SetRoutingRequestLimitReadBack(255);
    Dante_Globals globals(mSim);
    globals.Initialize();
    // The CMM client is the last object made, so having it shows that the start went past the
    // limit check to the end.
    EXPECT_NE(globals.GetCMMClient(), nullptr);
    EXPECT_TRUE(log.Contains("Request limit 255 doesn't match what we set (256)"));
}

// An object made for no service, for one gone since, or for one that never
// started: every accessor of the base answers null and reports one
// assertion.
TEST(DanteObjects, WithoutAServiceEveryAccessorIsNullWithOneAssertion)
{
    const struct {
        const char* name;
        // Lambdas without captures convert to plain function pointers, and void* lets accessors of
        // different return types share one table.
        void* (*get)(Dante_Objects&);
    } accessors[] = {
        {"GetDAPI", [](Dante_Objects& o) -> void* { return o.GetDAPI(); }},
        {"GetEnvironment", [](Dante_Objects& o) -> void* { return o.GetEnvironment(); }},
        {"GetRuntime", [](Dante_Objects& o) -> void* { return o.GetRuntime(); }},
        {"GetHandler", [](Dante_Objects& o) -> void* { return o.GetHandler(); }},
        {"GetDevices", [](Dante_Objects& o) -> void* { return o.GetDevices(); }},
        {"GetBrowser", [](Dante_Objects& o) -> void* { return o.GetBrowser(); }},
        {"GetConMonClient", [](Dante_Objects& o) -> void* { return o.GetConMonClient(); }},
        {"GetCMMClient", [](Dante_Objects& o) -> void* { return o.GetCMMClient(); }},
    };
    // Held by this variable through the whole test, so its weak pointer below can still be locked;
    // what it lacks is the globals, as Initialize was never called.
    const auto notStarted = std::make_shared<Dante_Service>(nullptr, std::weak_ptr<ZovDispatch>());
    // The only shared pointer is a temporary that dies at the end of this statement, so the weak
    // pointer has already expired when it is used.
    std::weak_ptr<Dante_Service> gone =
        std::make_shared<Dante_Service>(nullptr, std::weak_ptr<ZovDispatch>());
    const struct {
        const char* label;
        std::weak_ptr<Dante_Service> service;
    } services[] = {{"none", {}}, {"gone", gone}, {"not started", notStarted}};
    for (const auto& s : services) {
        Dante_Objects objects(s.service);
        for (const auto& a : accessors) {
            SCOPED_TRACE(std::string(s.label) + " " + a.name);
            // A new recorder for each accessor, so the count below belongs to that single call.
            zovtest::AssertRecorder asserts;
            EXPECT_EQ(a.get(objects), nullptr);
            const auto reports = asserts.Reports();
            ASSERT_EQ(reports.size(), 1u);
            // All three kinds of service must give this same condition, under the accessor's own
            // name. For a missing service that means the report "service!=nullptr" of
            // Dante_GetGlobals is not added to it.
            EXPECT_EQ(reports[0].condition, "globals!=nullptr");
            EXPECT_EQ(reports[0].function, a.name);
        }
    }
}

TEST(DanteObjects, TheGlobalsWithoutAServiceAreNullWithOneAssertion)
{
    zovtest::AssertRecorder asserts;
    // With no service at all the lookup itself reports, and its condition names the service rather
    // than the globals.
    EXPECT_EQ(Dante_GetGlobals({}), nullptr);
    ASSERT_EQ(asserts.Reports().size(), 1u);
    EXPECT_EQ(asserts.Reports()[0].condition, "service!=nullptr");

    // A service that has none answers null without a report.
    const auto notStarted = std::make_shared<Dante_Service>(nullptr, std::weak_ptr<ZovDispatch>());
    EXPECT_EQ(Dante_GetGlobals(notStarted), nullptr);
    // Still the one report from the first call, so the service that was not started added none.
    EXPECT_EQ(asserts.Reports().size(), 1u);
}

TEST(DanteVendorId, IsTheEightBytesOfTheMakersName)
{
    // Compares exactly eight bytes: the name fills them all, and the literal's terminating zero is
    // left out.
    EXPECT_EQ(std::memcmp(Dante_GetVendorId(), "ZovraInc", 8), 0);
}

} // namespace

namespace {

// Without a dispatcher to give it a context, the loop does not start and says
// so once.
TEST(DanteSelectHandlerHost, WithoutASelectContextTheLoopDoesNotStart)
{
    zovtest::LogCapture log(eZovLog_Severity_Info);
    // Both arguments are empty, so there is no dispatcher from which the loop could get a context.
    Dante_SelectHandlerHost host({}, {});
    host.StartAsyncSelect();
    EXPECT_EQ(host.GetHandler(), nullptr);
    EXPECT_EQ(host.GetContextID(), 0);
    // Exactly one line, so a start that logs the same refusal twice would fail here.
    EXPECT_EQ(log.Count("no select context, the loop does not start"), 1);
    // Also takes the stop path for a loop that was never started, with no handler to end.
    host.StopAsyncSelect();
}

} // namespace
