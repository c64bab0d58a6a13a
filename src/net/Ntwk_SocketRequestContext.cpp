/*
 * Keeps the request in progress in statics that a stack-held Scope fills and clears; the socket is
 * held weakly, so one destroyed meanwhile reads as null.
 */
#include "net/Ntwk_SocketRequestContext.h"

#include "foundation/ZovAssert.h"
#include "runtime/dispatch/ZovDispatch.h"

namespace {

std::weak_ptr<Ntwk_Socket> sCurrent;
uint64_t sCounter = 0;
uint64_t sNumber = 0;

} // namespace

Ntwk_SocketRequestContext::Scope::Scope(const std::shared_ptr<Ntwk_Socket>& socket)
    : mPrevious(sCurrent)
{
    ZOV_ASSERT(ZovDispatch::IsMainThread());
    sCurrent = socket;
    // Counting up first makes the first request 1, which leaves 0 free to mean no request.
    sNumber = ++sCounter;
}

Ntwk_SocketRequestContext::Scope::~Scope()
{
    sCurrent = mPrevious;
    sNumber = 0;
}

std::shared_ptr<Ntwk_Socket> Ntwk_SocketRequestContext::GetCurrentConnection()
{
    return sCurrent.lock();
}

uint64_t Ntwk_SocketRequestContext::GetCurrentRequestNumber()
{
    return sNumber;
}
