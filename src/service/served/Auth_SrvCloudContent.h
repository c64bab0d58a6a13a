#pragma once
// Auth_SrvCloudContent: the served object ("cloud_content") of one content
// package of the cloud catalogue (presets, demo sessions, hooks). It shows
// the cloud base's properties; a download brings its data folder.

#include "service/served/Auth_SrvCloudPluginBase.h"

class Auth_SrvCloudContent : public Auth_SrvCloudPluginBase {
public:
    ~Auth_SrvCloudContent() override;

    std::string GetType() const override { return "cloud_content"; }
    [[nodiscard]] bool IsPropertyReadOnly(const std::string& name) override;
    // The data folder size.
    [[nodiscard]] uint64_t GetDownloadSize() const override;

protected:
    explicit Auth_SrvCloudContent(std::string pluginID);
};
