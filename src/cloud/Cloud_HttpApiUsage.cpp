#include "cloud/Cloud_HttpApiUsage.h"

Cloud_HttpApiUsage& Cloud_HttpApiUsage::Instance()
{
    static Cloud_HttpApiUsage instance;
    return instance;
}

void Cloud_HttpApiUsage::Configure(bool enabled, int32_t intervalSeconds)
{
    std::lock_guard lock(mMutex);
    mInterval = intervalSeconds > 0 ? intervalSeconds : 300;
    mEnabled = enabled;
}

void Cloud_HttpApiUsage::Shutdown()
{
    std::lock_guard lock(mMutex);
    mEnabled = false;
    mChangeCallback = nullptr;
}

Cloud_HttpApiUsage::RequestTimer Cloud_HttpApiUsage::StartRequest(const std::string& url) const
{
    // Inactive until the collector counts requests.
    RequestTimer timer;
    timer.mURL = url;
    return timer;
}

uint64_t Cloud_HttpApiUsage::ElapsedMs(const RequestTimer& timer)
{
    if (!timer.mActive)
        return 0;
    const auto elapsed = std::chrono::steady_clock::now() - timer.mStart;
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void Cloud_HttpApiUsage::Record(const RequestTimer& timer, const std::string&, int64_t, int32_t,
                                uint64_t)
{
    if (!timer.mActive)
        return;
}

bool Cloud_HttpApiUsage::IsEnabled() const
{
    std::lock_guard lock(mMutex);
    return mEnabled;
}

int32_t Cloud_HttpApiUsage::GetInterval() const
{
    std::lock_guard lock(mMutex);
    return mInterval;
}

std::vector<Cloud_HttpApiUsage::HostSnapshot> Cloud_HttpApiUsage::Snapshot() const
{
    return {};
}

void Cloud_HttpApiUsage::SetChangeCallback(std::function<void()> callback)
{
    std::lock_guard lock(mMutex);
    mChangeCallback = std::move(callback);
}
