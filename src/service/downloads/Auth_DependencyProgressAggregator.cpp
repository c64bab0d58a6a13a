/*
 * Folds the progress of several children into one value and hands their errors on. Children are
 * registered with a size first and then report by id; each report is stored under mMutex, the
 * combined value is worked out there too, and the callback runs after the lock is released. That
 * order lets a callback call back into this object without a deadlock.
 */
#include "service/downloads/Auth_DependencyProgressAggregator.h"

#include "foundation/log/ZovLog.h"
#include "service/downloads/Auth_Plugin.h"

Auth_DependencyProgressAggregator::Auth_DependencyProgressAggregator(
    std::function<void(double)> onProgress, std::function<void(const char*)> onError)
    : mOnProgress(std::move(onProgress)), mOnError(std::move(onError))
{
}

void Auth_DependencyProgressAggregator::RegisterChild(const std::shared_ptr<Auth_Plugin>& item,
                                                      uint64_t size)
{
    if (!item)
        return;
    const std::string id = item->GetID();
    {
        std::lock_guard lock(mMutex);
        // The item is held weakly, so being registered here does not keep a plug-in alive.
        mChildren.push_back({id, item, size, 0});
    }
    ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_Debug,
                   "DependencyProgressAggregator: registered child '%s' with size %llu", id.c_str(),
                   static_cast<unsigned long long>(size));
}

void Auth_DependencyProgressAggregator::RegisterNamedChild(const std::string& name, uint64_t size)
{
    {
        std::lock_guard lock(mMutex);
        mChildren.push_back({name, {}, size, 0});
    }
    ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_Debug,
                   "DependencyProgressAggregator: registered child '%s' (no plugin) with size %llu",
                   name.c_str(), static_cast<unsigned long long>(size));
}

void Auth_DependencyProgressAggregator::SetChildProgress(const std::string& id, double progress)
{
    double combined = 0;
    {
        std::lock_guard lock(mMutex);
        for (auto& child : mChildren)
            if (child.id == id) {
                child.progress = progress;
                break;
            }
        // Sizes are the weights: a child of 300 at 50 and one of 100 at 100 give 25000 / 400 =
        // 62.5. A child that has not reported yet counts as 0.
        double weighted = 0;
        double total = 0;
        for (const auto& child : mChildren) {
            weighted += static_cast<double>(child.size) * child.progress;
            total += static_cast<double>(child.size);
        }
        // With no children, or with sizes that are all zero, there is nothing to divide by and the
        // result is 0.
        combined = total > 0 ? weighted / total : 0;
    }
    if (mOnProgress)
        mOnProgress(combined);
}

void Auth_DependencyProgressAggregator::ReportChildError(const std::string& id, const char* error)
{
    if (!error)
        return;
    {
        std::lock_guard lock(mMutex);
        if (!mErrorReported) {
            // The pointer is kept, not a copy, so the text must outlive this object.
            mFirstError = error;
            mErrorReported = true;
            ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_Error,
                           "DependencyProgressAggregator: child '%s' error: %s", id.c_str(), error);
        }
    }
    if (mOnError)
        mOnError(error);
}

uint64_t Auth_DependencyProgressAggregator::GetTotalSize() const
{
    std::lock_guard lock(mMutex);
    uint64_t total = 0;
    for (const auto& child : mChildren)
        total += child.size;
    return total;
}

const char* Auth_DependencyProgressAggregator::GetFirstError() const
{
    std::lock_guard lock(mMutex);
    return mFirstError;
}
