#pragma once
// The client of the machine's Dante configuration service (the kit's CMM
// client of the globals): connects synchronously, pumping the kit's runtime
// on the calling thread (the main context) until the service answers or a
// deadline of one second on ZovClock passes, turns the service's events into
// a record of the adapters and the primary one, and applies a primary
// adapter chosen by a client.

#include "service/dante/Dante_Objects.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class Dante_ConMonMgr : public Dante_Objects {
public:
    // Results of SetInterfaces and of the waits; any other value is the
    // kit's error from sending the configuration.
    static constexpr int kSuccess = 0;
    static constexpr int kUnknownInterface = 4;
    static constexpr int kNoClient = 7;
    static constexpr int kTimedOut = 10;
    // The connection state that means connected.
    static constexpr int kConnected = 2;
    // The event flags that carry a change of the options or the state.
    static constexpr uint64_t kOptionsChanged = 0x08;
    static constexpr uint64_t kStateChanged = 0x10;

    struct ClientEvent {
        uint64_t flags = 0;
        std::u16string primary;
        std::map<std::u16string, std::u16string> adapters;
    };
    using ClientEventHandler = std::function<void(ClientEvent)>;

    // The service whose globals hold the client, held weakly.
    Dante_ConMonMgr(std::weak_ptr<Dante_Service> service, bool allowWiFi);
    ~Dante_ConMonMgr() override;
    Dante_ConMonMgr(const Dante_ConMonMgr&) = delete;
    Dante_ConMonMgr& operator=(const Dante_ConMonMgr&) = delete;

    [[nodiscard]] bool InitializeCMMConnection();
    void Shutdown();
    void SetClientEventHandler(ClientEventHandler handler) { mHandler = std::move(handler); }
    int SetPrimaryInterface(const std::u16string& name);
    // The secondary interface is always none.
    int SetInterfaces(const std::u16string* primary);

    int WaitForConnection();
    int WaitForOptionsAndState();
    int WaitForActiveRequest();
    int WaitForPendingConfig();
    void RunRuntimeOnce();

    // The kit's event callback.
    static void CMMEventCallback(cmm_client_t* client, const cmm_event_t* event);

private:
    using Condition = std::function<bool(Dante_Kit&, cmm_client_t*)>;
    // Tests condition, then pumps the runtime until it holds (0) or one
    // second has passed since the start (10, with the time-out line); 7
    // without a client.
    int WaitFor(const Condition& condition, const char* timeoutLine);
    void HandleEvent(const cmm_event_t& event);

    ClientEventHandler mHandler;
    const bool mAllowWiFi;
};
