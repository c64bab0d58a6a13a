#include "service/dante/Dante_BrowserHost.h"

#include "service/dante/Dante_CallRecord.h"

Dante_BrowserHost::Dante_BrowserHost() = default;

Dante_BrowserHost::~Dante_BrowserHost() = default;

void Dante_BrowserHost::Start(const std::string& adapterName)
{
    mAdapterName = adapterName;
    Dante_RecordCall("Dante_BrowserHost::Start " + adapterName);
}

void Dante_BrowserHost::Stop()
{
    Dante_RecordCall("Dante_BrowserHost::Stop");
}

void Dante_BrowserHost::Rediscover()
{
    Dante_RecordCall("Dante_BrowserHost::Rediscover");
}
