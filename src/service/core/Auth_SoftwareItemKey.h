#pragma once
// The key of one software item for the service's operation registry, which
// lets at most one operation run on an item at a time, and the kinds of
// operation it records.

#include <cstdint>
#include <string>
#include <tuple>

enum class Auth_SoftwareItemType : int32_t {
    Plugin = 0,
    App = 1,
};

enum class Auth_SoftwareOpKind : int32_t {
    // An application install from its request to the hand-off to the queue.
    InstallArming = 0,
};

struct Auth_SoftwareItemKey {
    Auth_SoftwareItemType mType = Auth_SoftwareItemType::Plugin;
    // The plug-in id, or the name an application's served object gives.
    std::string mID;

    // Ordered by type, then by id byte-wise.
    friend bool operator<(const Auth_SoftwareItemKey& a, const Auth_SoftwareItemKey& b)
    {
        return std::tie(a.mType, a.mID) < std::tie(b.mType, b.mID);
    }
    friend bool operator==(const Auth_SoftwareItemKey& a, const Auth_SoftwareItemKey& b) = default;
};

// "Plugin" and "App"; the empty text for any other value.
const char* SoftwareItemTypeName(Auth_SoftwareItemType type);
// "install_arming"; "unknown" for a value without a name.
const char* SoftwareOpKindName(Auth_SoftwareOpKind kind);
