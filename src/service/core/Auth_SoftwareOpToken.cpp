/*
 * Registers an operation when built and posts its end to the main context, with mKey serving as
 * the ownership mark that moves hand over and Release clears.
 */
#include "service/core/Auth_SoftwareOpToken.h"

#include "runtime/dispatch/ZovDispatch.h"

#include <utility>

Auth_SoftwareOpToken::Auth_SoftwareOpToken(std::weak_ptr<Auth_SoftwareOperations> registry,
                                           const Auth_SoftwareItemKey& key,
                                           Auth_SoftwareOpKind kind)
    : mRegistry(std::move(registry))
{
    if (const std::shared_ptr<Auth_SoftwareOperations> operations = mRegistry.lock())
        if (operations->BeginSoftwareOperation(key, kind))
            mKey = key;
}

Auth_SoftwareOpToken::~Auth_SoftwareOpToken()
{
    Release();
}

// A moved-from optional still holds a value, so the exchange empties the source; otherwise both
// tokens would end the operation.
Auth_SoftwareOpToken::Auth_SoftwareOpToken(Auth_SoftwareOpToken&& other) noexcept
    : mRegistry(std::move(other.mRegistry)), mKey(std::exchange(other.mKey, std::nullopt))
{
}

Auth_SoftwareOpToken& Auth_SoftwareOpToken::operator=(Auth_SoftwareOpToken&& other) noexcept
{
    if (this != &other) {
        Release();
        mRegistry = std::move(other.mRegistry);
        mKey = std::exchange(other.mKey, std::nullopt);
    }
    return *this;
}

void Auth_SoftwareOpToken::Release()
{
    if (!mKey)
        return;
    // The key leaves the token before the post, so a second Release does nothing and the posted
    // call needs nothing from the token.
    Auth_SoftwareItemKey key = std::move(*mKey);
    mKey.reset();
    ZovDispatch::DispatchOnMain(
        [registry = mRegistry, key = std::move(key)] {
            if (const std::shared_ptr<Auth_SoftwareOperations> operations = registry.lock())
                operations->EndSoftwareOperation(key);
        },
        false);
}
