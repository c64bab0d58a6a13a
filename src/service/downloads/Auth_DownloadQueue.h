#pragma once
// Auth_DownloadQueue: the download manager's queue of items in their order
// and its slots: which plug-in items are active and which application item
// is current. It keeps the count of queued items by plug-in id (and of
// application items), so that a lookup of an id not queued and the slot
// planning do not walk the whole queue, and it plans which items take the
// free slots. It starts nothing itself: the manager runs what the plan
// names. Main context only.

#include "service/downloads/Auth_Downloadable.h"
#include "service/downloads/Auth_Plugin.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class Auth_DownloadQueue {
public:
    using Items = std::deque<Auth_DownloadablePtr>;
    using Position = Items::const_iterator;

    // pluginLeft is told the id of a plug-in once no item of it is left in
    // the queue (not when the queue is cleared).
    explicit Auth_DownloadQueue(std::function<void(const std::string& id)> pluginLeft);

    // ---- order
    [[nodiscard]] const Items& GetItems() const { return mItems; }
    void Push(const Auth_DownloadablePtr& item);
    // Erases the item at position; the position after it.
    Position Erase(Position position);
    // Erases that exact item when it is queued.
    void Remove(const Auth_DownloadablePtr& item);
    void Clear();
    // The first plug-in item of that id, from the front; null when none.
    [[nodiscard]] Auth_PluginPtr FindPlugin(const std::string& id) const;
    [[nodiscard]] bool HasApps() const { return mApps > 0; }
    // Whether the item, or the item of its parent, is paused.
    [[nodiscard]] bool IsPausedOrParentPaused(const Auth_PluginPtr& item) const;

    // ---- slots
    [[nodiscard]] bool IsActive(const Auth_PluginPtr& item) const;
    void Activate(const Auth_PluginPtr& item) { mActive.insert(item); }
    void Deactivate(const Auth_PluginPtr& item) { mActive.erase(item); }
    void ClearActive() { mActive.clear(); }
    [[nodiscard]] const std::set<Auth_PluginPtr>& GetActive() const { return mActive; }
    // The active items in queue order.
    [[nodiscard]] std::vector<Auth_PluginPtr> GetActiveInOrder() const;
    [[nodiscard]] const Auth_DownloadablePtr& GetCurrentApp() const { return mCurrentApp; }
    void SetCurrentApp(Auth_DownloadablePtr app) { mCurrentApp = std::move(app); }
    // The current application item, which is then none.
    Auth_DownloadablePtr TakeCurrentApp();

    // What takes the free slots of slots in all: the plug-in items from the
    // front that wait for their start (or for their install steps), up to
    // the first application item; that application when nothing is active
    // or chosen, or the first one that starts alongside; only while no
    // application is current.
    struct SlotPlan {
        std::vector<Auth_PluginPtr> plugins;
        Auth_DownloadablePtr app;
    };
    [[nodiscard]] SlotPlan PlanSlots(uint32_t slots) const;

private:
    Items mItems;
    std::unordered_map<std::string, size_t> mPluginIDs;
    size_t mApps = 0;
    std::function<void(const std::string& id)> mPluginLeft;
    std::set<Auth_PluginPtr> mActive;
    Auth_DownloadablePtr mCurrentApp;
};
