#pragma once
// The host of the Dante control-and-monitoring link, owned by the Dante
// service that makes it (held weakly, with the dispatcher it posts on) and
// started by the browser host when the first devices appear. It
// owns the ConMon client wrapper, routes every monitoring message to the
// device of that name, tells the devices once monitoring is ready (3 s after
// the first registration answer, one step for a burst) and sends the queued
// control messages on each tick of its send timer, within the kit's request
// limit; node settings are coalesced to the last one per device. Main
// context only.

#include "runtime/dispatch/ZovDispatch.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Dante_ConMon;
class Dante_Service;

class Dante_ConMonHost {
public:
    struct ControlMessage {
        std::string device;
        std::vector<uint8_t> body;
        uint8_t vendor[8] = {};
    };

    static constexpr std::chrono::microseconds kReadyDelay{3'000'000};
    // A node message of this kind is a query; any other kind a setting.
    static constexpr int kNodeQuery = 1;

    Dante_ConMonHost(std::weak_ptr<Dante_Service> service, std::weak_ptr<ZovDispatch> dispatch);
    virtual ~Dante_ConMonHost();
    Dante_ConMonHost(const Dante_ConMonHost&) = delete;
    Dante_ConMonHost& operator=(const Dante_ConMonHost&) = delete;

    void Start();
    void Stop();
    void QueueControlMessage(const std::string& device, const uint8_t* body, uint16_t size,
                             const uint8_t* vendor);
    void QueueNodeMessage(const std::string& device, int kind, const uint8_t* body, uint16_t size,
                          const uint8_t* vendor);
    void SendQueuedMessages();

    [[nodiscard]] bool IsStarted() const { return mConMon != nullptr; }
    [[nodiscard]] bool IsReady() const { return mReady; }
    Dante_ConMon* GetConMon() const { return mConMon.get(); }
    std::chrono::milliseconds GetSendInterval() const { return mSendInterval; }
    size_t GetQueuedCount() const { return mQueue.size() + mNodeSettings.size(); }

private:
    void ConMonReady_HostCB();
    void ShutdownConMon_HostCB();

    std::weak_ptr<Dante_Service> mService;
    std::weak_ptr<ZovDispatch> mDispatch;
    std::unique_ptr<ZovDispatchTimer> mSendTimer;
    std::unique_ptr<Dante_ConMon> mConMon;
    std::chrono::milliseconds mSendInterval;
    std::deque<ControlMessage> mQueue;
    std::map<std::string, ControlMessage> mNodeSettings;
    std::shared_ptr<std::atomic<uint32_t>> mPendingReady;
    bool mReady = false;
};
