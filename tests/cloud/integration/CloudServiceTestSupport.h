#pragma once
// The cloud account service against the fake web API: a temporary home (the
// workspace with cloud_prefs.json and the envelope key), settings that point
// the account at the fake's hosts with its CA, the fake network, a root with
// /cloud and a listener that counts the property notifications of /cloud.

#include "cloud/Cloud_Curl.h"
#include "cloud/Cloud_HttpApiUsage.h"
#include "cloud/Cloud_Object.h"
#include "cloud/Cloud_Service.h"

#include "foundation/ZovVar.h"
#include "foundation/json/JsonGetString.h"
#include "platform/testing/ZovReachabilityTargetFake.h"
#include "runtime/files/ZovFileUtils.h"
#include "support/FakeWebApi/FakeWebApiProcess.h"
#include "support/FeatureKeyValues.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_Root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace cloudtest {

inline const char* const kApiKey = "TestKey0123456789abcdefghijABCDEFGHIJ0123";

// Counts notifications per property name.
class Notifications : public ZovSrv_PropertyListener {
public:
    void PropertyChangedNotification(ZovSrv_Object*, const std::string&, const Ntwk_PathComponents&,
                                     const std::string& name, ZovSrv_Visibility,
                                     const ZovJsonDocumentPtr&) override
    {
        ++mCounts[name];
    }
    int Count(const std::string& name) const
    {
        const auto found = mCounts.find(name);
        return found == mCounts.end() ? 0 : found->second;
    }
    int Total() const
    {
        int total = 0;
        for (const auto& [name, count] : mCounts)
            total += count;
        return total;
    }
    void Clear() { mCounts.clear(); }

private:
    std::map<std::string, int> mCounts;
};

// Records UserChanged and RequestTimedOut.
class Listener : public Cloud_ServiceListener {
public:
    void RequestTimedOut(const std::string& key) override { mTimeouts.push_back(key); }
    void UserChanged(const std::string& user) override { mUsers.push_back(user); }
    std::vector<std::string> mTimeouts;
    std::vector<std::string> mUsers;
};

// What a (status, message) callback received.
struct Status {
    bool called = false;
    int calls = 0;
    int32_t status = -1;
    std::string message;
};

inline Cloud_Service::StatusFn Into(const std::shared_ptr<Status>& status)
{
    return [status](int32_t code, const std::string& message) {
        status->called = true;
        ++status->calls;
        status->status = code;
        status->message = message;
    };
}

class CloudServiceTest : public zovtest::MainLoopFixture {
protected:
    CloudServiceTest() = default;
    // Time::eManual: the dispatcher's delayed posts wait on a manual clock.
    explicit CloudServiceTest(Time time) : MainLoopFixture(time) {}

    void SetUp() override
    {
        MainLoopFixture::SetUp();
        ASSERT_TRUE(mFake.Started()) << mFake.Problem();
        mKeys.Set("cloud_server", mFake.CloudServer());
        mKeys.Set("cloud_ca_bundle", mFake.CABundle());
        mKeys.Set("cloud_api_key", kApiKey);
        ZovReachabilityTargetFake::Install();
        Cloud_Service::SetAutoSignIn(true);
        Cloud_Service::SetCliMode(false);
    }

    void TearDown() override
    {
        Stop();
        Cloud_Service::SetAutoSignIn(true);
        Cloud_Service::SetCliMode(false);
        while (ZovConnectionUtils::Instance())
            ZovConnectionUtils::DeleteInstance();
        ZovReachabilityTargetFake::Uninstall();
        MainLoopFixture::TearDown();
    }

    // Creates the service (its start-up runs) and attaches /cloud. Its
    // /http_telemetry serves the test's own meter, which the process's
    // earlier transfers have not counted in.
    void Start(bool withRoot = true)
    {
        Cloud_ServiceSettings settings = mServiceSettings;
        settings.mUsage = &mUsage;
        Cloud_Service::SetInstance(std::make_shared<Cloud_Service>(std::move(settings)));
        mService = Cloud_Service::Instance();
        mService->AddListener(&mListener);
        if (withRoot) {
            mRoot = std::make_shared<ZovSrv_Root>(false, false, false);
            mService->SetRoot(mRoot);
            mCloud = std::dynamic_pointer_cast<Cloud_Object>(mRoot->FindChildShared("cloud"));
            ASSERT_TRUE(mCloud);
            mCloud->AddPropertyListener(ZovSrv_Object::kAllProperties, &mNotified);
        }
    }

    void Stop()
    {
        if (!mService)
            return;
        if (mCloud)
            mCloud->RemovePropertyListener(ZovSrv_Object::kAllProperties, &mNotified);
        mService->RemoveListener(&mListener);
        mService.reset();
        Cloud_Service::DeleteInstance();
        if (mRoot)
            mRoot->RemoveAllChildren();
        mCloud.reset();
        mRoot.reset();
    }

    static std::string PrefsPath()
    {
        return (ZovFileUtils::GetWorkspaceFolder(true) / "cloud_prefs.json").string();
    }
    static void WritePrefsFile(const std::string& text)
    {
        std::ofstream(PrefsPath(), std::ios::trunc) << text;
    }
    static std::string ReadPrefsFile()
    {
        std::ifstream in(PrefsPath());
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    // Signs in and waits for the callback.
    std::shared_ptr<Status> SignIn(const std::string& user, const std::string& password,
                                   bool store = false)
    {
        auto status = std::make_shared<Status>();
        mService->SignIn(user, password, store, Into(status));
        EXPECT_TRUE(RunMainUntil([&] { return status->called; })) << "no sign-in answer";
        return status;
    }

    // Waits until the service's own user-record request has been answered.
    void WaitForUserRecord()
    {
        EXPECT_TRUE(RunMainUntil([&] { return mService->GetUserId() != 0; }));
    }

    // For a test that shows a request was not made: a request handed to the
    // process's HTTP client before this call (or by the main-loop work it
    // runs first) is in the fake's log once a later one has come back.
    void FlushRequests()
    {
        DrainMainLoop();
        auto back = std::make_shared<std::atomic<bool>>(false);
        Cloud_Curl::Instance()->HTTPRequestString(
            IHTTP_Client::eHTTP_GET, mFake.HttpsURL("/json"),
            [back](int32_t, const std::string&, std::shared_ptr<std::string>) { *back = true; },
            nullptr);
        ASSERT_TRUE(RunMainUntil([&] { return back->load(); }));
    }

    // The fake's log lines for a path (and a method when given), parsed.
    std::vector<ZovJsonDocumentPtr> Requests(const std::string& path,
                                             const std::string& method = "") const
    {
        std::vector<ZovJsonDocumentPtr> found;
        for (const std::string& line : mFake.LogLines()) {
            auto document = ZovVar::ParseJSONShared(line);
            if (!document || !document->IsObject())
                continue;
            if (JsonGetString(ZovVar::GetMember(*document, "path")) != path)
                continue;
            if (!method.empty() && JsonGetString(ZovVar::GetMember(*document, "method")) != method)
                continue;
            found.push_back(document);
        }
        return found;
    }

    static std::string Header(const ZovJsonDocumentPtr& request, const char* name)
    {
        return JsonGetString(ZovVar::GetMember(ZovVar::GetMember(*request, "headers"), name));
    }

    Cloud_HttpApiUsage mUsage;
    // What the next Start builds the service with (the meter is mUsage).
    Cloud_ServiceSettings mServiceSettings;
    zovtest::TempHome mHome;
    zovtest::FeatureKeyValues mKeys;
    fakeweb::FakeWebApiProcess mFake{ZOV_FAKE_WEB_API};
    std::shared_ptr<Cloud_Service> mService;
    std::shared_ptr<ZovSrv_Root> mRoot;
    std::shared_ptr<Cloud_Object> mCloud;
    Notifications mNotified;
    Listener mListener;
};

} // namespace cloudtest
