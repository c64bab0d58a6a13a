#pragma once
// The object a kit callback is for. The kit's callbacks name only their
// handle (a browse, a ConMon or CMM client, a device); the object that sets
// the callbacks on a handle sets itself as the handle's context in its kit
// (which fires a handle's callbacks only while it has one) and records itself
// here for that handle, and takes itself out of both before it lets the
// handle go. A callback finds its object here, so it needs no kit to read the
// handle's context back. Safe on any thread.

#include <mutex>
#include <unordered_map>

template <class Handle, class Target> class Dante_CallbackTargets {
public:
    // The target of the handle's callbacks from now on; null: none.
    static void Set(const Handle* handle, Target* target)
    {
        if (!handle)
            return;
        Table& table = TheTable();
        const std::lock_guard lock(table.mutex);
        if (target)
            table.targets[handle] = target;
        else
            table.targets.erase(handle);
    }

    // The target set for the handle, or null.
    static Target* Find(const Handle* handle)
    {
        Table& table = TheTable();
        const std::lock_guard lock(table.mutex);
        const auto it = table.targets.find(handle);
        return it == table.targets.end() ? nullptr : it->second;
    }

private:
    struct Table {
        std::mutex mutex;
        std::unordered_map<const Handle*, Target*> targets;
    };

    static Table& TheTable()
    {
        static Table* table = new Table; // outlives the kit's last callback
        return *table;
    }
};
