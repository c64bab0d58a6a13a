#pragma once
// Auth_SrvDiskContent: the served object ("disk_content") of one installed
// content package. Its file list lies in the content manifest of its id,
// under the name of its data folder; any data folder fits it, and channel
// strip presets pass verification unread. Main context only.

#include "service/served/Auth_SrvDiskPluginBase.h"

#include <string>

class Auth_SrvDiskContent : public Auth_SrvDiskPluginBase {
public:
    ~Auth_SrvDiskContent() override;

    std::string GetType() const override { return "disk_content"; }
    [[nodiscard]] bool ListFiles(FileHashes& files) override;
    void Verify(VerifyCompletion completion) override;
    [[nodiscard]] bool CheckDataCompatibility(const std::string& dataFolderPath) override;
    // The content manifest of the item's id.
    std::string GetManifestPath() override;

protected:
    explicit Auth_SrvDiskContent(std::string pluginID);
};
