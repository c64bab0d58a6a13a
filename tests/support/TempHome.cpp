/*
 * Makes uniquely named directories and removes them with their owning objects. TempHome also
 * redirects environment variables: it saves the old values before overwriting them, and restores
 * them before deleting its tree. The environment belongs to the whole process, so overlapping
 * TempHome objects must end in reverse order.
 */
#include "support/TempHome.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace zovtest {
namespace {

std::filesystem::path MakeTempDirectory(const char* prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "XXXXXX";
    // mkdtemp replaces the six X characters in place, so pattern holds the real path afterwards.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed for " + pattern);
    return pattern;
}

const char* const kVariables[] = {
    "HOME",           "XDG_DATA_HOME",   "XDG_CONFIG_HOME",  "XDG_STATE_HOME",
    "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "ZOV_SYSTEM_PREFIX"};

} // namespace

TempHome::TempHome() : mRoot(MakeTempDirectory("zov-home-"))
{
    for (const char* name : kVariables) {
        const char* old = std::getenv(name);
        // An unset variable is saved as nullopt, distinct from an empty one, so the destructor
        // unsets it again.
        mSaved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv("HOME", mRoot.c_str(), 1);
    const std::pair<const char*, const char*> xdg[] = {
        {"XDG_DATA_HOME", ".local/share"},  {"XDG_CONFIG_HOME", ".config"},
        {"XDG_STATE_HOME", ".local/state"}, {"XDG_CACHE_HOME", ".cache"},
        {"XDG_RUNTIME_DIR", ".run"},        {"ZOV_SYSTEM_PREFIX", "system"}};
    for (const auto& [name, rel] : xdg) {
        std::filesystem::create_directories(mRoot / rel);
        ::setenv(name, (mRoot / rel).c_str(), 1);
    }
}

TempHome::~TempHome()
{
    for (const auto& [name, value] : mSaved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(mRoot, ec);
}

TempDir::TempDir() : mRoot(MakeTempDirectory("zov-tmp-")) {}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(mRoot, ec);
}

} // namespace zovtest
