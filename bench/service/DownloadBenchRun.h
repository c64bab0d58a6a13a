#pragma once
// What the download benchmarks set up alike around the code they measure: a
// dispatcher with its low-priority context and an HTTP client that trusts the
// server's CA (DownloadClient); for the download manager also a service
// context over them, in command-line mode, since the free-space check, which
// needs the machine's volumes listed, is not what is measured
// (DownloadService); and a listener that ends a run of the application
// installer once it has the whole download or fails (InstallerDownloadEnded).

#include "cloud/Cloud_Curl.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "service/core/Auth_Service.h"
#include "service/core/Auth_ServiceContext.h"
#include "service/orchestration/Auth_AppInstaller.h"
#include "service/rooms/downloads/DownloadHostFake.h"
#include "tree/ZovSrv_Root.h"

#include <memory>
#include <string>

namespace servicebench {

class DownloadClient {
public:
    explicit DownloadClient(const std::string& caBundle) : mDispatch(ZovDispatch::CreateInstance())
    {
        mDispatch->CreateContext(1, 2);
        Ntwk_CurlSettings settings;
        settings.mCABundle = caBundle;
        mCurl = std::make_shared<Cloud_Curl>(1, settings);
        mCurl->Initialize();
    }
    ~DownloadClient()
    {
        mCurl->Shutdown();
        ZovDispatch::DeleteInstance();
    }
    DownloadClient(const DownloadClient&) = delete;
    DownloadClient& operator=(const DownloadClient&) = delete;

    ZovDispatch& Dispatch() { return *mDispatch; }
    const std::shared_ptr<Cloud_Curl>& Curl() const { return mCurl; }

private:
    decltype(ZovDispatch::CreateInstance()) mDispatch;
    std::shared_ptr<Cloud_Curl> mCurl;
};

class DownloadService {
public:
    explicit DownloadService(const std::string& caBundle) : mClient(caBundle)
    {
        mContext.httpClient = mClient.Curl().get();
    }
    DownloadService(const DownloadService&) = delete;
    DownloadService& operator=(const DownloadService&) = delete;

    Auth_ServiceContext& Context() { return mContext; }
    const std::shared_ptr<Cloud_Curl>& Curl() const { return mClient.Curl(); }

private:
    struct CliMode {
        CliMode() { Auth_Service::SetCliMode(true); }
        ~CliMode() { Auth_Service::SetCliMode(false); }
    } mCliMode;
    // The tree and the keys outlive the client, whose end shuts the
    // dispatcher down first.
    dltest::NoKeys mKeys;
    ZovSrv_Root mRoot{false, false, false};
    DownloadClient mClient;
    Auth_ServiceContext mContext{mClient.Dispatch(), mKeys, mRoot, ZovClock::Process()};
};

class InstallerDownloadEnded : public Auth_AppInstallListener {
public:
    void InstallError(Auth_AppInstaller*, const char* error) override
    {
        mError = error ? error : "";
        mDone = true;
    }
    void InstallStarted(Auth_AppInstaller*) override { mDone = true; }
    void InstallCompleted(Auth_AppInstaller*, bool) override { mDone = true; }
    void InstallProgress(Auth_AppInstaller*, double) override {}
    void InstallMovingInPlace(Auth_AppInstaller*) override {}
    bool mDone = false;
    std::string mError;
};

} // namespace servicebench
