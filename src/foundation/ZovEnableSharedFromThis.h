#pragma once
// Self references for objects that post work to themselves. Posted work and
// completions capture the weak reference and, when they run, do nothing if the
// object has gone in the meantime.

#include <memory>
#include <utility>

template <class T> class ZovEnableSharedFromThis : public std::enable_shared_from_this<T> {
public:
    // A shared reference to this object (as U, a class derived from T, when
    // asked); empty when no shared pointer owns the object.
    template <class U = T> std::shared_ptr<U> SharedFromThis()
    {
        return std::static_pointer_cast<U>(this->weak_from_this().lock());
    }

    template <class U = T> std::weak_ptr<U> WeakFromThis()
    {
        return std::static_pointer_cast<U>(this->weak_from_this().lock());
    }

    // Wraps f(self, args...) so that it runs only while the object lives.
    template <class U = T, class F> auto WeakCallback(F&& f)
    {
        return [weak = WeakFromThis<U>(), f = std::forward<F>(f)](auto&&... args) {
            if (std::shared_ptr<U> self = weak.lock())
                f(self, std::forward<decltype(args)>(args)...);
        };
    }

protected:
    ZovEnableSharedFromThis() = default;
    ZovEnableSharedFromThis(const ZovEnableSharedFromThis&) = default;
    ZovEnableSharedFromThis& operator=(const ZovEnableSharedFromThis&) = default;
    ~ZovEnableSharedFromThis() = default;
};
