#pragma once
// A temporary home for one test: HOME, the XDG folders and the system prefix
// of the all-users folders (ZOV_SYSTEM_PREFIX, "system") point into a fresh
// directory that is removed afterwards, so no test touches a real home.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zovtest {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& Path() const { return mRoot; }

private:
    std::filesystem::path mRoot;
    std::map<std::string, std::optional<std::string>> mSaved;
};

// A fresh empty directory, removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return mRoot; }

private:
    std::filesystem::path mRoot;
};

} // namespace zovtest
