#pragma once
// Ships selected log lines to a cloud log intake: each line becomes one JSON
// item (32-digit hexadecimal identifiers masked), items collect in a pending
// array posted as soon as more than 32 wait or on a timer (30 s). Two daily
// limits (ordinary lines, lines of the CloudAnalytics category), counted in
// a 24-hour window kept in a small usage file, and a cap of 320 items while
// the intake is unreachable bound the traffic.
//
// Main context only, except ZovLogCallback (any thread: it copies the line
// and posts) and the HTTP completions (they only signal a semaphore). The
// intake key is part of the URL: the log and the usage report show the URL
// as base URL + "/{key}".

#include "cloud/IHTTP_Client.h"
#include "foundation/ZovTimeUtils.h"
#include "foundation/json/ZovJsonDocument.h"
#include "foundation/log/ZovLogCategories.h"
#include "runtime/system/ZovConnectionUtils.h"
#include "telemetry/Telemetry_Uplink.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class ZovSemaphore;

class Cloud_Logs : public ZovConnectionListener, public std::enable_shared_from_this<Cloud_Logs> {
public:
    using Ptr = std::shared_ptr<Cloud_Logs>;
    static constexpr uint32_t kSendThreshold = 32;
    static constexpr int kOfflineLimit = 320;
    static constexpr std::chrono::microseconds kBatchInterval{30000000};

    explicit Cloud_Logs(Telemetry_Parts parts = {});
    ~Cloud_Logs() override;

    void Initialize();
    void SetCredentials(const std::string& source, const std::string& baseURL,
                        const std::string& apiKey, const std::string& tags, uint32_t maxPerDay,
                        uint32_t maxAnalyticsPerDay);
    void SetEnabled(bool enabled);
    void SendCloudLog(ZovLog_Category category, ZovLog_Severity severity, const std::string& text,
                      ZovSystemTimePoint time, const std::string& appId,
                      const std::string& appVersion);
    void SendBatchMessage(uint32_t threshold);
    void Shutdown();
    void OnTimer();
    void SaveUsageState();

    void NetworkGeneralReachabilityChanged(bool online) override;
    void ReachabilityCallback(const ZovConnectionUtils::IReachability::State& state);

    [[nodiscard]] bool IsEnabled() const { return mEnabled; }
    [[nodiscard]] bool IsActive() const { return mActive; }
    [[nodiscard]] bool IsOnline() const { return mOnline; }
    const std::string& GetIntakeURL() const { return mIntakeURL; }
    const std::string& GetUsageFileName() const { return mUsageFileName; }
    std::filesystem::path GetUsageFilePath() const;
    int32_t GetSentToday() const { return mSentToday[0]; }
    int32_t GetAnalyticsSentToday() const { return mSentToday[1]; }
    uint32_t GetPendingCount() const;

    // The default client, fed by the log core's cloud callback (main context).
    static Ptr sDefault;
    static void SetDefaultAppInfo(const std::string& appId, const std::string& appVersion);
    // The log core's cloud callback.
    static void ZovLogCallback(ZovLog_Category category, ZovLog_Severity severity,
                               const char* text);
    // Appends the character, or "%" and two upper-case hexadecimal digits
    // when it is not one of "-./0-9A-Z_a-z~".
    static void URLEncodeChar(char c, std::string& out);
    // The two masks of a line: "/" and 32 lower-case hexadecimal digits read
    // "/<uid>"; `: "` and 32 of them and `"` read `: "<uid>"`. One pass each,
    // left to right, without backtracking.
    static std::string MaskIdentifiers(const std::string& text);
    // Whether the process-wide cloud callback is installed (some client is
    // active).
    [[nodiscard]] static bool IsCloudCallbackInstalled();

private:
    void CheckActive();
    void SetOnline(bool online, const char* name);
    void ParseUsageState();
    [[nodiscard]] bool IsWindowCurrent() const;
    void CreateBatch();
    static ZovSystemTimePoint Now();
    static void SetActiveCount(bool wasActive, bool isActive);

    bool mEnabled = false;
    bool mActive = false;
    bool mOnline = false;
    uint32_t mMaxPerDay[2] = {0, 0};
    int32_t mSentToday[2] = {-1, -1};
    std::string mBaseURL;
    std::string mApiKey;
    std::string mSource;
    std::string mTags;
    std::string mIntakeURL;
    std::vector<std::string> mHeaders;
    ZovJsonDocumentPtr mPending;
    int32_t mInFlight = 0;
    std::shared_ptr<ZovSemaphore> mCompletion;
    uint32_t mBatchTimer = 0;
    std::string mUsageFileName;
    ZovJsonDocumentPtr mUsage;
    bool mUsageDirty = true;
    std::chrono::steady_clock::time_point mLastUsageSave;
    bool mLimitWarned[2] = {false, false};
    bool mOfflineWarned = false;
    Telemetry_Uplink mUplink;
    // What the client was made with; the HTTP client is handed to the uplink
    // at Initialize.
    Telemetry_Parts mParts;
};
