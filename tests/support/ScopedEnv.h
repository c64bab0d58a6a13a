#pragma once
// Sets (or unsets) one environment variable for the life of the object and
// puts the old value back afterwards.

#include <cstdlib>
#include <optional>
#include <string>

namespace zovtest {

class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : mName(name)
    {
        if (const char* old = std::getenv(name))
            mOld = old;
        Set(value);
    }
    ~ScopedEnv() { Set(mOld); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void Set(const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(mName.c_str(), value->c_str(), 1);
        else
            ::unsetenv(mName.c_str());
    }

private:
    std::string mName;
    std::optional<std::string> mOld;
};

} // namespace zovtest
