#include "service/core/Auth_ServiceStandIns.h"

#include "foundation/log/ZovLog.h"
#include "service/core/Auth_ServiceTrace.h"

#include <algorithm>
#include <vector>

namespace {

std::vector<Auth_PluginAnalyticCommand*>& LiveCommands()
{
    static std::vector<Auth_PluginAnalyticCommand*> sLive;
    return sLive;
}

} // namespace

void Auth_DownloadMgr::CancelCurDownload(std::function<void()> completion)
{
    Auth_ServiceTrace::Step("Auth_DownloadMgr::CancelCurDownload");
    if (completion)
        completion();
}

Auth_PluginAnalyticCommand::Auth_PluginAnalyticCommand()
{
    LiveCommands().push_back(this);
}

Auth_PluginAnalyticCommand::~Auth_PluginAnalyticCommand()
{
    auto& live = LiveCommands();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

int Auth_PluginAnalyticCommand::NumInstances()
{
    return static_cast<int>(LiveCommands().size());
}

void Auth_PluginAnalyticCommand::FlushAll()
{
    Auth_ServiceTrace::Step("Auth_PluginAnalyticCommand::FlushAll");
    if (ZovLog::IsLineEnabled(eZovLog_Category_Analytics, eZovLog_Severity_MoreInfo))
        ZovLog::Printf(eZovLog_Category_Analytics, eZovLog_Severity_MoreInfo, "%s(%d instances)",
                       "FlushAll", NumInstances());
    for (Auth_PluginAnalyticCommand* command : LiveCommands())
        command->mPendingEvents = 0;
}
