#pragma once
// fetch_url on the "auth" folder: fetches a public HTTPS resource, given in
// the request or read from an application's "app_meta", and answers its body
// as JSON (or as one text when it is not JSON). With an application id the
// result is also kept at /auth/apps/all/<id>/fetched/<key>
// (Auth_FetchedDataObject). Every answer comes on the main context.

#include "cloud/IHTTP_Client.h"
#include "service/commands/Auth_CommandHost.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class Auth_FetchURL : public Auth_HostedCommand {
public:
    // The largest body accepted; one byte more stops the transfer.
    static constexpr size_t kMaxBodyBytes = 1048576;
    static constexpr int64_t kTimeoutSeconds = 30;

    explicit Auth_FetchURL(std::shared_ptr<Auth_CommandHost> host)
        : Auth_HostedCommand("fetch_url", std::move(host))
    {
    }
    using ZovSrv_Command::Execute;
    void Describe(ZovSrv_ToolInfo& info) override;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;

    // GETs the URL and completes with the fetch result; with persist set it
    // is stored under the application and key of host's tree first (best
    // effort).
    static void DoFetch(const std::shared_ptr<Auth_CommandHost>& host, const std::string& url,
                        int64_t appId, const std::string& key, bool persist,
                        ZovSrv_Completion completion);

    // The client the fetches go through (the composition root hands the
    // process's); none: a fetch answers "no HTTP client".
    static void SetHTTPClient(std::shared_ptr<IHTTP_Client> client);
};
