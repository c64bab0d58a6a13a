#pragma once
// Auth_SoftwareOpToken: the scoped holder of one registered software
// operation. Made on the main context, it asks the registry it is handed
// (the service's, held weakly) to register the operation and owns the key
// only when the registry accepted it; an empty token means the operation was
// refused (or the registry had gone).
// It ends the operation exactly once: on Release, on destruction, or when
// another token is moved onto it. The end is delivered on the main context,
// so a token may be released from any thread. Movable, not copyable; share
// it through a shared pointer.

#include "service/core/Auth_SoftwareItemKey.h"
#include "service/core/Auth_SoftwareOperations.h"

#include <memory>
#include <optional>

class Auth_SoftwareOpToken {
public:
    Auth_SoftwareOpToken(std::weak_ptr<Auth_SoftwareOperations> registry,
                         const Auth_SoftwareItemKey& key, Auth_SoftwareOpKind kind);
    ~Auth_SoftwareOpToken();
    Auth_SoftwareOpToken(Auth_SoftwareOpToken&& other) noexcept;
    Auth_SoftwareOpToken& operator=(Auth_SoftwareOpToken&& other) noexcept;
    Auth_SoftwareOpToken(const Auth_SoftwareOpToken&) = delete;
    Auth_SoftwareOpToken& operator=(const Auth_SoftwareOpToken&) = delete;

    // True while the token owns a registered operation.
    [[nodiscard]] bool IsOwning() const { return mKey.has_value(); }
    explicit operator bool() const { return IsOwning(); }
    const std::optional<Auth_SoftwareItemKey>& GetKey() const { return mKey; }

    // Ends the owned operation (posted to the main context from elsewhere);
    // nothing when empty. The registry gone by then: nothing.
    void Release();

private:
    std::weak_ptr<Auth_SoftwareOperations> mRegistry;
    std::optional<Auth_SoftwareItemKey> mKey;
};
