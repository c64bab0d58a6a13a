/*
 * Gathers and releases what a client needs to reach its endpoint. Attach takes the holds, Watch
 * may then be called again for each new URL, and Detach gives the holds back.
 */
#include "telemetry/Telemetry_Uplink.h"

#include "cloud/Cloud_Curl.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "telemetry/Telemetry_URI.h"

#include <utility>

Telemetry_Uplink::~Telemetry_Uplink()
{
    StopWatching();
}

void Telemetry_Uplink::Attach(std::shared_ptr<IHTTP_Client> client)
{
    mDispatch = ZovDispatch::Instance();
    // Clients are made on any thread; the counted singletons lock.
    if (!mConnectionUtils)
        mConnectionUtils = ZovConnectionUtils::CreateInstance();
    mHTTP = std::move(client);
    if (!mHTTP) {
        mHTTP = Cloud_Curl::ShareInstance();
        // Set only when a share was really obtained, so that Detach returns no share for a client
        // that was handed in.
        mOwnsCurl = mHTTP != nullptr;
    }
}

void Telemetry_Uplink::Detach()
{
    StopWatching();
    mHTTP.reset();
    if (mOwnsCurl)
        Cloud_Curl::DeleteInstance();
    mOwnsCurl = false;
    // The exchange drops this object's own pointer before the instance is given back.
    if (std::exchange(mConnectionUtils, nullptr))
        ZovConnectionUtils::DeleteInstance();
}

bool Telemetry_Uplink::Watch(const std::string& baseURL,
                             ZovConnectionUtils::IReachability::Callback callback)
{
    // The old watcher goes first, so a URL without a host leaves none and the result is false.
    StopWatching();
    std::string host;
    if (Telemetry_URI::ParseHost(baseURL, host)) {
        mWatcher =
            std::make_shared<ZovConnectionUtils::NetworkReachability>(host, std::move(callback));
        mWatcher->Initialize();
    }
    return mWatcher && mWatcher->IsReachable();
}

void Telemetry_Uplink::StopWatching()
{
    if (!mWatcher)
        return;
    mWatcher->Shutdown();
    mWatcher.reset();
}
