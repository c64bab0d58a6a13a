#pragma once
// A scoped entry (description, details) on the calling thread's error-context
// stack. Error records raised on the thread carry the stack as "context", and
// while a thread is inside an error context only the first record raised on
// it is reported.
//
//     ZovErrorContext context("get(/a,b): x", request);

#include "foundation/json/ZovJsonDocument.h"

#include <memory>
#include <string>
#include <vector>

class ZovErrorContext
{
public:
    explicit ZovErrorContext(std::string description);
    // The details are deep-copied into a document of the entry's own (none
    // when the value is null).
    ZovErrorContext(std::string description, const ZovJsonValue& details);
    ~ZovErrorContext();

    ZovErrorContext(const ZovErrorContext&) = delete;
    ZovErrorContext& operator=(const ZovErrorContext&) = delete;

    struct Entry
    {
        std::string mDescription;
        std::shared_ptr<ZovJsonDocument> mDetails; // empty when none
    };

    // The calling thread's context, or null outside any error context.
    struct ThreadState
    {
        bool mReporting = false;
        std::vector<Entry> mEntries; // outermost first
    };
    static ThreadState* Current();

private:
    void Push(std::string description, std::shared_ptr<ZovJsonDocument> details);
};
