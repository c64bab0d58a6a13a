/*
 * Lets the web API client reach the account service through one shared slot instead of depending
 * on the service itself. An adapter forwards the link's calls to the service it keeps alive,
 * SetCurrent puts a link in the slot, and Auth_Network::Current builds a client over whatever the
 * slot holds then, which may be null. A mutex guards both reading and replacing the slot.
 */
#include "webapi/Auth_CloudLink.h"

#include "cloud/Cloud_Service.h"
#include "webapi/Auth_Network.h"

#include <mutex>

namespace {

// An account service as the web API client sees it.
class CloudServiceLink final : public Auth_CloudLink {
public:
    CloudServiceLink(std::shared_ptr<Cloud_Service> service, HTTPSource http)
        : mService(std::move(service)), mHTTP(std::move(http))
    {
    }
    std::string GetAPI2BaseURL() override { return mService->GetAPIBaseURL(); }
    HTTP_OptionsPtr GetHTTPOptions() override { return mService->GetHTTPOptions(); }
    HTTP_OptionsPtr CreateSignedOutHTTPOptions() override
    {
        return Cloud_Service::CreateSignedOutHTTPOptions();
    }
    // The source is asked again at each call, so a client replaced meanwhile is picked up; an
    // empty source gives null.
    std::shared_ptr<IHTTP_Client> GetHTTPClient() override { return mHTTP ? mHTTP() : nullptr; }
    uint32_t HTTPRequestVarReauth(IHTTP_Client::EHTTPType verb, const std::string& url,
                                  ReplyFn done, HTTP_OptionsPtr options) override
    {
        return mService->HTTPRequestVarReauth(verb, url, std::move(done), std::move(options));
    }

private:
    std::shared_ptr<Cloud_Service> mService;
    HTTPSource mHTTP;
};

std::mutex& SlotMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<Auth_CloudLink>& Slot()
{
    static std::shared_ptr<Auth_CloudLink> link;
    return link;
}

} // namespace

int64_t Auth_CloudLink::GetAttemptLimit()
{
    return Auth_Network::GetAttemptLimit();
}

std::shared_ptr<Auth_CloudLink> Auth_CloudLink::GetCurrent()
{
    std::lock_guard lock(SlotMutex());
    // The copy is made under the lock and shares ownership, so a caller's link outlives a later
    // SetCurrent.
    return Slot();
}

std::shared_ptr<Auth_CloudLink> Auth_CloudLink::OverAccount(std::shared_ptr<Cloud_Service> service,
                                                            HTTPSource http)
{
    // No service gives no link, so the adapter's methods can use mService without testing it.
    return service ? std::make_shared<CloudServiceLink>(std::move(service), std::move(http))
                   : nullptr;
}

void Auth_CloudLink::SetCurrent(std::shared_ptr<Auth_CloudLink> link)
{
    std::lock_guard lock(SlotMutex());
    Slot() = std::move(link);
}

Auth_Network Auth_Network::Current()
{
    return Auth_Network(Auth_CloudLink::GetCurrent());
}
