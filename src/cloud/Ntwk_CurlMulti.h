#pragma once
// One transfer driver of the HTTP client: a libcurl multi handle driven by
// socket readiness on an I/O context of its own, run by its thread
// "Cloud_Curl". Requests are numbered per driver and built, run, completed
// and cancelled on that thread; callers on other threads only take a number
// and post. Destroying the driver stops its thread and answers the requests
// still in flight with IHTTP_Client::kShutDownError.

#include "cloud/IHTTP_Client.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Cloud_HttpApiUsage;

// What a driver is built with; the client reads it from its keys, tests set
// it directly.
struct Ntwk_CurlSettings {
    // Transfers one at a time on the driver thread instead of the
    // multi-socket interface.
    bool mBlocking = false;
    // CA bundle file for TLS verification; empty: the system's store.
    std::string mCABundle;
    // Seams for tests: every integer option set on a transfer (request
    // number, option, value), and the adding of a transfer to the multi handle
    // (returns the multi code; empty: libcurl's own).
    std::function<void(uint32_t request, int option, long value)> mOptionRecorder;
    std::function<int(void* multi, void* easy)> mAddHandle;
    // Numeric local addresses ("127.0.0.1") a public-only transfer may still
    // reach: the servers a test runs on loopback. Only code that builds a
    // client sets it; no key, peer or command reaches it.
    std::vector<std::string> mAllowedLocalAddresses;
    // The meter every finished transfer is counted in (Cloud_Curl always
    // names one: the meter it was handed, else its own); none: nothing is
    // counted. It outlives the driver.
    Cloud_HttpApiUsage* mUsage = nullptr;
};

class Ntwk_CurlMulti {
public:
    // Completion of one transfer: curl code, HTTP status, error text, body.
    using CurlDoneFn = std::function<void(int32_t curlCode, int32_t status,
                                          const std::string& error, ZovCharStreamPtr body)>;

    // Makes the driver and starts its thread.
    static std::shared_ptr<Ntwk_CurlMulti> Create(uint32_t index,
                                                  const Ntwk_CurlSettings& settings);
    virtual ~Ntwk_CurlMulti() = default;

    // Takes the next request number (1, 2, ... wrapping after 24 bits) and
    // posts the request to the driver thread. Any thread.
    virtual uint32_t AddRequest(IHTTP_Client::EHTTPType verb, const std::string& url,
                                CurlDoneFn done, IHTTP_Client::DataFn onData,
                                HTTP_OptionsPtr options) = 0;
    // Posts the cancel; done(true) when the transfer was found and removed.
    // Nothing is called once the driver is gone. Any thread.
    virtual void CancelRequest(uint32_t requestNumber, IHTTP_Client::CancelFn done) = 0;
    virtual uint32_t GetIndex() const = 0;
    // Stops the driver thread and waits for it; requests still in flight are
    // answered with the shutdown error when the driver goes. Call it from another
    // thread before letting the driver go: a function running on the driver
    // thread holds the driver meanwhile, and the last holder tears it down
    // (libcurl and TLS state included) on its own thread.
    virtual void Stop() = 0;

    // The request number after `previous` (24 bits; wraps to 0).
    static uint32_t NextRequestNumber(uint32_t previous) { return (previous + 1) & 0x00FFFFFFu; }
    // For tests of the wrap: the number the next AddRequest follows.
    virtual void SetRequestCounter(uint32_t value) = 0;
};
