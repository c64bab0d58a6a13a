#pragma once
// Thread homes, checked. A class with one home context says so where it acts:
//
//     void ZovSrv_Object::AddChild(...) { ZOV_DCHECK_ON_CONTEXT(0); ... }
//
// When the calling thread does not run that context (context 0: the main
// thread), a failed assertion is reported with the caller's function, file and
// line, and the call goes on, as every assertion does.

#include "foundation/ZovAssert.h"

#include <cstdint>

namespace ZovDispatchCheck {

// True when the calling thread runs dispatch context `id`: for 0 the main
// thread, for another id one of the threads of that context.
bool IsOnContext(uint32_t id);
// The condition a failed check reports.
const char* ConditionText(uint32_t id);
// The condition the older main-thread checks report (the registry of
// software operations, the catalogue passes, the tree client's writes),
// worded as their logs have always read it.
inline constexpr const char* kMainThreadWithDispatchText =
    "ZovDispatch::Instance() && ZovDispatch::Instance()->IsMainThread()";

} // namespace ZovDispatchCheck

#define ZOV_DCHECK_ON_CONTEXT(id)                                                                  \
    do {                                                                                           \
        if (!::ZovDispatchCheck::IsOnContext(id)) {                                                \
            ::Zov::ReportAssert(::ZovDispatchCheck::ConditionText(id), __func__,                   \
                                ::Zov::FileNameOf(__FILE__), __LINE__);                            \
            ::Zov::BreakIfDebuggerAttached();                                                      \
        }                                                                                          \
    } while (0)
