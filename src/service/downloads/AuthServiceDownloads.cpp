// The downloads room's share of the service: the service's plain forwards to
// the download manager, whose door the composition root opened.

#include "service/core/Auth_Service.h"

#include "service/downloads/Auth_DownloadMgr.h"

Auth_DownloadMgr* Auth_Service::GetDownloadMgr() const
{
    return static_cast<Auth_DownloadMgr*>(mDownloads.get());
}

void Auth_Service::CancelDownload(const std::string& id, std::function<void()> completion)
{
    GetDownloadMgr()->CancelDownload(id, std::move(completion), true);
}

void Auth_Service::PauseDownload(const std::string& id)
{
    GetDownloadMgr()->PauseDownload(id);
}
