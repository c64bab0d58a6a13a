#pragma once
// A process-wide instance per class with a use count. Several owners may
// create the same singleton; the first creation makes the instance and the
// last deletion shuts it down. Creation and deletion run on any thread: they
// take the class's own lock, so an owner gets the instance only once it is
// initialised, and a creation that meets the last deletion waits until the
// old instance is shut down, then makes a new one. Instance never waits for
// them (an instance shutting down may ask for itself, also from the threads
// its shutdown joins).
//
//     class Service : public ZovSingleton<Service> {
//     public:
//         void Initialize();
//         void Shutdown();
//     };

#include "foundation/ZovAssert.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

template <class T> class ZovSingleton {
public:
    // Counts one more owner; the first call creates the instance and calls its
    // Initialize.
    // The arguments are those of T's constructor; a later call keeps the
    // first instance and ignores them.
    template <class... Args> static std::shared_ptr<T> CreateInstance(Args&&... args)
    {
        std::lock_guard lock(sCountMutex);
        if (sUseCount++ == 0) {
            StoreInstance(std::shared_ptr<T>(new T(std::forward<Args>(args)...)));
            Instance()->Initialize();
        }
        return Instance();
    }

    // Counts one more owner of the instance there is; null, and nothing
    // counted, when there is none.
    static std::shared_ptr<T> ShareInstance()
    {
        std::lock_guard lock(sCountMutex);
        if (sUseCount == 0)
            return nullptr;
        ++sUseCount;
        return Instance();
    }

    // Counts one more owner; the first call makes the given object the
    // instance. A later call keeps the first instance and reports it.
    static void SetInstance(const std::shared_ptr<T>& instance)
    {
        std::lock_guard lock(sCountMutex);
        if (sUseCount++ == 0) {
            StoreInstance(instance);
            if (instance)
                instance->Initialize();
            return;
        }
        ZOV_ASSERT(false);
    }

    // The current instance, empty when there is none. Callers keep the copy
    // for as long as they use the object.
    static std::shared_ptr<T> Instance()
    {
        std::lock_guard lock(sInstanceMutex);
        return sInstance;
    }

    // Counts one owner less; the last one shuts the instance down and releases
    // it (the object goes when the last other reference goes).
    static void DeleteInstance()
    {
        std::lock_guard lock(sCountMutex);
        if (sUseCount == 0) {
            ZOV_ASSERT(false);
            return;
        }
        if (--sUseCount != 0)
            return;
        const std::shared_ptr<T> instance = Instance();
        if (!instance) {
            ::Zov::ReportAssert("sInstance != nullptr", __func__, ::Zov::FileNameOf(__FILE__),
                                __LINE__);
            return;
        }
        instance->Shutdown();
        StoreInstance(nullptr);
    }

protected:
    ZovSingleton() = default;
    ~ZovSingleton() = default;

    // Replaces the instance without counting an owner.
    static void StoreInstance(std::shared_ptr<T> instance)
    {
        std::shared_ptr<T> old;
        std::lock_guard lock(sInstanceMutex);
        old.swap(sInstance);
        sInstance = std::move(instance);
        // The old instance goes once the lock is released (declared first).
    }

    static inline std::shared_ptr<T> sInstance;
    static inline int32_t sUseCount = 0;

private:
    // Held across the count, Initialize and Shutdown; recursive, as an
    // instance's Initialize or Shutdown may create or delete another owner of
    // the same class.
    static inline std::recursive_mutex sCountMutex;
    // Held only while the pointer is copied or replaced.
    static inline std::mutex sInstanceMutex;
};
