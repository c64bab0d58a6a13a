/*
 * Counts finished HTTP transfers per host and path and, from a thread of its own, logs the totals
 * at a configured interval. A caller takes a timer from StartRequest, measures with ElapsedMs and
 * hands both to Record, which picks a host and path, finds or makes the matching counters and adds
 * to them atomically. Snapshot copies the counters into sorted plain rows, and BuildReport turns
 * those into the logged text. mHostsMutex guards the host map, each host's mMutex its endpoint
 * map, mThreadMutex the thread state and the interval, and mCallbackMutex the callback.
 */
#include "cloud/Cloud_HttpApiUsage.h"

#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovClock.h"

#include <algorithm>
#include <system_error>

namespace {

constexpr int32_t kDefaultInterval = 300;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsHex(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsUUID(std::string_view s)
{
    if (s.size() != 36)
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !IsHex(s[i]))
            return false;
    }
    return true;
}

std::thread StartStdThread(std::function<void()> body)
{
    return std::thread(std::move(body));
}

} // namespace

Cloud_HttpApiUsage& Cloud_HttpApiUsage::Instance()
{
    static Cloud_HttpApiUsage instance;
    return instance;
}

Cloud_HttpApiUsage::Cloud_HttpApiUsage() : mStarter(&StartStdThread)
{
    mHosts.max_load_factor(1.0f);
}

// The thread must be joined before mThread is destroyed: destroying a joinable std::thread
// terminates the process.
Cloud_HttpApiUsage::~Cloud_HttpApiUsage()
{
    StopThread();
}

// The interval is stored before the thread starts, so the first wait already uses it. A thread
// that is already running keeps its present deadline and reads the new interval when its next wait
// begins, because StartThread returns at once while mRunning is set.
void Cloud_HttpApiUsage::Configure(bool enabled, int32_t intervalSeconds)
{
    {
        std::lock_guard lock(mThreadMutex);
        mInterval = intervalSeconds > 0 ? intervalSeconds : kDefaultInterval;
    }
    mEnabled.store(enabled, std::memory_order_release);
    if (enabled)
        StartThread();
    else
        StopThread();
}

void Cloud_HttpApiUsage::SetChangeCallback(std::function<void()> callback)
{
    std::lock_guard lock(mCallbackMutex);
    mCallback = std::move(callback);
}

void Cloud_HttpApiUsage::Shutdown()
{
    mEnabled.store(false, std::memory_order_release);
    StopThread();
    SetChangeCallback(nullptr);
}

int32_t Cloud_HttpApiUsage::GetInterval() const
{
    std::lock_guard lock(mThreadMutex);
    return mInterval;
}

bool Cloud_HttpApiUsage::IsReporting() const
{
    std::lock_guard lock(mThreadMutex);
    return mRunning;
}

void Cloud_HttpApiUsage::SetThreadStarterForTesting(ThreadStarter starter)
{
    std::lock_guard lock(mThreadMutex);
    mStarter = starter ? std::move(starter) : ThreadStarter(&StartStdThread);
}

// With counting off the timer comes back inactive, and ElapsedMs and Record then do nothing with
// it. The decision is made here once: a transfer that began while counting was on is still counted
// if it is switched off before the transfer ends.
Cloud_HttpApiUsage::RequestTimer
Cloud_HttpApiUsage::StartRequest(const std::string& url, const std::string& usageName) const
{
    RequestTimer timer;
    if (!IsEnabled())
        return timer;
    timer.mActive = true;
    timer.mStart = ZovClock::Now();
    timer.mURL = url;
    timer.mUsageName = usageName;
    return timer;
}

uint64_t Cloud_HttpApiUsage::ElapsedMs(const RequestTimer& timer)
{
    if (!timer.mActive)
        return 0;
    // A negative difference is raised to 0 first, since the cast to an unsigned type would turn it
    // into a huge latency.
    const auto elapsed = ZovClock::Now() - timer.mStart;
    return static_cast<uint64_t>(std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
}

void Cloud_HttpApiUsage::Record(const RequestTimer& timer, const std::string& effectiveURL,
                                int64_t httpCode, int32_t result, uint64_t elapsedMs)
{
    if (!timer.mActive)
        return;
    std::pair<std::string, std::string> where;
    if (!timer.mUsageName.empty())
        where = {timer.mUsageName, "/"};
    else
        where = SplitURL(effectiveURL.empty() ? timer.mURL : effectiveURL);
    if (where.first.empty())
        return;
    EndpointStats& stats = FindOrCreateEndpoint(where.first, where.second);
    stats.mRequests.fetch_add(1, std::memory_order_relaxed);
    // Success needs both a zero transfer result and a code from 200 to 399. So 304 with result 0
    // is a success, while 404, code 0 or a 200 with a non-zero result is a failure.
    if (result != 0 || httpCode < 200 || httpCode >= 400)
        stats.mFailures.fetch_add(1, std::memory_order_relaxed);
    else
        stats.mSuccesses.fetch_add(1, std::memory_order_relaxed);
    stats.mTotalLatencyMs.fetch_add(elapsedMs, std::memory_order_relaxed);
    stats.mLastResponseCode.store(httpCode, std::memory_order_relaxed);
}

// Looks up under a shared lock first and takes the exclusive lock only when the name is not found.
// The returned reference is used after the locks are released: that holds because the maps own
// their entries through unique_ptr, so a rehash does not move them, and because entries are not
// erased.
Cloud_HttpApiUsage::EndpointStats& Cloud_HttpApiUsage::FindOrCreateEndpoint(const std::string& host,
                                                                            const std::string& path)
{
    HostStats* hostStats = nullptr;
    {
        std::shared_lock lock(mHostsMutex);
        const auto it = mHosts.find(host);
        if (it != mHosts.end())
            hostStats = it->second.get();
    }
    if (!hostStats) {
        std::unique_lock lock(mHostsMutex);
        // Past the cap, new hosts share one entry: the map stays bounded
        // whatever names the transfers carry.
        const bool full = mHosts.size() >= kMaxHosts && mHosts.find(host) == mHosts.end();
        // Another thread may have added the host between the two locks, so this lookup can find a
        // filled slot, which is kept. With 64 hosts present a new name goes to the shared entry,
        // so the map holds at most 65.
        auto& slot = mHosts[full ? std::string(kOtherName) : host];
        if (!slot)
            slot = std::make_unique<HostStats>();
        hostStats = slot.get();
    }
    hostStats->mTotalRequests.fetch_add(1, std::memory_order_relaxed);
    {
        std::shared_lock lock(hostStats->mMutex);
        const auto it = hostStats->mEndpoints.find(path);
        if (it != hostStats->mEndpoints.end())
            return *it->second;
    }
    std::unique_lock lock(hostStats->mMutex);
    auto& endpoints = hostStats->mEndpoints;
    // Variable segments that are not ids ("/users/<name>") would add an
    // endpoint per value: past the cap they share one.
    const bool full = endpoints.size() >= kMaxEndpoints && endpoints.find(path) == endpoints.end();
    auto& slot = endpoints[full ? "/" + std::string(kOtherName) : path];
    if (!slot)
        slot = std::make_unique<EndpointStats>();
    return *slot;
}

std::vector<Cloud_HttpApiUsage::HostSnapshot> Cloud_HttpApiUsage::Snapshot() const
{
    // Only names and pointers are gathered under the map lock, so new hosts wait briefly. The
    // pointers stay valid afterwards because host entries are not removed.
    std::vector<std::pair<std::string, const HostStats*>> hosts;
    {
        std::shared_lock lock(mHostsMutex);
        hosts.reserve(mHosts.size());
        for (const auto& [name, stats] : mHosts)
            hosts.emplace_back(name, stats.get());
    }
    std::vector<HostSnapshot> out;
    out.reserve(hosts.size());
    for (const auto& [name, stats] : hosts) {
        HostSnapshot host;
        host.mHost = name;
        // The counters are read one by one while transfers go on, so a host's total can differ for
        // a moment from the sum of its endpoints.
        host.mTotalRequests = stats->mTotalRequests.load(std::memory_order_relaxed);
        {
            std::shared_lock lock(stats->mMutex);
            for (const auto& [path, e] : stats->mEndpoints) {
                EndpointSnapshot endpoint;
                endpoint.mPath = path;
                endpoint.mRequests = e->mRequests.load(std::memory_order_relaxed);
                endpoint.mSuccesses = e->mSuccesses.load(std::memory_order_relaxed);
                endpoint.mFailures = e->mFailures.load(std::memory_order_relaxed);
                endpoint.mTotalLatencyMs = e->mTotalLatencyMs.load(std::memory_order_relaxed);
                endpoint.mAvgLatencyMs =
                    endpoint.mRequests ? endpoint.mTotalLatencyMs / endpoint.mRequests : 0;
                endpoint.mLastResponseCode = e->mLastResponseCode.load(std::memory_order_relaxed);
                host.mEndpoints.push_back(std::move(endpoint));
            }
        }
        std::sort(host.mEndpoints.begin(), host.mEndpoints.end(),
                  [](const auto& a, const auto& b) { return a.mRequests > b.mRequests; });
        out.push_back(std::move(host));
    }
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.mTotalRequests > b.mTotalRequests; });
    return out;
}

std::string Cloud_HttpApiUsage::BuildReport() const
{
    std::string report = "=== HTTP API Usage ===\n";
    for (const HostSnapshot& host : Snapshot()) {
        report +=
            "\n" + host.mHost + "\nTotal Requests: " + std::to_string(host.mTotalRequests) + "\n";
        for (const EndpointSnapshot& e : host.mEndpoints) {
            report += "\n" + e.mPath + "\nRequests: " + std::to_string(e.mRequests) +
                      "\nAvg Latency: " + std::to_string(e.mAvgLatencyMs) +
                      " ms\nSuccess: " + std::to_string(e.mSuccesses) +
                      "\nFailure: " + std::to_string(e.mFailures) + "\n";
        }
    }
    return report;
}

std::pair<std::string, std::string> Cloud_HttpApiUsage::SplitURL(std::string_view url)
{
    size_t start = 0;
    const size_t colon = url.find(':');
    if (colon != std::string_view::npos && url.substr(colon + 1, 2) == "//")
        start = colon + 3;
    const size_t authorityEnd = std::min(url.find_first_of("/?#", start), url.size());
    std::string_view authority = url.substr(start, authorityEnd - start);
    if (const size_t at = authority.find('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        host = authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1);
    } else if (const size_t port = authority.rfind(':'); port != std::string_view::npos) {
        host = authority.substr(0, port);
    }
    std::string lower(host);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    std::string_view rest = url.substr(authorityEnd);
    rest = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
    return {std::move(lower), NormalizePath(rest)};
}

// Empty segments are dropped, so "//v1//users/42/" becomes "/v1/users/{id}" and shares its
// counters with "/v1/users/7". An empty path and "/" both give "/".
std::string Cloud_HttpApiUsage::NormalizePath(std::string_view path)
{
    std::string out;
    out.reserve(path.size());
    size_t pos = 0;
    while (pos < path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view segment = path.substr(pos, end - pos);
        if (!segment.empty()) {
            out += '/';
            if (IsIdSegment(segment))
                out += "{id}";
            else
                out += segment;
        }
        pos = end + 1;
    }
    if (out.empty())
        out = "/";
    return out;
}

// Decides which segments are folded into "{id}". Digits alone or a UUID always count. Otherwise
// the segment must consist of letters, digits, '-' and '_', hold a digit, and have a separator or
// at least 16 characters: "v2" stays as it is, "order-17" is an id, and "v1.2" stays because of
// the dot.
bool Cloud_HttpApiUsage::IsIdSegment(std::string_view segment)
{
    if (segment.empty())
        return false;
    if (std::all_of(segment.begin(), segment.end(), IsDigit))
        return true;
    // A separate test is needed because a UUID made of the letters a to f alone has no digit and
    // would fail the rule below.
    if (IsUUID(segment))
        return true;
    bool word = true, separator = false, digit = false;
    for (char c : segment) {
        if (IsDigit(c))
            digit = true;
        else if (c == '-' || c == '_')
            separator = true;
        else if (!IsLetter(c))
            word = false;
    }
    if (!word || !digit)
        return false;
    return separator || segment.size() >= 16;
}

// ---- reporting thread --------------------------------------------------------

void Cloud_HttpApiUsage::StartThread()
{
    std::lock_guard lock(mThreadMutex);
    if (mRunning)
        return;
    mStopRequested = false;
    try {
        mThread = mStarter([this] { ThreadProc(); });
        mRunning = true;
    } catch (const std::exception& e) {
        // Counting goes on; only the periodic report is missing.
        if (ZovLog::IsLineEnabled(eZovLog_Category_Curl, eZovLog_Severity_Error))
            ZovLog::Printf(eZovLog_Category_Curl, eZovLog_Severity_Error,
                           "%s - cannot start the usage report thread: %s", "Configure", e.what());
    }
}

void Cloud_HttpApiUsage::StopThread()
{
    std::unique_lock lock(mThreadMutex);
    if (!mRunning)
        return;
    // The flag is set under the mutex that the wait's predicate is checked under, so the wake-up
    // cannot be missed. The lock is then released, because the thread needs it to leave its wait
    // and the join would otherwise never end.
    mStopRequested = true;
    std::thread thread = std::move(mThread);
    lock.unlock();
    mWakeUp.notify_all();
    // A stop can come from the reporting thread itself, through the change callback. A thread
    // cannot join itself, so it is detached in that case.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
        thread.join();
    else if (thread.joinable())
        thread.detach();
    lock.lock();
    mRunning = false;
}

bool Cloud_HttpApiUsage::WaitForNextReport(std::unique_lock<std::mutex>& lock)
{
    // Called with mThreadMutex held, which also covers mInterval. The waits release it while
    // sleeping and hold it again on return; the predicates absorb spurious wake-ups.
    const auto deadline = ZovClock::Now() + std::chrono::seconds(mInterval);
    ZovManualClock* manual = ZovClock::GetManual();
    if (!manual) {
        mWakeUp.wait_until(lock, deadline, [this] { return mStopRequested; });
        return !mStopRequested;
    }
    // In virtual time the deadline is an entry of the manual clock.
    auto due = std::make_shared<bool>(false);
    const ZovManualClock::Handle handle = manual->Schedule(deadline, [this, due] {
        {
            std::lock_guard guard(mThreadMutex);
            *due = true;
        }
        mWakeUp.notify_all();
    });
    mWakeUp.wait(lock, [&] { return mStopRequested || *due; });
    if (mStopRequested) {
        // The clock entry's own function takes mThreadMutex, so the entry is cancelled with the
        // mutex released and taken again for the caller.
        lock.unlock();
        manual->Cancel(handle);
        lock.lock();
        return false;
    }
    return true;
}

void Cloud_HttpApiUsage::ThreadProc()
{
    std::unique_lock lock(mThreadMutex);
    while (WaitForNextReport(lock)) {
        // The report runs unlocked, so Configure, GetInterval or a stop need not wait for the log
        // or the callback.
        lock.unlock();
        Report();
        lock.lock();
    }
}

void Cloud_HttpApiUsage::Report()
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_Curl, eZovLog_Severity_Info)) {
        // One entry, continued over as many records as it needs.
        const std::string report = BuildReport();
        ZovLog::PrintString(eZovLog_Category_Curl, eZovLog_Severity_Info, report.c_str());
    }
    std::function<void()> callback;
    {
        // The callback is copied and then called without the lock, so it may itself call
        // SetChangeCallback.
        std::lock_guard lock(mCallbackMutex);
        callback = mCallback;
    }
    if (callback)
        callback();
}
