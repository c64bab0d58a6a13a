#pragma once
// The account-service fixture with the web API client linked to the account
// service it starts, as src/app links the process's: the account and the
// process's Cloud_Curl. The link goes when the service stops; WebApi() is
// the client an Auth_Service context is handed over it.

#include "cloud/Cloud_Curl.h"
#include "cloud/integration/CloudServiceTestSupport.h"
#include "webapi/Auth_CloudLink.h"
#include "webapi/Auth_Network.h"

#include <functional>
#include <memory>

namespace webapitest {

class LinkedCloudServiceTest : public cloudtest::CloudServiceTest {
protected:
    using CloudServiceTest::CloudServiceTest;

    void TearDown() override
    {
        Auth_CloudLink::SetCurrent(nullptr);
        mLink.reset();
        CloudServiceTest::TearDown();
    }

    void Start(bool withRoot = true)
    {
        CloudServiceTest::Start(withRoot);
        mLink = Auth_CloudLink::OverAccount(
            mService, []() -> std::shared_ptr<IHTTP_Client> { return Cloud_Curl::Instance(); });
        Auth_CloudLink::SetCurrent(mLink);
    }

    // The web API client over the link; requests fail once the service
    // stopped.
    Auth_Network WebApi() const { return Auth_Network(mLink); }

    // The account an Auth_Service context names, as src/app hands the
    // process's: the service this fixture runs, none once it stopped.
    std::function<std::shared_ptr<Cloud_Service>()> AccountLink()
    {
        return [this] { return mService; };
    }

    void Stop()
    {
        Auth_CloudLink::SetCurrent(nullptr);
        mLink.reset();
        CloudServiceTest::Stop();
    }

private:
    std::shared_ptr<Auth_CloudLink> mLink;
};

} // namespace webapitest
