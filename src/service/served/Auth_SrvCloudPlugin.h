#pragma once
// Auth_SrvCloudPlugin: the served object ("cloud_plugin") of one plug-in of
// the cloud catalogue, a child of a cloud folder. Adds to the cloud base the
// content owner, the bundle size, the description, the catalogue's plug-in
// data and the data version hashes of the current and earlier versions.

#include "service/served/Auth_SrvCloudPluginBase.h"

#include <cstdint>
#include <string>
#include <string_view>

class Auth_SrvCloudPlugin : public Auth_SrvCloudPluginBase {
public:
    ~Auth_SrvCloudPlugin() override;

    std::string GetType() const override { return "cloud_plugin"; }
    [[nodiscard]] bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                        ZovJsonAllocator& allocator) override;
    void GetPropertyNames(std::vector<std::string>& names) override;
    [[nodiscard]] bool IsPropertyReadOnly(const std::string& name) override;
    // Bundle size plus data folder size.
    [[nodiscard]] uint64_t GetDownloadSize() const override;

    const std::string& GetContentOwner() const { return mContentOwner; }
    void SetContentOwner(std::string_view owner);
    uint64_t GetBundleSize() const { return mBundleSize; }
    void SetBundleSize(uint64_t size);
    const std::string& GetDescription() const { return mDescription; }
    void SetDescription(std::string_view description);
    const ZovJsonDocument& GetPluginData() const { return mPluginData; }
    // Deep-copied in when it differs from the stored document.
    void SetPluginData(const ZovJsonValue& data);
    // Stored only.
    void SetDataVersionHash(std::string_view hash) { Keep(mDataVersionHash, hash); }
    // The hash of that version: the current one for an empty text or the
    // current version, else the first previous version of that text, else "".
    std::string GetDataVersionHash(const std::string& version) const;

protected:
    explicit Auth_SrvCloudPlugin(std::string pluginID);

private:
    // Its own properties, then its bases', by the hash of the name.
    [[nodiscard]] PropertyAnswer GetCloudPluginProperty(uint32_t nameHash, ZovJsonValue& out,
                                                        ZovJsonAllocator& allocator);

    std::string mContentOwner;
    uint64_t mBundleSize = 0;
    std::string mDataVersionHash;
    std::string mDescription;
    ZovJsonDocument mPluginData;
};
