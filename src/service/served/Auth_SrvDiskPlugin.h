#pragma once
// Auth_SrvDiskPlugin: the served object ("disk_plugin") of one installed
// plug-in, at /auth/plugins/disk/<id>. Adds to the installed base where the
// plug-in lies (the maker's plug-ins folder, the development folder,
// embedded in an application), its content owner, collection master and
// bundle size, the algorithm bundle its data must fit, and its formats:
// the installed ones ("sdk_formats") and those the user enabled that it
// lacks ("missing_sdk_formats"). Main context only.

#include "foundation/ZovEnumNames.h"
#include "service/served/Auth_SrvDiskPluginBase.h"

#include <cstdint>
#include <string>
#include <vector>

class Auth_SrvDiskPlugin : public Auth_SrvDiskPluginBase {
public:
    using Formats = std::vector<Zov::ESDKType>;

    ~Auth_SrvDiskPlugin() override;

    std::string GetType() const override { return "disk_plugin"; }
    [[nodiscard]] bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                        ZovJsonAllocator& allocator) override;
    void GetPropertyNames(std::vector<std::string>& names) override;
    [[nodiscard]] bool IsPropertyReadOnly(const std::string& name) override;

    // A new path also decides the development-install and maker's-folder
    // flags.
    void LoadFromPath(const std::string& path) override;
    // Passed at once when verification is turned off or the plug-in has no
    // data; else the digest check of its data folder.
    void Verify(VerifyCompletion completion) override;
    // The data folder's "manifest.json" carries the algorithm's version hash.
    [[nodiscard]] bool CheckDataCompatibility(const std::string& dataFolderPath) override;
    // The data folder's "manifest.json"; empty without a data folder path.
    std::string GetManifestPath() override;
    // Also publishes "sdk_formats" and "missing_sdk_formats".
    void SetPluginType(const std::string& pluginType) override;

    [[nodiscard]] bool IsEmbeddedPlugin() const { return mEmbedded; }
    void SetEmbeddedPlugin(bool embedded);
    [[nodiscard]] bool IsInKelto3Folder() const { return mInKelto3Folder; }
    [[nodiscard]] bool IsDevInstall() const { return mDevInstall; }
    const std::string& GetContentOwner() const { return mContentOwner; }
    void SetContentOwner(const std::string& owner);
    uint64_t GetBundleSize() const { return mBundleSize; }
    void SetBundleSize(uint64_t size);
    const std::string& GetAlgoVersionHash() const { return mAlgoVersionHash; }
    // Stored only.
    void SetAlgoVersionHash(const std::string& hash) { mAlgoVersionHash = hash; }
    const std::string& GetAlgoPath() const { return mAlgoPath; }
    // Stored only.
    void SetAlgoPath(const std::string& path);
    const std::vector<std::string>& GetAlgoArchitectures() const { return mArchitectures; }
    // Stored only; a list without this machine's architecture is logged.
    void SetAlgoArchitectures(const std::vector<std::string>& architectures);
    // The architectures of the algorithm bundle's executable.
    void UpdateAlgoArchitectures();
    const Formats& GetSdkFormats() const { return mSdkFormats; }
    void SetSdkFormats(const Formats& formats);
    [[nodiscard]] bool IsSdkFormatsSupported() const { return mSdkFormatsSupported; }
    void SetSdkFormatsSupported(bool supported);
    const Formats& GetOfferedSdkFormats() const { return mOfferedSdkFormats; }
    void SetOfferedSdkFormats(const Formats& formats);
    // Formats count: not a development install, supported, and a type that
    // carries formats.
    [[nodiscard]] bool HasSdkFormats() const;
    Formats GetMissingSdkFormats() const;

protected:
    explicit Auth_SrvDiskPlugin(std::string pluginID);

private:
    // Its own properties, then its bases', by the hash of the name.
    [[nodiscard]] PropertyAnswer GetDiskPluginProperty(uint32_t nameHash, ZovJsonValue& out,
                                                       ZovJsonAllocator& allocator);

    [[nodiscard]] bool IsFormatType() const;
    void PublishFormats(bool installedToo);

    bool mInKelto3Folder = true;
    bool mEmbedded = false;
    bool mDevInstall = false;
    bool mSdkFormatsSupported = true;
    std::string mContentOwner;
    std::string mAlgoVersionHash;
    std::string mAlgoPath;
    std::vector<std::string> mArchitectures;
    uint64_t mBundleSize = 0;
    Formats mSdkFormats;
    Formats mOfferedSdkFormats;
};
