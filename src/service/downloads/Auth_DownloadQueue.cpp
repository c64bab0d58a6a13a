/*
 * Keeps downloads in queue order and works out which may start next. Beside the list run a count
 * of apps and a use count per plug-in ID; Push and Erase must change them in step with it, as
 * lookups and planning go by them. PlanSlots only proposes, from the list, the active set and the
 * current app, and changes nothing itself.
 */
#include "service/downloads/Auth_DownloadQueue.h"

#include "service/downloads/Auth_DownloadTypes.h"

#include <algorithm>
#include <utility>

Auth_DownloadQueue::Auth_DownloadQueue(std::function<void(const std::string& id)> pluginLeft)
    : mPluginLeft(std::move(pluginLeft))
{
}

void Auth_DownloadQueue::Push(const Auth_DownloadablePtr& item)
{
    if (item->IsApp())
        ++mApps;
    else
        ++mPluginIDs[item->GetID()];
    mItems.push_back(item);
}

Auth_DownloadQueue::Position Auth_DownloadQueue::Erase(Position position)
{
    // A copy, not a reference: the item is still needed after the list has dropped its entry.
    const Auth_DownloadablePtr item = *position;
    const Position next = mItems.erase(position);
    if (item->IsApp()) {
        if (mApps > 0)
            --mApps;
        return next;
    }
    const auto found = mPluginIDs.find(item->GetID());
    // An ID queued twice goes from 2 to 1 without a call; the next erase brings 0 and reports it,
    // with list and counts already updated.
    if (found != mPluginIDs.end() && --found->second == 0) {
        mPluginIDs.erase(found);
        if (mPluginLeft)
            mPluginLeft(item->GetID());
    }
    return next;
}

void Auth_DownloadQueue::Remove(const Auth_DownloadablePtr& item)
{
    const auto found = std::find(mItems.cbegin(), mItems.cend(), item);
    if (found != mItems.cend())
        Erase(found);
}

// Does not call mPluginLeft, and leaves mActive and mCurrentApp as they are.
void Auth_DownloadQueue::Clear()
{
    mItems.clear();
    mPluginIDs.clear();
    mApps = 0;
}

Auth_PluginPtr Auth_DownloadQueue::FindPlugin(const std::string& id) const
{
    if (mPluginIDs.find(id) == mPluginIDs.end())
        return nullptr;
    for (const auto& queued : mItems)
        if (!queued->IsApp() && queued->GetID() == id)
            return std::static_pointer_cast<Auth_Plugin>(queued);
    return nullptr;
}

bool Auth_DownloadQueue::IsPausedOrParentPaused(const Auth_PluginPtr& item) const
{
    if (item->mInstallState == Zov::eInstallState_Paused)
        return true;
    if (item->mParentID.empty())
        return false;
    // A parent that is not in the queue counts as not paused.
    const auto parent = FindPlugin(item->mParentID);
    return parent && parent->mInstallState == Zov::eInstallState_Paused;
}

bool Auth_DownloadQueue::IsActive(const Auth_PluginPtr& item) const
{
    return item && mActive.count(item) > 0;
}

std::vector<Auth_PluginPtr> Auth_DownloadQueue::GetActiveInOrder() const
{
    std::vector<Auth_PluginPtr> active;
    for (const auto& queued : mItems)
        if (!queued->IsApp()) {
            auto plugin = std::static_pointer_cast<Auth_Plugin>(queued);
            if (IsActive(plugin))
                active.push_back(std::move(plugin));
        }
    return active;
}

Auth_DownloadablePtr Auth_DownloadQueue::TakeCurrentApp()
{
    return std::exchange(mCurrentApp, nullptr);
}

Auth_DownloadQueue::SlotPlan Auth_DownloadQueue::PlanSlots(uint32_t slots) const
{
    using namespace Auth_DownloadSteps;
    SlotPlan plan;
    if (!mCurrentApp && mApps > 0)
        for (const auto& queued : mItems)
            if (queued->IsApp() && queued->StartsAlongside()) {
                plan.app = queued;
                break;
            }
    for (const auto& queued : mItems) {
        // Active plug-ins use up slots: with 3 slots and 1 active, at most 2 are planned.
        if (plan.plugins.size() + mActive.size() >= slots)
            break;
        if (queued->IsApp()) {
            if (queued->StartsAlongside())
                continue;
            // An app that does not start alongside is a barrier: it waits until nothing is active
            // or planned, and plug-ins behind it wait too. From P1, app, P2 with free slots, only
            // P1 is planned.
            if (!mCurrentApp && !plan.app && mActive.empty() && plan.plugins.empty())
                plan.app = queued;
            break;
        }
        auto plugin = std::static_pointer_cast<Auth_Plugin>(queued);
        if (IsActive(plugin) || IsPausedOrParentPaused(plugin) ||
            (plugin->mStep != eNone && plugin->mStep != eStartInstallation))
            continue;
        plan.plugins.push_back(std::move(plugin));
    }
    return plan;
}
