#include "service/core/Auth_SoftwareOpToken.h"

#include "runtime/dispatch/ZovDispatch.h"
#include "service/core/Auth_Service.h"

#include <utility>

Auth_SoftwareOpToken::Auth_SoftwareOpToken(const Auth_SoftwareItemKey& key,
                                           Auth_SoftwareOpKind kind)
{
    if (const std::shared_ptr<Auth_Service> service = Auth_Service::Instance())
        if (service->BeginSoftwareOperation(key, kind))
            mKey = key;
}

Auth_SoftwareOpToken::~Auth_SoftwareOpToken()
{
    Release();
}

Auth_SoftwareOpToken::Auth_SoftwareOpToken(Auth_SoftwareOpToken&& other) noexcept
    : mKey(std::exchange(other.mKey, std::nullopt))
{
}

Auth_SoftwareOpToken& Auth_SoftwareOpToken::operator=(Auth_SoftwareOpToken&& other) noexcept
{
    if (this != &other) {
        Release();
        mKey = std::exchange(other.mKey, std::nullopt);
    }
    return *this;
}

void Auth_SoftwareOpToken::Release()
{
    if (!mKey)
        return;
    Auth_SoftwareItemKey key = std::move(*mKey);
    mKey.reset();
    ZovDispatch::DispatchOnMain(
        [key = std::move(key)] {
            if (const std::shared_ptr<Auth_Service> service = Auth_Service::Instance())
                service->EndSoftwareOperation(key);
        },
        false);
}
