#include "foundation/ZovErrorContext.h"

#include "foundation/json/ZovJsonDocument.h"

namespace {

// Created on the first push, deleted when the stack becomes empty.
thread_local ZovErrorContext::ThreadState* tState = nullptr;

} // namespace

ZovErrorContext::ZovErrorContext(const std::string& description) { Push(description, nullptr); }

ZovErrorContext::ZovErrorContext(const std::string& description, const ZovJsonValue& details)
{
    std::shared_ptr<ZovJsonDocument> copy;
    if (!details.IsNull()) {
        copy = std::make_shared<ZovJsonDocument>();
        copy->CopyFrom(details, copy->GetAllocator());
    }
    Push(description, std::move(copy));
}

ZovErrorContext::~ZovErrorContext()
{
    if (!tState)
        return;
    if (!tState->mEntries.empty())
        tState->mEntries.pop_back();
    if (tState->mEntries.empty()) {
        delete tState;
        tState = nullptr;
    }
}

void ZovErrorContext::Push(const std::string& description,
                           std::shared_ptr<ZovJsonDocument> details)
{
    if (!tState)
        tState = new ThreadState;
    tState->mEntries.push_back(Entry{description, std::move(details)});
}

ZovErrorContext::ThreadState* ZovErrorContext::Current() { return tState; }
