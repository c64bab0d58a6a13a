#pragma once
// The completion of the tree's asynchronous operations (property sets,
// states, commands): an error key (null for success; keys are static texts)
// and a shared result document.

#include "foundation/ZovFunction.h"
#include "foundation/json/ZovJsonDocument.h"

using ZovSrv_Completion = ZovFunction<void(const char*, ZovJsonDocumentPtr)>;

// A call-once completion around fn.
template <class F> ZovSrv_Completion ZovSrv_MakeCompletion(F&& fn)
{
    return ZovSrv_Completion(ZovSrv_Completion::eCallOnce, std::forward<F>(fn));
}
