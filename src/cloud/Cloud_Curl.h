#pragma once
// The HTTP client of the process: a counted singleton over a pool of transfer
// drivers (Ntwk_CurlMulti). A request goes to the drivers in turn; its id
// holds the driver's index in bits 31..24 and its number on that driver in
// bits 23..0.

#include "cloud/Cloud_HttpApiUsage.h"
#include "cloud/IHTTP_Client.h"
#include "cloud/Ntwk_CurlMulti.h"

#include "foundation/ZovSingleton.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class Cloud_Curl : public IHTTP_Client,
                   public ZovSingleton<Cloud_Curl>,
                   public std::enable_shared_from_this<Cloud_Curl> {
public:
    // The driver count, blocking mode and CA bundle from the feature keys;
    // transfers are counted in usage (the composition root's meter), which
    // outlives the client.
    explicit Cloud_Curl(Cloud_HttpApiUsage& usage);
    // Explicit settings (tests, benchmarks). The count is clamped to 1..255.
    // Without a meter in the settings the client counts in one of its own.
    Cloud_Curl(int32_t driverCount, Ntwk_CurlSettings settings);
    ~Cloud_Curl() override;

    // 1..255: the top 8 bits of an id name the driver.
    static int32_t ClampDriverCount(int64_t count);

    void Initialize() override;
    void Shutdown() override;
    uint32_t HTTPRequest(EHTTPType verb, const std::string& url, DoneFn done,
                         HTTP_OptionsPtr options) override;
    uint32_t HTTPRequestVar(EHTTPType verb, const std::string& url, VarDoneFn done,
                            HTTP_OptionsPtr options) override;
    uint32_t HTTPRequestString(EHTTPType verb, const std::string& url, StringDoneFn done,
                               HTTP_OptionsPtr options) override;
    uint32_t HTTPRequestStreaming(EHTTPType verb, const std::string& url, DataFn onData,
                                  StreamDoneFn done, HTTP_OptionsPtr options) override;
    uint32_t HTTPGetContentLength(const std::string& url, LengthDoneFn done,
                                  HTTP_OptionsPtr options) override;
    uint32_t HTTPGetRedirectURL(const std::string& url, URLDoneFn done,
                                HTTP_OptionsPtr options) override;
    void CancelRequest(uint32_t id, CancelFn done) override;
    std::pair<uint32_t, std::future<HTTPResponseData>>
    MakeHTTPRequest(EHTTPType verb, const std::string& url, HTTP_OptionsPtr options) override;
    uint32_t MakeHTTPRequest(EHTTPType verb, const std::string& url, HTTP_OptionsPtr options,
                             std::promise<HTTPResponseData>& promise) override;

    int32_t GetDriverCount() const { return mDriverCount; }
    // The meter of this client's transfers (the one it was handed, else its
    // own).
    Cloud_HttpApiUsage& GetUsage() const { return *mSettings.mUsage; }
    [[nodiscard]] bool IsBlocking() const { return mSettings.mBlocking; }
    // Tells every listener (main context).
    void NotifyRequestTimedOut(const std::string& url);
    // For tests of the id wrap: the next request of `driver` follows `value`.
    void SetRequestCounter(uint32_t driver, uint32_t value);

private:
    uint32_t Issue(EHTTPType verb, const std::string& url, Ntwk_CurlMulti::CurlDoneFn done,
                   DataFn onData, HTTP_OptionsPtr options);

    int32_t mDriverCount;
    // The meter of a client handed none (declared before the settings that
    // point at it).
    std::unique_ptr<Cloud_HttpApiUsage> mOwnUsage;
    Ntwk_CurlSettings mSettings;
    std::shared_ptr<Ntwk_CurlMulti> GetDriver(uint32_t index);

    std::mutex mDriversLock; // guards mDrivers: requests come from any thread
    std::vector<std::shared_ptr<Ntwk_CurlMulti>> mDrivers;
    std::atomic<uint32_t> mRequestCounter{0};
};
