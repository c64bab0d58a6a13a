/*
 * Tells whether the calling thread runs a given dispatch context and supplies the matching
 * condition text for a failed check.
 */
#include "runtime/dispatch/ZovDispatchCheck.h"

#include "runtime/dispatch/ZovDispatch.h"

namespace ZovDispatchCheck {

bool IsOnContext(uint32_t id)
{
    if (id == 0)
        return ZovDispatch::IsMainThread();
    const std::shared_ptr<ZovDispatch> dispatch = ZovDispatch::Instance();
    uint32_t current = ZovDispatch::kInvalidContextID;
    // Without a dispatcher, or on a thread of no context, the answer is false.
    return dispatch && dispatch->GetCurrentContextID(current) && current == id;
}

const char* ConditionText(uint32_t id)
{
    return id == 0 ? "ZovDispatch::Instance()->IsMainThread()"
                   : "ZovDispatch::Instance()->GetCurrentContextID() == id";
}

} // namespace ZovDispatchCheck
