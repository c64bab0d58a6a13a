#include "foundation/ZovErrorContext.h"

#include "foundation/json/ZovJsonDocument.h"

#include <utility>

namespace {

// The calling thread's stack, made on its first push and kept (with the
// memory of its entries) until the thread ends; the thread counts as outside
// any context while the stack is empty. A push after the thread's end of
// life makes a new one.
struct StateHolder {
    ZovErrorContext::ThreadState* mState = nullptr;
    ~StateHolder()
    {
        delete mState;
        mState = nullptr;
    }
};
thread_local StateHolder tHolder;

} // namespace

ZovErrorContext::ZovErrorContext(std::string description)
{
    Push(std::move(description), nullptr);
}

ZovErrorContext::ZovErrorContext(std::string description, const ZovJsonValue& details)
{
    std::shared_ptr<ZovJsonDocument> copy;
    if (!details.IsNull()) {
        copy = std::make_shared<ZovJsonDocument>();
        copy->CopyFrom(details, copy->GetAllocator());
    }
    Push(std::move(description), std::move(copy));
}

ZovErrorContext::~ZovErrorContext()
{
    ThreadState* state = tHolder.mState;
    if (!state || state->mEntries.empty())
        return;
    state->mEntries.pop_back();
    if (state->mEntries.empty())
        state->mReporting = false;
}

void ZovErrorContext::Push(std::string description, std::shared_ptr<ZovJsonDocument> details)
{
    if (!tHolder.mState)
        tHolder.mState = new ThreadState;
    tHolder.mState->mEntries.push_back(Entry{std::move(description), std::move(details)});
}

ZovErrorContext::ThreadState* ZovErrorContext::Current()
{
    ThreadState* state = tHolder.mState;
    return state && !state->mEntries.empty() ? state : nullptr;
}
