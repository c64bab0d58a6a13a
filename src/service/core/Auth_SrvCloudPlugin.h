#pragma once
// Stand-in of the served cloud plug-in: what the peer clients read of it,
// its content owner and its dependencies. The served object replaces it.

#include <set>
#include <string>

class Auth_SrvCloudPlugin {
public:
    virtual ~Auth_SrvCloudPlugin() = default;
    const std::string& GetContentOwner() const { return mContentOwner; }
    const std::set<std::string>& GetDependencies() const { return mDependencies; }

    void SetContentOwner(const std::string& owner) { mContentOwner = owner; }
    void SetDependencies(std::set<std::string> ids) { mDependencies = std::move(ids); }

private:
    std::string mContentOwner;
    std::set<std::string> mDependencies;
};
