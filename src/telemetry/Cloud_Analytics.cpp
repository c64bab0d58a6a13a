/*
 * Collects analytics events as JSON messages and posts them in batches over HTTP. Messages join a
 * pending document, and SendBatchMessage, run after each queued one and from a flush timer,
 * decides whether to hold, drop or send them. Identity is added only when a batch is built, from
 * the common fields of that moment, so events queued before the user is known can still go out
 * under the user id. Clients are shared by key through a counted registry, and the last Release
 * shuts the client down.
 */
#include "telemetry/Cloud_Analytics.h"

#include "cloud/Cloud_AnalyticsIDs.h"
#include "foundation/ZovBase64.h"
#include "foundation/ZovFnv1a.h"
#include "foundation/ZovSemaphore.h"
#include "foundation/ZovStringUtils.h"
#include "foundation/ZovTimeUtils.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "net/Ntwk_HTTPUtils.h"
#include "runtime/dispatch/ZovClock.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "telemetry/Telemetry_URI.h"

#include <map>
#include <mutex>

namespace {

constexpr ZovLog_Category kLog = eZovLog_Category_Analytics;

bool On(ZovLog_Severity severity)
{
    return ZovLog::IsLineEnabled(kLog, severity);
}

const char* YesNo(bool value)
{
    return value ? "yes" : "no";
}

const char* YN(bool value)
{
    return value ? "y" : "n";
}

// Logs a header line followed by the value as pretty JSON.
void LogJSON(ZovLog_Severity severity, const char* header, const ZovJsonValue& value)
{
    // The check comes first because redacting and printing the JSON is the costly part. The header
    // goes in as an argument of "%s", so a percent sign in an address is not read as a format.
    if (!On(severity))
        return;
    const std::string text = Telemetry_URI::RedactedJSON(value);
    ZovLog::PrintfWithText(kLog, severity, text.c_str(), "%s", header);
}

// A user id that is neither null nor an empty string.
bool IsSet(const ZovJsonValue& userId)
{
    return !userId.IsNull() && !(userId.IsString() && userId.GetStringLength() == 0);
}

// One shared client. The weak pointer leaves ownership with the callers; the count is of
// GetOrCreate calls not yet matched by a Release, and is meaningful only while the client lives.
struct RegistryEntry {
    std::weak_ptr<Cloud_Analytics> mClient;
    uint64_t mCount = 0;
};

std::mutex& RegistryMutex()
{
    static std::mutex sMutex;
    return sMutex;
}

std::map<std::string, RegistryEntry>& Registry()
{
    static std::map<std::string, RegistryEntry> sRegistry;
    return sRegistry;
}

void Replace(ZovJsonValue& object, const char* name, ZovJsonValue& value,
             ZovJson::MemoryPoolAllocator& allocator)
{
    object.RemoveMember(name);
    object.AddMember(ZovJson::Value(name, allocator), value, allocator);
}

// Removes the identity members and adds the anonymous id, or a copy of the
// user id when there is no anonymous id.
void SetIdentity(ZovJsonValue& object, const std::string& anonymousId, const ZovJsonValue& userId,
                 ZovJson::MemoryPoolAllocator& allocator)
{
    if (!object.IsObject())
        return;
    object.RemoveMember("userId");
    object.RemoveMember("anonymousId");
    if (!anonymousId.empty()) {
        // An email beside the anonymous id would still tell who the user is.
        object.RemoveMember("email");
        ZovJson::Value id(anonymousId, allocator);
        object.AddMember(ZovJson::Value("anonymousId", allocator), id, allocator);
    } else {
        ZovJson::Value copy(userId, allocator);
        object.AddMember(ZovJson::Value("userId", allocator), copy, allocator);
    }
}

} // namespace

Cloud_Analytics::Cloud_Analytics(Telemetry_Parts parts)
    : mMadeWithHTTP(std::move(parts.mHTTP)),
      mUserAboutToBeKnown(std::move(parts.mUserAboutToBeKnown))
{
}

// Sends nothing; it only stops a timer still running when the client goes without Shutdown, which
// leaves mFlushTimer at 0.
Cloud_Analytics::~Cloud_Analytics()
{
    if (mFlushTimer != 0)
        if (const std::shared_ptr<ZovDispatch> dispatch = mUplink.GetDispatch())
            dispatch->StopTimer(0, mFlushTimer, false);
}

// ---- registry and lifetime

Cloud_Analytics::Ptr Cloud_Analytics::GetOrCreate(const std::string& key, bool* created,
                                                  const Telemetry_Parts& parts)
{
    // The lock is held through creation, so two threads asking for one key share one client; parts
    // matters only to the call that creates it.
    std::lock_guard lock(RegistryMutex());
    RegistryEntry& entry = Registry()[key];
    // A count above 0 with a dead client means a holder dropped its pointer without Release; a new
    // client then takes the entry and the count starts at 1 again.
    if (entry.mCount != 0)
        if (Ptr client = entry.mClient.lock()) {
            ++entry.mCount;
            if (created)
                *created = false;
            return client;
        }
    auto client = std::make_shared<Cloud_Analytics>(parts);
    client->Initialize();
    entry.mClient = client;
    entry.mCount = 1;
    if (created)
        *created = true;
    return client;
}

void Cloud_Analytics::Release(Ptr& client)
{
    if (!client)
        return;
    // Stays true for a client the registry does not hold, which is then shut down at once. After
    // two GetOrCreate calls the first Release takes the count from 2 to 1; the second finds 1,
    // erases the entry and shuts down.
    bool last = true;
    {
        std::lock_guard lock(RegistryMutex());
        for (auto it = Registry().begin(); it != Registry().end(); ++it) {
            if (it->second.mClient.lock() != client)
                continue;
            last = it->second.mCount <= 1;
            if (last)
                Registry().erase(it);
            else
                --it->second.mCount;
            break;
        }
    }
    // Outside the lock, since Shutdown may wait for batches and would otherwise block every other
    // GetOrCreate and Release.
    if (last)
        client->Shutdown();
    client.reset();
}

void Cloud_Analytics::SetDefault(const Ptr& client)
{
    StoreInstance(client);
}

// Must run before the first batch: SendBatchMessage uses the semaphore as soon as there is an HTTP
// client.
void Cloud_Analytics::Initialize()
{
    mUplink.Attach(mMadeWithHTTP);
    mCompletion = std::make_shared<ZovSemaphore>(0);
}

void Cloud_Analytics::Shutdown()
{
    if (mShutDown.exchange(true))
        return;
    if (mFlushTimer != 0) {
        if (const std::shared_ptr<ZovDispatch> dispatch = mUplink.GetDispatch())
            dispatch->StopTimer(0, mFlushTimer, false);
        mFlushTimer = 0;
    }
    // Comes before the clearing below, because the batch needs the address, the common fields and
    // the HTTP client. Force skips the hold, as there is no later chance for a user id.
    SendBatchMessage(0, true);
    if (mCompletion)
        Telemetry_URI::AwaitBatches(*mCompletion, mOutstanding, kLog);
    mUplink.StopWatching();
    mBaseURL.clear();
    mApiKey.clear();
    mFields.SetNull();
    mCommonFields.SetNull();
    mBatchURL.clear();
    mEnabled = false;
    mActive = false;
    mUplink.Detach();
}

// ---- configuration

void Cloud_Analytics::SetCredentials(const std::string& name, const std::string& baseURL,
                                     const std::string& apiKey, const ZovJsonValue& fields)
{
    // The comparison is made while mCommonFields still has the old user. Events queued under a
    // known user are flushed before the fields change, so they carry the old id; those queued
    // before any user was known stay and can take the new one.
    const ZovJsonValue& oldUser = ZovVar::GetMember(mCommonFields, "userId");
    const ZovJsonValue& newUser = ZovVar::GetMember(fields, "userId");
    const bool userChanged = !ZovVar::Equals(oldUser, newUser);
    if (IsSet(oldUser) && userChanged)
        SendBatchMessage(0, false);
    // Lets ShouldHold wait again after an earlier timeout, since that timeout belonged to the
    // previous user.
    if (userChanged)
        mHoldTimedOut = false;

    mName = name;
    mBaseURL = baseURL;
    mApiKey = apiKey;
    mFields.CopyFrom(fields, mFields.GetAllocator());
    mCommonFields.CopyFrom(fields, mCommonFields.GetAllocator());
    ZovJson::MemoryPoolAllocator& allocator = mCommonFields.GetAllocator();
    if (!mCommonFields.IsObject())
        mCommonFields.SetObject();
    if (!mCommonFields["context"].IsObject()) {
        mCommonFields.RemoveMember("context");
        mCommonFields.AddMember(ZovJson::Value("context", allocator),
                                ZovJson::Value(ZovJson::kObjectType), allocator);
    }
    ZovJson::Value agent(Ntwk_HTTPUtils::GetUserAgent(), allocator);
    Replace(mCommonFields["context"], "userAgent", agent, allocator);

    mHeaders = {Ntwk_HTTPUtils::GetJSONContentTypeHeader(),
                "Authorization: Basic " + Base64Encode(mApiKey.data(), mApiKey.size())};
    mBatchURL = mBaseURL + "/batch";

    // Weak, so that the watch does not keep the client alive; a report after its end does nothing.
    std::weak_ptr<Cloud_Analytics> weak = weak_from_this();
    mOnline = mUplink.Watch(mBaseURL, [weak](ZovConnectionUtils::IReachability::State state) {
        if (const Ptr self = weak.lock())
            self->ReachabilityCallback(state);
    });
    if (On(eZovLog_Severity_Info)) {
        char header[128];
        // At most 17 characters of prefix, 80 of the address and 20 of suffix make 117, which fits
        // with the final zero.
        std::snprintf(header, sizeof header, "%s - %s, online: %s, fields:", "SetCredentials",
                      mBaseURL.substr(0, 80).c_str(), YN(mOnline));
        LogJSON(eZovLog_Severity_Info, header, mFields);
    }
    CheckActive();
}

void Cloud_Analytics::SetEnabled(bool enabled)
{
    if (enabled == mEnabled)
        return;
    mEnabled = enabled;
    if (On(eZovLog_Severity_Info))
        ZovLog::Printf(kLog, eZovLog_Severity_Info, "%s - enabled: %s", "SetEnabled",
                       YesNo(enabled));
    CheckActive();
}

void Cloud_Analytics::SetOnlineCallback(std::function<void()> callback)
{
    mOnlineCallback = std::move(callback);
}

void Cloud_Analytics::SetUserAboutToBeKnownCheck(std::function<bool()> check)
{
    mUserAboutToBeKnown = std::move(check);
}

// The switch is shared by all clients. Turning it off stops queuing at once, while events already
// pending are dropped at each client's next SendBatchMessage.
void Cloud_Analytics::SetProductAnalyticsEnabled(bool enabled)
{
    if (sProductAnalytics.exchange(enabled) == enabled)
        return;
    if (On(eZovLog_Severity_Info))
        ZovLog::Printf(kLog, eZovLog_Severity_Info, "%s - product analytics enabled: %s",
                       "SetProductAnalyticsEnabled", YesNo(enabled));
}

// Being online is no part of active. The timer follows active: 0 in mFlushTimer means none, so
// repeated calls start just one, and without a dispatcher none starts until a later call finds
// one.
void Cloud_Analytics::CheckActive()
{
    const bool active = mEnabled && !mBaseURL.empty() && !mApiKey.empty();
    if (active != mActive) {
        mActive = active;
        if (On(eZovLog_Severity_Info))
            ZovLog::Printf(kLog, eZovLog_Severity_Info, "%s - active: %s, online: %s",
                           "CheckActive", YN(mActive), YN(mOnline));
    }
    const std::shared_ptr<ZovDispatch> dispatch = mUplink.GetDispatch();
    if (mActive && mFlushTimer == 0 && dispatch) {
        std::weak_ptr<Cloud_Analytics> weak = weak_from_this();
        mFlushTimer = dispatch->StartTimer(
            0,
            [weak] {
                if (const Ptr self = weak.lock())
                    self->SendBatchMessage(0, false);
            },
            kFlushInterval);
    } else if (!mActive && mFlushTimer != 0) {
        if (dispatch)
            dispatch->StopTimer(0, mFlushTimer, false);
        mFlushTimer = 0;
    }
}

// ---- reachability

void Cloud_Analytics::SetOnline(bool online, bool fromListener)
{
    if (online != mOnline) {
        mOnline = online;
        const ZovLog_Severity severity =
            fromListener ? eZovLog_Severity_MoreInfo : eZovLog_Severity_Info;
        if (On(severity))
            ZovLog::Printf(kLog, severity, "%s - active: %s, online: %s",
                           fromListener ? "NetworkGeneralReachabilityChanged"
                                        : "ReachabilityCallback",
                           YN(mActive), YN(mOnline));
        // Only a change to online gets here; the state that SetCredentials stores directly calls
        // nobody back.
        if (online && mOnlineCallback)
            ZovDispatch::PostOnMain(mOnlineCallback);
    }
    CheckActive();
}

void Cloud_Analytics::NetworkGeneralReachabilityChanged(bool online)
{
    SetOnline(online, true);
}

void Cloud_Analytics::ReachabilityCallback(const ZovConnectionUtils::IReachability::State& state)
{
    SetOnline(state.mReachable, false);
}

// ---- messages

bool Cloud_Analytics::IsEventRemoved(const std::string& name)
{
    // The setting is read on each call, but split again only when its hash changes; with "a;b" the
    // events a and b are removed.
    const std::string setting = ConfigKey_RemovedSegmentEvents.Get();
    const uint64_t hash = Zov::Fnv1a64(setting);
    if (hash != mRemovedEventsHash) {
        mRemovedEvents.clear();
        ZovStringUtils::Split(setting, mRemovedEvents, ';', true);
        mRemovedEventsHash = hash;
    }
    if (mRemovedEvents.count(name) == 0)
        return false;
    if (On(eZovLog_Severity_Debug))
        ZovLog::Printf(kLog, eZovLog_Severity_Debug, "%s: event '%s' is removed.", "IsEventRemoved",
                       name.c_str());
    return true;
}

void Cloud_Analytics::ResetBatch()
{
    mPending = std::make_shared<ZovJsonDocument>(ZovJson::kObjectType);
    mPending->AddMember(ZovJson::Value("batch", mPending->GetAllocator()),
                        ZovJson::Value(ZovJson::kArrayType), mPending->GetAllocator());
}

uint32_t Cloud_Analytics::GetPendingCount() const
{
    if (!mPending)
        return 0;
    const ZovJsonValue& batch = ZovVar::GetMember(*mPending, "batch");
    return batch.IsArray() ? batch.Size() : 0;
}

// The message must come from the pending document's allocator. SendBatchMessage may replace
// mPending, so neither pending nor the message is touched after it. A batch leaves here only once
// the count exceeds kSendThreshold; the flush timer sends smaller ones.
void Cloud_Analytics::Queue(ZovJsonDocument& pending, ZovJsonValue& message)
{
    if (On(eZovLog_Severity_MoreInfo))
        LogJSON(eZovLog_Severity_MoreInfo, "queued message:", message);
    pending["batch"].PushBack(message, pending.GetAllocator());
    SendBatchMessage(kSendThreshold, false);
}

void Cloud_Analytics::QueueNamed(const char* type, const char* nameMember, const std::string& name,
                                 const ZovJsonValue& properties, const std::string& timestamp,
                                 bool timestampFirst)
{
    if (!sProductAnalytics.load() || IsEventRemoved(name))
        return;
    if (!mPending)
        ResetBatch();
    ZovJson::MemoryPoolAllocator& allocator = mPending->GetAllocator();
    ZovJson::Value message(ZovJson::kObjectType);
    message.AddMember(ZovJson::Value("type", allocator), ZovJson::Value(type, allocator),
                      allocator);
    message.AddMember(ZovJson::Value(nameMember, allocator), ZovJson::Value(name, allocator),
                      allocator);
    // Only the member order differs: a track message has type, event, timestamp, properties, a
    // screen message type, name, properties, timestamp.
    auto addTimestamp = [&] {
        message.AddMember(ZovJson::Value("timestamp", allocator),
                          ZovJson::Value(timestamp, allocator), allocator);
    };
    if (timestampFirst)
        addTimestamp();
    ZovJson::Value props(ZovJson::kObjectType);
    if (properties.IsObject())
        props.CopyFrom(properties, allocator);
    message.AddMember(ZovJson::Value("properties", allocator), props, allocator);
    if (!timestampFirst)
        addTimestamp();
    Queue(*mPending, message);
}

void Cloud_Analytics::SendTrackMessage(const std::string& event, const ZovJsonValue& properties,
                                       const std::string& timestamp)
{
    QueueNamed("track", "event", event, properties, timestamp, true);
}

void Cloud_Analytics::SendScreenMessage(const std::string& name, const ZovJsonValue& properties,
                                        const std::string& timestamp)
{
    QueueNamed("screen", "name", name, properties, timestamp, false);
}

void Cloud_Analytics::SendPageMessage(const std::string& name, const ZovJsonValue& properties,
                                      const std::string& timestamp)
{
    QueueNamed("page", "name", name, properties, timestamp, false);
}

// The name serves only the removal check and is not sent.
void Cloud_Analytics::SendIdentifyMessage(const std::string& name, const ZovJsonValue& traits,
                                          const std::string& timestamp)
{
    if (!sProductAnalytics.load() || !ConfigKey_EnableIdentifyAnalytic.Get())
        return;
    if (IsEventRemoved(name))
        return;
    if (!mPending)
        ResetBatch();
    ZovJson::MemoryPoolAllocator& allocator = mPending->GetAllocator();
    ZovJson::Value message(ZovJson::kObjectType);
    message.AddMember(ZovJson::Value("type", allocator), ZovJson::Value("identify", allocator),
                      allocator);
    if (!traits.IsNull()) {
        ZovJson::Value copy(traits, allocator);
        message.AddMember(ZovJson::Value("traits", allocator), copy, allocator);
    }
    // Built before the timestamp is added, which would make each key different. Only the last key
    // is kept: identical traits twice in a row for one user are queued once, while traits A, B, A
    // are queued three times.
    const std::string key = ZovVar::ToJSONString(message) +
                            ZovVar::ToJSONString(ZovVar::GetMember(mCommonFields, "userId"));
    if (key == mLastIdentifyKey)
        return;
    mLastIdentifyKey = key;
    message.AddMember(ZovJson::Value("timestamp", allocator), ZovJson::Value(timestamp, allocator),
                      allocator);
    Queue(*mPending, message);
}

// The timestamp is taken at the call, not when the batch leaves. Events without an active default
// client are not recorded.
void Cloud_Analytics::TrackEvent(const std::string& event, const ZovJsonValue& properties)
{
    const Ptr client = GetDefault();
    if (client && client->IsActive())
        client->SendTrackMessage(event, properties, GetUtcTimeIso8601Ms());
}

// ---- holding and sending

bool Cloud_Analytics::HasUserId() const
{
    return IsSet(ZovVar::GetMember(mCommonFields, "userId"));
}

void Cloud_Analytics::ReleaseHold(const char* how)
{
    mHolding = false;
    if (On(eZovLog_Severity_Info))
        ZovLog::Printf(kLog, eZovLog_Severity_Info,
                       "%s - releasing %d held events for %s %s (%d dropped)", "ShouldHold",
                       static_cast<int>(GetPendingCount()), mName.c_str(), how,
                       static_cast<int>(mDroppedHeld));
}

// Delays events while a user id is expected, so they need not go out as anonymous. A known user
// ends the hold at once; otherwise it lasts until the check says no or mHoldTimeout has passed.
// Reads mPending without a test, so the caller must make sure something is pending.
bool Cloud_Analytics::ShouldHold()
{
    if (HasUserId()) {
        if (mHolding)
            ReleaseHold("with the userId");
        return false;
    }
    if (!mHoldTimedOut && mUserAboutToBeKnown && mUserAboutToBeKnown()) {
        if (!mHolding) {
            mHolding = true;
            // Set once a hold, so later events do not extend it.
            mHoldStart = ZovClock::Now();
            mDroppedHeld = 0;
            if (On(eZovLog_Severity_Info))
                ZovLog::Printf(kLog, eZovLog_Severity_Info,
                               "%s - holding events for %s: the user is about to be known",
                               "ShouldHold", mName.c_str());
        }
        if (ZovClock::Now() - mHoldStart < mHoldTimeout) {
            ZovJsonValue& batch = (*mPending)["batch"];
            // Drops the oldest first: 3 above the limit erases the first 3 and adds 3 to the
            // dropped count in the release log line.
            if (batch.Size() > mHeldEventLimit) {
                const uint32_t excess = batch.Size() - mHeldEventLimit;
                batch.Erase(batch.Begin(), batch.Begin() + excess);
                mDroppedHeld += excess;
            }
            return true;
        }
        // Stays set until SetCredentials brings another user, so a check that keeps saying yes
        // cannot start a new hold.
        mHoldTimedOut = true;
    }
    if (mHolding)
        ReleaseHold(mHoldTimedOut ? "as anonymous, timed out" : "as anonymous, no user");
    return false;
}

HTTP_OptionsPtr Cloud_Analytics::MakeOptions(std::string body) const
{
    auto options = std::make_shared<HTTP_Options>();
    options->mHeaders = mHeaders;
    options->mUserAgent = Ntwk_HTTPUtils::GetUserAgent();
    options->mPostData = std::move(body);
    return options;
}

// Copies up to count messages from offset and leaves mPending alone, so the caller can cut several
// bodies from it. The common fields form the outer object, less any "batch" of their own.
ZovJsonDocumentPtr Cloud_Analytics::BuildBatchDocument(uint32_t offset, uint32_t count) const
{
    auto body = std::make_shared<ZovJsonDocument>(ZovJson::kObjectType);
    ZovJson::MemoryPoolAllocator& allocator = body->GetAllocator();
    if (mCommonFields.IsObject())
        body->CopyFrom(mCommonFields, allocator);
    body->RemoveMember("batch");
    ZovJson::Value messages(ZovJson::kArrayType);
    if (mPending) {
        const ZovJsonValue& batch = ZovVar::GetMember(*mPending, "batch");
        for (uint32_t i = offset; batch.IsArray() && i < batch.Size() && i < offset + count; ++i)
            messages.PushBack(ZovJson::Value(batch[i], allocator), allocator);
    }
    body->AddMember(ZovJson::Value("batch", allocator), messages, allocator);
    // The envelope and each message get the same identity, one id or the other, never both.
    const ZovJsonValue& userId = ZovVar::GetMember(mCommonFields, "userId");
    const std::string anonymousId =
        HasUserId() ? std::string() : Cloud_AnalyticsIDs::GetAnonymousId(mName);
    SetIdentity(*body, anonymousId, userId, allocator);
    for (ZovJsonValue& message : (*body)["batch"].GetArray())
        SetIdentity(message, anonymousId, userId, allocator);
    return body;
}

// The pending count must exceed the threshold, so 0 lets even a single event go. Force passes over
// the hold only, not over the threshold or the switches.
void Cloud_Analytics::SendBatchMessage(uint32_t threshold, bool force)
{
    if (!sProductAnalytics.load()) {
        ResetBatch();
        return;
    }
    // With analytics switched off the pending events are thrown away; without an HTTP client they
    // are kept for a later call.
    if (!mUplink.GetHTTP())
        return;
    // Collects the signals of answered requests without blocking, so Shutdown waits only for those
    // still open.
    while (mOutstanding > 0 && mCompletion->TryWait())
        --mOutstanding;
    if (!ConfigKey_UseSegmentAnalytics.Get()) {
        ResetBatch();
        return;
    }
    const uint32_t pending = GetPendingCount();
    // Tested before the threshold, so the held-event limit is applied as each event is queued, not
    // only on the flush timer.
    if (!force && pending > 0 && ShouldHold())
        return;
    if (GetPendingCount() <= threshold)
        return;
    if (mOnline) {
        const uint32_t total = GetPendingCount();
        // If kMaxBatchMessages were 100, 250 pending events would go as offsets 0, 100 and 200
        // with 100, 100 and 50 messages.
        for (uint32_t offset = 0; offset < total; offset += kMaxBatchMessages) {
            const uint32_t count = std::min(total - offset, kMaxBatchMessages);
            const ZovJsonDocumentPtr body = BuildBatchDocument(offset, count);
            if (On(eZovLog_Severity_MoreInfo)) {
                char header[96];
                std::snprintf(header, sizeof header, "%s - sending batch with %d messages",
                              "SendBatchMessage", static_cast<int>(count));
                LogJSON(eZovLog_Severity_MoreInfo, header, *body);
            }
            ++mOutstanding;
            // The callback holds the semaphore and not the client, so an answer that comes after
            // the client has gone still has something to signal. It signals on failure too, or
            // Shutdown would wait for it in vain; a failed batch is not sent again.
            std::shared_ptr<ZovSemaphore> completion = mCompletion;
            mUplink.GetHTTP()->HTTPRequestVar(
                IHTTP_Client::eHTTP_POST, mBatchURL,
                [completion](int32_t status, const std::string& error, ZovJsonDocumentPtr) {
                    if (status != 200 && On(eZovLog_Severity_Warn))
                        ZovLog::Printf(kLog, eZovLog_Severity_Warn,
                                       "Cloud_Analytics got http code %d from server (%s)", status,
                                       error.c_str());
                    completion->Signal(1);
                },
                MakeOptions(ZovVar::ToJSONString(*body)));
        }
    }
    ResetBatch();
}

// Links an anonymous id to a user id in a request of its own, which carries both. Returns the
// reason when nothing is sent, and then done is not called; an empty result means the request was
// handed over and done gets the HTTP status on the main context. The request is not counted in
// mOutstanding, so Shutdown does not wait for it.
std::optional<std::string>
Cloud_Analytics::SendAnonymousIdentify(const ZovJsonValue& userId, const std::string& anonymousId,
                                       std::function<void(int32_t code)> done)
{
    if (!sProductAnalytics.load())
        return std::string("opted out");
    if (!ConfigKey_UseSegmentAnalytics.Get())
        return std::string("analytics disabled (use_segment_analytics)");
    if (!ConfigKey_2402572010491618529.Get())
        return std::string("disabled (enable_anonymous_identify)");
    if (!mActive)
        return std::string("analytics not active");
    if (!mOnline)
        return std::string("offline");
    if (!mUplink.GetHTTP())
        return std::string("no HTTP client");
    if (!IsSet(userId) || anonymousId.empty())
        return std::string("no userId or anonymousId");

    ZovJsonDocument body(ZovJson::kObjectType);
    ZovJson::MemoryPoolAllocator& allocator = body.GetAllocator();
    body.AddMember(ZovJson::Value("anonymousId", allocator), ZovJson::Value(anonymousId, allocator),
                   allocator);
    body.AddMember(ZovJson::Value("userId", allocator), ZovJson::Value(userId, allocator),
                   allocator);
    body.AddMember(ZovJson::Value("type", allocator), ZovJson::Value("identify", allocator),
                   allocator);
    const ZovJsonValue& context = ZovVar::GetMember(mCommonFields, "context");
    if (context.IsObject())
        body.AddMember(ZovJson::Value("context", allocator), ZovJson::Value(context, allocator),
                       allocator);
    const std::string url = mBaseURL + "/identify";
    if (On(eZovLog_Severity_MoreInfo)) {
        char header[128];
        std::snprintf(header, sizeof header, "%s - %s", "SendAnonymousIdentify",
                      url.substr(0, 96).c_str());
        LogJSON(eZovLog_Severity_MoreInfo, header, body);
    }
    mUplink.GetHTTP()->HTTPRequestVar(
        IHTTP_Client::eHTTP_POST, url,
        [done = std::move(done)](int32_t status, const std::string&, ZovJsonDocumentPtr) {
            if (done)
                ZovDispatch::PostOnMain([done, status] { done(status); });
        },
        MakeOptions(ZovVar::ToJSONString(body)));
    return std::nullopt;
}
