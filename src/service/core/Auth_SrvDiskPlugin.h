#pragma once
// Auth_SrvDiskPlugin: the served object ("disk_plugin") of one installed
// plug-in, as far as the catalogue sync reads it: whether it is embedded in
// an application, its installed version (sortable form) and build number,
// and the architectures of its executable. Main context only.

#include "service/core/Auth_SrvPluginBase.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class Auth_SrvDiskPlugin : public Auth_SrvPluginBase {
public:
    std::string GetType() const override { return "disk_plugin"; }

    [[nodiscard]] bool IsEmbeddedPlugin() const { return mEmbedded; }
    void SetEmbeddedPlugin(bool embedded) { Store(mEmbedded, embedded, "plugin_embedded_plugin"); }
    const std::string& GetPluginVersion() const { return mVersion; }
    void SetPluginVersion(const std::string& version)
    {
        Store(mVersion, version, "plugin_version");
    }
    int32_t GetPluginBuildNumber() const { return mBuildNumber; }
    void SetPluginBuildNumber(int32_t build) { Store(mBuildNumber, build, "plugin_build_number"); }
    const std::vector<std::string>& GetAlgoArchitectures() const { return mArchitectures; }
    // Stored only.
    void SetAlgoArchitectures(std::vector<std::string> architectures)
    {
        mArchitectures = std::move(architectures);
    }

protected:
    explicit Auth_SrvDiskPlugin(std::string pluginID) : Auth_SrvPluginBase(std::move(pluginID)) {}

private:
    bool mEmbedded = false;
    std::string mVersion;
    int32_t mBuildNumber = 0;
    std::vector<std::string> mArchitectures;
};
