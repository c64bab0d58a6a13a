/*
 * Moves and swaps documents and runs the stack on which values are built. A build starts with
 * BeginBuild, lets the builder events push values through GrowStack when room runs out, and ends
 * with EndBuild, which puts the finished value into the root. Arrays and objects keep their
 * contents in the pool, so the pool has to travel with the root.
 */
#include "foundation/json/ZovJsonDocument.h"

#include <cstdlib>
#include <new>

namespace ZovJson {

Document::Document(Type type) : Document(type, nullptr) {}

Document::Document(MemoryPoolAllocator* allocator, size_t stackCapacity)
    : Document(kNullType, allocator, stackCapacity)
{
}

Document::Document(Type type, MemoryPoolAllocator* allocator, size_t stackCapacity)
    : Value(type), mAllocator(allocator ? allocator : &mOwnAllocator),
      mInitialStackCapacity(stackCapacity)
{
}

// A pointer to rhs's own pool becomes one to ours, while an outside allocator stays shared. The
// build stack stays with rhs, which frees it.
Document::Document(Document&& rhs) noexcept
    : Value(std::move(static_cast<Value&>(rhs))), mOwnAllocator(std::move(rhs.mOwnAllocator)),
      mAllocator(rhs.mAllocator == &rhs.mOwnAllocator ? &mOwnAllocator : rhs.mAllocator),
      mAllocatorOwner(std::move(rhs.mAllocatorOwner)),
      mInitialStackCapacity(rhs.mInitialStackCapacity), mParseError(rhs.mParseError),
      mErrorOffset(rhs.mErrorOffset)
{
    rhs.mAllocator = &rhs.mOwnAllocator;
}

Document& Document::operator=(Document&& rhs) noexcept
{
    if (this != &rhs) {
        // The old contents end up in the temporary and go with it.
        Document moved(std::move(rhs));
        Swap(moved);
    }
    return *this;
}

Document::~Document()
{
    std::free(mStackBegin);
}

Document& Document::Swap(Document& rhs) noexcept
{
    Value::Swap(rhs);
    // Both tests must come before either pointer changes.
    const bool ownHere = mAllocator == &mOwnAllocator;
    const bool ownThere = rhs.mAllocator == &rhs.mOwnAllocator;
    std::swap(mOwnAllocator, rhs.mOwnAllocator);
    MemoryPoolAllocator* here = mAllocator;
    mAllocator = ownThere ? &mOwnAllocator : rhs.mAllocator;
    rhs.mAllocator = ownHere ? &rhs.mOwnAllocator : here;
    std::swap(mAllocatorOwner, rhs.mAllocatorOwner);
    std::swap(mStackBegin, rhs.mStackBegin);
    std::swap(mStackTop, rhs.mStackTop);
    std::swap(mStackEnd, rhs.mStackEnd);
    std::swap(mInitialStackCapacity, rhs.mInitialStackCapacity);
    std::swap(mDepth, rhs.mDepth);
    std::swap(mParseError, rhs.mParseError);
    std::swap(mErrorOffset, rhs.mErrorOffset);
    return *this;
}

void Document::GrowStack()
{
    const size_t bytes = GetStackCapacity();
    // Grows by half: 1024 bytes become 1536, then 2304, before rounding down to whole values.
    size_t newBytes = bytes ? bytes + (bytes + 1) / 2 : mInitialStackCapacity;
    // Guarantees room for one more value, even with an initial capacity of 0.
    if (newBytes < bytes + sizeof(Value))
        newBytes = bytes + sizeof(Value);
    newBytes = newBytes / sizeof(Value) * sizeof(Value);
    // Taken before realloc, which may move the block mStackTop points into.
    const size_t count = StackCount();
    // Values are plain bytes (no destructors, no self pointers): a realloc moves them.
    void* grown = std::realloc(static_cast<void*>(mStackBegin), newBytes);
    if (!grown)
        throw std::bad_alloc();
    mStackBegin = static_cast<Value*>(grown);
    mStackTop = mStackBegin + count;
    mStackEnd = mStackBegin + newBytes / sizeof(Value);
}

void Document::BeginBuild()
{
    mStackTop = mStackBegin;
    mDepth = 0;
}

void Document::EndBuild(bool success)
{
    if (success)
        Value::operator=(*(mStackTop - 1));
    std::free(mStackBegin);
    mStackBegin = mStackTop = mStackEnd = nullptr;
    mDepth = 0;
}

} // namespace ZovJson
