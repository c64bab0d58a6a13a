/*
 * Adds almost nothing to the cloud base: the read-only test is passed straight through, and the
 * download size is the data folder's alone.
 */
#include "service/served/Auth_SrvCloudContent.h"

Auth_SrvCloudContent::Auth_SrvCloudContent(std::string pluginID)
    : Auth_SrvCloudPluginBase(std::move(pluginID))
{
}

Auth_SrvCloudContent::~Auth_SrvCloudContent() = default;

bool Auth_SrvCloudContent::IsPropertyReadOnly(const std::string& name)
{
    return Auth_SrvCloudPluginBase::IsPropertyReadOnly(name);
}

uint64_t Auth_SrvCloudContent::GetDownloadSize() const
{
    return GetDataFolderSize();
}
