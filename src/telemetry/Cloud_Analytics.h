#pragma once
// The analytics client: queues identify, track, screen and page messages of
// one product in a pending batch and posts them to the collection endpoint's
// "/batch" in requests of at most 33 messages, as soon as more than 32 wait
// or on a 30-second timer. While the account's user is about to become known
// (a sign-in runs) messages are held for up to 60 s, so that they leave with
// the user's id instead of the product's anonymous id.
//
// Clients are shared through a keyed registry (GetOrCreate, Release: any
// thread). Everything else runs on the main context; batch completions only
// signal a semaphore on the HTTP client's thread. The default client (the
// desktop application's) is the ZovSingleton instance that TrackEvent uses.
//
//     auto client = Cloud_Analytics::GetOrCreate("Zov_Vadazid");
//     client->SetCredentials("Zov_Vadazid", baseURL, writeKey, fields);
//     client->SetEnabled(true);
//     client->SendTrackMessage("App Opened", props, GetUtcTimeIso8601Ms());
//     Cloud_Analytics::Release(client);   // the last one flushes and shuts down

#include "cloud/IHTTP_Client.h"
#include "foundation/ZovSingleton.h"
#include "foundation/json/ZovJsonDocument.h"
#include "runtime/system/ZovConnectionUtils.h"
#include "telemetry/Telemetry_Uplink.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

class ZovSemaphore;

class Cloud_Analytics : public ZovSingleton<Cloud_Analytics>,
                        public ZovConnectionListener,
                        public std::enable_shared_from_this<Cloud_Analytics> {
public:
    using Ptr = std::shared_ptr<Cloud_Analytics>;
    static constexpr uint32_t kMaxBatchMessages = 33;
    static constexpr uint32_t kSendThreshold = 32;
    static constexpr std::chrono::microseconds kFlushInterval{30000000};

    explicit Cloud_Analytics(Telemetry_Parts parts = {});
    ~Cloud_Analytics() override;

    // ---- registry and lifetime (any thread)
    // The live client of the key, or a new one made with parts (created set
    // to true then).
    static Ptr GetOrCreate(const std::string& key, bool* created = nullptr,
                           const Telemetry_Parts& parts = {});
    // Drops the caller's hold (and empties client); the last holder's release
    // shuts the client down. A client the registry does not hold is shut
    // down all the same; a client is never shut down twice.
    static void Release(Ptr& client);
    // The default client (the ZovSingleton instance), and its replacement
    // without counting (null clears it).
    static Ptr GetDefault() { return Instance(); }
    static void SetDefault(const Ptr& client);

    void Initialize();
    void Shutdown();

    // ---- configuration (main context)
    void SetCredentials(const std::string& name, const std::string& baseURL,
                        const std::string& apiKey, const ZovJsonValue& fields);
    void SetEnabled(bool enabled);
    void SetOnlineCallback(std::function<void()> callback);
    const std::string& GetName() const { return mName; }
    const std::string& GetBaseURL() const { return mBaseURL; }
    const std::string& GetApiKey() const { return mApiKey; }
    const ZovJsonDocument& GetFields() const { return mFields; }
    [[nodiscard]] bool IsEnabled() const { return mEnabled; }
    [[nodiscard]] bool IsActive() const { return mActive; }
    [[nodiscard]] bool IsOnline() const { return mOnline; }

    // The user's consent: off silences every client (any thread).
    static void SetProductAnalyticsEnabled(bool enabled);
    [[nodiscard]] static bool IsProductAnalyticsEnabled() { return sProductAnalytics.load(); }

    // ---- messages (main context); queued whether or not the client is active
    virtual void SendTrackMessage(const std::string& event, const ZovJsonValue& properties,
                                  const std::string& timestamp);
    void SendIdentifyMessage(const std::string& name, const ZovJsonValue& traits,
                             const std::string& timestamp);
    void SendScreenMessage(const std::string& name, const ZovJsonValue& properties,
                           const std::string& timestamp);
    void SendPageMessage(const std::string& name, const ZovJsonValue& properties,
                         const std::string& timestamp);
    // A track message with the current time on the default client when it is
    // active.
    static void TrackEvent(const std::string& event, const ZovJsonValue& properties);
    // Posts the identify that links the anonymous id to the user; the reason
    // when nothing was posted. The completion runs on the main context.
    std::optional<std::string> SendAnonymousIdentify(const ZovJsonValue& userId,
                                                     const std::string& anonymousId,
                                                     std::function<void(int32_t code)> done);

    // Posts what waits when more than threshold messages do (and no hold
    // applies unless forced); offline the messages are discarded.
    void SendBatchMessage(uint32_t threshold, bool force);
    // The request body of messages offset .. offset+count-1.
    ZovJsonDocumentPtr BuildBatchDocument(uint32_t offset, uint32_t count) const;

    // ---- reachability
    void NetworkGeneralReachabilityChanged(bool online) override;
    void ReachabilityCallback(const ZovConnectionUtils::IReachability::State& state);

    // ---- seams
    // Whether the account's user is about to become known; the default is the
    // check the client was made with (none: never).
    void SetUserAboutToBeKnownCheck(std::function<bool()> check);
    uint32_t GetPendingCount() const;
    uint64_t GetDroppedHeldCount() const { return mDroppedHeld; }

private:
    void CheckActive();
    void SetOnline(bool online, bool fromListener);
    [[nodiscard]] bool IsEventRemoved(const std::string& name);
    [[nodiscard]] bool ShouldHold();
    void ReleaseHold(const char* how);
    void ResetBatch();
    void Queue(ZovJsonDocument& pending, ZovJsonValue& message);
    void QueueNamed(const char* type, const char* nameMember, const std::string& name,
                    const ZovJsonValue& properties, const std::string& timestamp,
                    bool timestampFirst);
    [[nodiscard]] bool HasUserId() const;
    HTTP_OptionsPtr MakeOptions(std::string body) const;

    bool mEnabled = false;
    bool mActive = false;
    bool mOnline = false;
    std::string mName;
    std::string mBaseURL;
    std::string mApiKey;
    ZovJsonDocument mFields;
    ZovJsonDocument mCommonFields;
    std::string mBatchURL;
    std::vector<std::string> mHeaders;
    ZovJsonDocumentPtr mPending;
    int32_t mOutstanding = 0;
    std::shared_ptr<ZovSemaphore> mCompletion;
    uint32_t mFlushTimer = 0;
    std::string mLastIdentifyKey;
    Telemetry_Uplink mUplink;
    // The HTTP client it was made with (null: the process's), handed to the
    // uplink at Initialize.
    std::shared_ptr<IHTTP_Client> mMadeWithHTTP;
    std::set<std::string> mRemovedEvents;
    uint64_t mRemovedEventsHash = 0;
    std::function<bool()> mUserAboutToBeKnown;
    std::function<void()> mOnlineCallback;
    std::chrono::microseconds mHoldTimeout{60000000};
    uint32_t mHeldEventLimit = 500;
    bool mHolding = false;
    bool mHoldTimedOut = false;
    std::chrono::steady_clock::time_point mHoldStart;
    uint64_t mDroppedHeld = 0;
    std::atomic<bool> mShutDown{false};

    static inline std::atomic<bool> sProductAnalytics{true};
};
