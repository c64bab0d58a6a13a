/*
 * Announces a listening server through the platform's publisher and settles the name it is
 * announced under. PublishServer checks the gate and hands over to StartPublication, which makes
 * the service, chooses the name, writes it back to the caller and only then publishes. The
 * returned pointer holds the publication, so dropping the last reference withdraws it. A failed
 * publication is only logged, and the caller gets a service object all the same.
 */
#include "net/Ntwk_Bonjour.h"

#include "foundation/log/ZovLog.h"
#include "platform/ZovServicePublisher.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/files/ZovFileUtils.h"

#include <unistd.h>

#include <cstdlib>

Ntwk_Service::~Ntwk_Service() = default;

std::string Ntwk_Service::CutLocalSuffix(const std::string& hostName)
{
    // Everything from the last match goes, not just a suffix: "studio.local.lan" gives "studio",
    // and "a.local.local" gives "a.local".
    const std::size_t local = hostName.rfind(".local");
    return local == std::string::npos ? hostName : hostName.substr(0, local);
}

std::string Ntwk_Service::GetHostName()
{
    // The zeroed array and the one byte held back keep the text null-terminated even if a long
    // name is cut.
    char name[1024] = {};
    if (gethostname(name, sizeof(name) - 1) != 0)
        return {};
    return CutLocalSuffix(name);
}

Ntwk_BonjourService::Ntwk_BonjourService() : mPublisher(ZovServicePublisher::Create()) {}

// The publisher withdraws the service when it goes.
Ntwk_BonjourService::~Ntwk_BonjourService() = default;

void Ntwk_BonjourService::Publish(const std::string& serviceType, const std::string& serviceName,
                                  int port, const std::string& /*description*/)
{
    // Only a success sets mPublished, so a call after a failure or without a daemon tries again.
    if (!mPublisher || mPublished)
        return;
    switch (mPublisher->Publish(serviceType, serviceName, port)) {
    case ZovServicePublisher::eResult_Published:
        mPublished = true;
        ZovLog::Printf(eZovLog_Category_Sockets, eZovLog_Severity_Info,
                       "Bonjour: publishing \"%s\" (%s) on port %d", serviceName.c_str(),
                       serviceType.c_str(), port);
        break;
    case ZovServicePublisher::eResult_NoDaemon:
        ZovLog::Printf(eZovLog_Category_Sockets, eZovLog_Severity_Info,
                       "Bonjour: no mDNS daemon answers; \"%s\" (%s) is not published",
                       serviceName.c_str(), serviceType.c_str());
        break;
    case ZovServicePublisher::eResult_Failed:
        ZovLog::Printf(eZovLog_Category_Sockets, eZovLog_Severity_Warn,
                       "Bonjour: \"%s\" (%s) could not be published", serviceName.c_str(),
                       serviceType.c_str());
        break;
    }
}

std::string Ntwk_BonjourService::GetHostName()
{
    return mPublisher ? mPublisher->GetComputerName() : std::string();
}

namespace Ntwk_Bonjour {

bool IsPublishingEnabled()
{
    return !ZovFileUtils::InTestMode() && ConfigKey_7805275646090364646.Get();
}

std::string ChooseServiceName(Ntwk_Service& service, const std::string& constructedName)
{
    // A variable that is set but empty still counts as set and wins over the host name.
    if (const char* name = std::getenv("NTWK_SERVICE_HOSTNAME"))
        return name;
    std::string host = service.GetHostName();
    return host.empty() ? constructedName : host;
}

std::shared_ptr<Ntwk_Service> PublishServer(const std::string& serviceType,
                                            std::string& serviceName, int port,
                                            const std::string& description)
{
    // serviceName keeps the caller's value on this path.
    if (!IsPublishingEnabled())
        return nullptr;
    return StartPublication(serviceType, serviceName, port, description);
}

std::shared_ptr<Ntwk_Service> StartPublication(const std::string& serviceType,
                                               std::string& serviceName, int port,
                                               const std::string& description)
{
    auto service = std::make_shared<Ntwk_BonjourService>();
    // The name is settled before Publish, and the caller sees the new one even when publishing
    // then fails.
    serviceName = ChooseServiceName(*service, serviceName);
    service->Publish(serviceType, serviceName, port, description);
    return service;
}

} // namespace Ntwk_Bonjour
