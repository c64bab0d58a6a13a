#pragma once
// What the install benchmarks set up the same way: a temporary folder of
// their own, removed whole at the end and optionally made the system prefix
// (the install roots then lie below "<folder>/system"), and the process's
// dispatcher (with the helper tool's client when asked) that install work
// posts to, deleted before the folder goes.

#include "runtime/dispatch/ZovDispatch.h"
#include "service/core/HelperToolClient.h"

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace servicebench {

class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix, bool systemPrefix = false)
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            return;
        mPath = pattern;
        if (systemPrefix)
            ::setenv("ZOV_SYSTEM_PREFIX", (mPath / "system").c_str(), 1);
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        if (!mPath.empty())
            std::filesystem::remove_all(mPath, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Empty when the folder could not be made.
    const std::filesystem::path& Path() const { return mPath; }

private:
    std::filesystem::path mPath;
};

class InstallThreads {
public:
    explicit InstallThreads(bool helperTool) : mDispatch(ZovDispatch::CreateInstance())
    {
        if (helperTool)
            mHelper = HelperToolClient::CreateInstance();
    }
    ~InstallThreads()
    {
        mHelper.reset();
        if (HelperToolClient::Instance())
            HelperToolClient::DeleteInstance();
        mDispatch.reset();
        if (ZovDispatch::Instance())
            ZovDispatch::DeleteInstance();
    }
    InstallThreads(const InstallThreads&) = delete;
    InstallThreads& operator=(const InstallThreads&) = delete;

    const std::shared_ptr<HelperToolClient>& Helper() const { return mHelper; }

private:
    std::shared_ptr<ZovDispatch> mDispatch;
    std::shared_ptr<HelperToolClient> mHelper;
};

} // namespace servicebench
