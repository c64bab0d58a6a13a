#pragma once
// Auth_SrvDiskContent: the served object ("disk_content") of one installed
// content package, as far as the catalogue sync reads it: its installed
// version and build number. Main context only.

#include "service/core/Auth_SrvPluginBase.h"

#include <cstdint>
#include <string>
#include <utility>

class Auth_SrvDiskContent : public Auth_SrvPluginBase {
public:
    std::string GetType() const override { return "disk_content"; }

    const std::string& GetPluginVersion() const { return mVersion; }
    void SetPluginVersion(const std::string& version)
    {
        Store(mVersion, version, "plugin_version");
    }
    int32_t GetPluginBuildNumber() const { return mBuildNumber; }
    void SetPluginBuildNumber(int32_t build) { Store(mBuildNumber, build, "plugin_build_number"); }

protected:
    explicit Auth_SrvDiskContent(std::string pluginID) : Auth_SrvPluginBase(std::move(pluginID)) {}

private:
    std::string mVersion;
    int32_t mBuildNumber = 0;
};
