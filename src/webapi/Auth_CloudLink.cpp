#include "webapi/Auth_CloudLink.h"

#include "cloud/Cloud_Curl.h"
#include "cloud/Cloud_Service.h"
#include "webapi/Auth_Network.h"

#include <mutex>

namespace {

// The process's account service as the web API client sees it.
class CloudServiceLink final : public Auth_CloudLink {
public:
    explicit CloudServiceLink(std::shared_ptr<Cloud_Service> service) : mService(std::move(service))
    {
    }
    std::string GetAPI2BaseURL() override { return mService->GetAPIBaseURL(); }
    HTTP_OptionsPtr GetHTTPOptions() override { return mService->GetHTTPOptions(); }
    HTTP_OptionsPtr CreateSignedOutHTTPOptions() override
    {
        return Cloud_Service::CreateSignedOutHTTPOptions();
    }
    std::shared_ptr<IHTTP_Client> GetHTTPClient() override { return Cloud_Curl::Instance(); }
    uint32_t HTTPRequestVarReauth(IHTTP_Client::EHTTPType verb, const std::string& url,
                                  ReplyFn done, HTTP_OptionsPtr options) override
    {
        return mService->HTTPRequestVarReauth(verb, url, std::move(done), std::move(options));
    }

private:
    std::shared_ptr<Cloud_Service> mService;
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
    {
        std::lock_guard lock(SlotMutex());
        if (Slot())
            return Slot();
    }
    std::shared_ptr<Cloud_Service> service = Cloud_Service::Instance();
    return service ? std::make_shared<CloudServiceLink>(std::move(service)) : nullptr;
}

void Auth_CloudLink::SetCurrent(std::shared_ptr<Auth_CloudLink> link)
{
    std::lock_guard lock(SlotMutex());
    Slot() = std::move(link);
}
