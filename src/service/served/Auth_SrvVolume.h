#pragma once
// Auth_SrvVolume: one mounted volume in /auth/disk_volumes, named by its
// volume id. Its eleven properties are read-only; each setter stores a new
// value and notifies its property, and does nothing for an equal one.

#include "tree/ZovSrv_Object.h"

#include <cstdint>
#include <filesystem>
#include <string>

class Auth_SrvVolume : public ZovSrv_Object {
public:
    explicit Auth_SrvVolume(std::string id);

    std::string GetName() const override { return mUUID; }
    std::string GetType() const override;
    bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                          ZovJsonAllocator& allocator) override;
    void GetPropertyNames(std::vector<std::string>& names) override;
    bool IsPropertyReadOnly(const std::string& name) override;

    void SetName(const std::string& name);
    void SetIcon(const std::string& icon);
    // Compared as a path, element by element.
    void SetPath(const std::filesystem::path& path);
    void SetIsExternal(bool external);
    void SetIsSystem(bool system);
    void SetIsDefault(bool isDefault);
    void SetSize(int64_t size);
    void SetFreeSpace(int64_t freeSpace);
    void SetWritable(bool writable);
    void SetFilesystem(const std::string& filesystem);

    const std::filesystem::path& GetPath() const { return mPath; }
    [[nodiscard]] bool IsSystem() const { return mIsSystem; }
    [[nodiscard]] bool IsDefault() const { return mIsDefault; }

private:
    template <class T> void Set(T& member, const T& value, const char* property);

    std::string mName;
    std::string mIcon;
    std::filesystem::path mPath;
    std::string mUUID;
    bool mIsExternal = false;
    bool mIsSystem = false;
    bool mIsDefault = false;
    int64_t mSize = 0;
    int64_t mFreeSpace = 0;
    bool mWritable = true;
    std::string mFilesystem;
};
