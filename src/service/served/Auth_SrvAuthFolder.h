#pragma once
// Auth_SrvAuthFolder: the folder /auth under the root, which holds the
// service's commands and sub-folders. Of its own it publishes "version"
// ("1.0.0") and "product_analytics", the machine's product-analytics choice
// as the settings store holds it (true while unset), and republishes the
// latter when the store reports a change of it. Both are read-only. The store
// is the one its source names at each use (none: no value, no listening).

#include "service/core/Auth_Settings.h"
#include "tree/ZovSrv_Folder.h"

#include <memory>
#include <string>

class Auth_SrvAuthFolder : public ZovSrv_Folder, public Auth_SettingsListener {
public:
    Auth_SrvAuthFolder(std::string name, Auth_SettingsSource settings);

    bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                          ZovJsonAllocator& allocator) override;
    void GetPropertyNames(std::vector<std::string>& names) override;
    bool IsPropertyReadOnly(const std::string& name) override;
    // Register with the settings store when it exists, and leave the store
    // it registered with.
    void Initialize() override;
    void Shutdown() override;

    void SettingsChanged(uint32_t what, Auth_Settings& settings) override;

private:
    Auth_SettingsSource mSettings;
    std::weak_ptr<Auth_Settings> mListened;
    std::string mVersion;
};
