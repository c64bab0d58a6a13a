#pragma once
// The Dante service over the simulated kit, in virtual time: the sim is the
// process's kit for the test, sleep and wake come from the fake source, and
// the watched install folders lie under a temporary home. The service's
// start-up (and a set of the primary adapter) blocks the main thread while it
// pumps the kit; a ClockPump moves the manual clock from another thread
// meanwhile, one step per processing pass, so the waits end by clock time.

#include "foundation/ZovVar.h"
#include "platform/testing/ZovSleepWakeSourceFake.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "service/dante/Dante_Service.h"
#include "service/dante/testing/Dante_KitSim.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_PropertyListener.h"
#include "tree/ZovSrv_Root.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dantetest {

using namespace std::chrono_literals;

// Moves the clock while it lives: after each processing pass of the kit, to
// the next due entry or by step, whichever is nearer.
class ClockPump {
public:
    ClockPump(ZovManualClock& clock, Dante_KitSim& sim, ZovClock::Duration step = 50ms)
        : mThread([this, &clock, &sim, step] {
              while (!mStop.load()) {
                  const uint64_t passes = sim.PassCount();
                  const ZovClock::TimePoint now = clock.GetNow();
                  ZovClock::TimePoint target = now + step;
                  if (const auto next = clock.GetNextDue())
                      target = std::min(target, std::max(*next, now));
                  clock.AdvanceBy(target - now);
                  static_cast<void>(sim.WaitForPass(passes, 100ms));
              }
          })
    {
    }
    ~ClockPump()
    {
        mStop = true;
        mThread.join();
    }
    ClockPump(const ClockPump&) = delete;
    ClockPump& operator=(const ClockPump&) = delete;

private:
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

// A configuration service with the interfaces en0 and en5, en0 configured.
inline Dante_KitSim::ConfigurationService TwoAdapters()
{
    Dante_KitSim::ConfigurationService service;
    service.interfaces = {{u"en0", {2, 0, 0, 0, 0, 1}, true}, {u"en5", {2, 0, 0, 0, 0, 2}, true}};
    service.current = {u"en0"};
    return service;
}

class DanteSimFixture : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        VirtualTimeFixture::SetUp();
        ZovSleepWakeSourceFake::Install();
        mSim = std::make_shared<Dante_KitSim>();
        mRoot = std::make_shared<ZovSrv_Root>(false, false, false);
    }

    void TearDown() override
    {
        StopService();
        mRoot.reset();
        ZovSleepWakeSourceFake::Uninstall();
        VirtualTimeFixture::TearDown();
        mSim.reset();
    }

    // Starts the service over the simulated kit, or the kit handed in
    // (pumping the clock while its start-up blocks), and runs what it posted.
    std::shared_ptr<Dante_Service> StartService(std::shared_ptr<Dante_Kit> kit = nullptr)
    {
        {
            // The test's own service, handed the test's dispatcher: no
            // process instance for the code to find.
            ClockPump pump(GetClock(), *mSim);
            mService = std::make_shared<Dante_Service>(kit ? kit : mSim, mDispatch);
            mService->Initialize();
        }
        mService->SetRoot(mRoot);
        DrainMainLoop();
        return mService;
    }

    void StopService()
    {
        if (!mService)
            return;
        mService->Shutdown();
        mService.reset();
    }

    // The sim's browsing and device open and close calls since the last take.
    std::vector<std::string> KitCalls()
    {
        std::vector<std::string> kept;
        for (std::string& call : mSim->TakeCalls())
            for (const char* prefix :
                 {"db_browse_start_config", "db_browse_stop", "db_browse_rediscover",
                  "dr_device_open_with_config", "dr_device_close"})
                if (call.rfind(prefix, 0) == 0) {
                    kept.push_back(std::move(call));
                    break;
                }
        return kept;
    }

    // Runs fn (which blocks the main thread on the kit) with the clock pumped.
    void Pumped(const std::function<void()>& fn)
    {
        ClockPump pump(GetClock(), *mSim);
        fn();
    }

    zovtest::TempHome mHome;
    std::shared_ptr<Dante_KitSim> mSim;
    std::shared_ptr<ZovSrv_Root> mRoot;
    std::shared_ptr<Dante_Service> mService;
};

} // namespace dantetest

namespace dantetest {

// The names of the properties the object notified, in order.
class NotifiedNames : public ZovSrv_PropertyListener {
public:
    explicit NotifiedNames(ZovSrv_Object& object) : mObject(object)
    {
        mObject.AddPropertyListener(ZovSrv_Object::kAllProperties, this);
    }
    ~NotifiedNames() override
    {
        mObject.RemovePropertyListener(ZovSrv_Object::kAllProperties, this);
    }
    NotifiedNames(const NotifiedNames&) = delete;
    NotifiedNames& operator=(const NotifiedNames&) = delete;

    void PropertyChangedNotification(ZovSrv_Object* /*object*/, const std::string& /*path*/,
                                     const Ntwk_PathComponents& /*components*/,
                                     const std::string& name, ZovSrv_Visibility /*visibility*/,
                                     const ZovJsonDocumentPtr& /*value*/) override
    {
        mNames.push_back(name);
    }

    std::vector<std::string> Take() { return std::exchange(mNames, {}); }

private:
    ZovSrv_Object& mObject;
    std::vector<std::string> mNames;
};

// A property of the object as text (its string value, or its JSON).
inline std::string Property(ZovSrv_Object& object, const std::string& name)
{
    ZovJsonDocument doc;
    if (!object.GetPropertyValue(name, doc, doc.GetAllocator()))
        return "<none>";
    return doc.IsString() ? std::string(doc.GetString(), doc.GetStringLength())
                          : ZovVar::ToJSONString(doc);
}

} // namespace dantetest

#include <filesystem>
#include <fstream>

namespace dantetest {

// A bundle with an Info.plist holding its version and build.
inline void MakeBundle(const std::filesystem::path& bundle, const std::string& version,
                       const std::string& build)
{
    std::filesystem::create_directories(bundle / "Contents");
    std::ofstream(bundle / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>\n"
           "<key>CFBundleShortVersionString</key><string>"
        << version << "</string>\n<key>CFBundleVersion</key><string>" << build
        << "</string>\n</dict></plist>\n";
}

} // namespace dantetest
