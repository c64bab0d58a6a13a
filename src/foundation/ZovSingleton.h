#pragma once
// A process-wide instance per class with a use count. Several owners may
// create the same singleton; the first creation makes the instance and the
// last deletion shuts it down. Used on the main thread only: nothing here
// locks.
//
//     class Service : public ZovSingleton<Service> {
//     public:
//         void Initialize();
//         void Shutdown();
//     };

#include "foundation/ZovAssert.h"

#include <cstdint>
#include <memory>

template <class T> class ZovSingleton {
public:
    // Counts one more owner; the first call creates the instance and calls its
    // Initialize.
    static std::shared_ptr<T>& CreateInstance()
    {
        if (sUseCount++ == 0) {
            sInstance = std::shared_ptr<T>(new T());
            sInstance->Initialize();
        }
        return sInstance;
    }

    // Counts one more owner; the first call makes the given object the
    // instance. A later call keeps the first instance and reports it.
    static void SetInstance(const std::shared_ptr<T>& instance)
    {
        if (sUseCount++ == 0) {
            sInstance = instance;
            if (sInstance)
                sInstance->Initialize();
            return;
        }
        ZOV_ASSERT(false);
    }

    // The current instance, empty when there is none. Callers keep the copy
    // for as long as they use the object.
    static std::shared_ptr<T> Instance() { return sInstance; }

    // Counts one owner less; the last one shuts the instance down and releases
    // it (the object goes when the last other reference goes).
    static void DeleteInstance()
    {
        if (sUseCount == 0) {
            ZOV_ASSERT(false);
            return;
        }
        if (--sUseCount != 0)
            return;
        ZOV_ASSERT(sInstance != nullptr);
        if (!sInstance)
            return;
        sInstance->Shutdown();
        sInstance.reset();
    }

protected:
    ZovSingleton() = default;
    ~ZovSingleton() = default;

    static inline std::shared_ptr<T> sInstance;
    static inline int32_t sUseCount = 0;
};
