#pragma once
// Completion callback of asynchronous operations. Copies share one "called"
// flag, so a call-once completion runs at most once over all its copies. A
// completion whose last copy goes away uncalled is still called, once, with
// its default arguments, and the loss is reported as an assertion (silently
// under unit tests): a caller waiting for an answer always gets one.
//
//     ZovFunction<void(const char*, ZovJsonDocPtr)> done(ZovFunction<...>::eCallOnce, fn);
//
// Copies of one completion are called on one thread at a time, but a copy may
// go away on another (a transfer's thread dropping its capture after the
// answer ran on the main context): the called flag is atomic.

#include "foundation/ZovAssert.h"
#include "foundation/ZovProcessMode.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

template <class Sig> class ZovFunction;

template <class... Args> class ZovFunction<void(Args...)> {
public:
    enum EFlags : uint8_t {
        eCallOnce = 1,            // a call after the first does nothing
        eDefaultIgnoresCalled = 2, // the default call runs even after a call
        eAlwaysDefaultCall = 4,    // every copy makes the default call when destroyed
    };

    using Callable = std::function<void(Args...)>;
    using Defaults = std::tuple<std::decay_t<Args>...>;

    ZovFunction() : mCalled(std::make_shared<std::atomic<bool>>(false)) {}

    // Mode 1 is call-once, the only mode in use; mode 4 also sets bit 1.
    template <class F>
    ZovFunction(uint8_t mode, F&& callable)
        : mCallable(std::forward<F>(callable)), mCalled(std::make_shared<std::atomic<bool>>(false)),
          mFlags(mode == eAlwaysDefaultCall ? uint8_t(eAlwaysDefaultCall | eDefaultIgnoresCalled)
                                            : mode)
    {
    }

    ZovFunction(const ZovFunction& other)
        : mCallable(other.mCallable), mDefaults(other.mDefaults), mCalled(other.mCalled),
          mFlags(other.mFlags)
    {
    }

    // A moved-from completion is empty and goes away silently.
    ZovFunction(ZovFunction&& other) noexcept
        : mCallable(std::move(other.mCallable)), mDefaults(std::move(other.mDefaults)),
          mCalled(std::move(other.mCalled)), mFlags(other.mFlags)
    {
        other.mCallable = nullptr;
    }

    // The completion that was held before is released as if destroyed.
    ZovFunction& operator=(const ZovFunction& other)
    {
        ZovFunction copy(other);
        Swap(copy);
        return *this;
    }

    ZovFunction& operator=(ZovFunction&& other) noexcept
    {
        ZovFunction moved(std::move(other));
        Swap(moved);
        return *this;
    }

    ~ZovFunction()
    {
        if (!mCallable)
            return;
        const bool lastUncalled = mCalled && !*mCalled && mCalled.use_count() == 1;
        if (lastUncalled || (mFlags & eAlwaysDefaultCall)) {
            if (!Zov::RunningUnderUnitTest())
                ZOV_ASSERT(false);
            DefaultCall(true);
        }
    }

    void operator()(Args... args) const
    {
        const bool before = mCalled->exchange(true);
        if ((mFlags & eCallOnce) && before)
            return;
        if (mCallable)
            mCallable(std::forward<Args>(args)...);
    }

    // The arguments of the call made for a completion dropped uncalled.
    template <class... A> void SetDefaultArguments(A&&... args)
    {
        mDefaults = Defaults(std::forward<A>(args)...);
    }

    const Defaults& GetDefaultArguments() const { return mDefaults; }

    [[nodiscard]] bool WasCalled() const { return *mCalled; }
    explicit operator bool() const { return static_cast<bool>(mCallable); }

private:
    void Swap(ZovFunction& other) noexcept
    {
        std::swap(mCallable, other.mCallable);
        std::swap(mDefaults, other.mDefaults);
        std::swap(mCalled, other.mCalled);
        std::swap(mFlags, other.mFlags);
    }

    void DefaultCall(bool forced)
    {
        if (!forced && *mCalled && !(mFlags & eDefaultIgnoresCalled))
            return;
        if (mCallable)
            std::apply(mCallable, mDefaults);
    }

    Callable mCallable;
    Defaults mDefaults;
    std::shared_ptr<std::atomic<bool>> mCalled;
    uint8_t mFlags = eCallOnce;
};
