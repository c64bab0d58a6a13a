// The cloud plug-in pass: signed in, a chain of web API list requests (the
// account's own list, the platform-independent list, the universal and thin
// main lists); signed out, the public catalogue files. Both end in the main
// step, which joins the lists into one record per plug-in, resolves each
// record's latest version and counts the records down to the finish.
// Everything that touches the state runs on the main context.

#include "foundation/ZovAssert.h"
#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/dispatch/ZovDispatchCheck.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "service/sync/Auth_CatalogueJson.h"
#include "service/sync/Auth_SyncLog.h"
#include "service/sync/Auth_SyncUtils.h"
#include "service/sync/Auth_UniversalAndThin.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "webapi/Auth_CloudLink.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace Auth_CatalogueJson;

constexpr const char* kSyncName = "SyncCloudPluginsForState";
constexpr const char* kMainStepName = "SyncCloudPluginsForState_MainStep";
constexpr const char* kMainThreadCheck = ZovDispatchCheck::kMainThreadWithDispatchText;

// Off the main context this reports an assert and returns, so the calling step still goes on.
void CheckMainThread(const char* function)
{
    if (!ZovDispatch::IsMainThread())
        Zov::ReportAssert(kMainThreadCheck, function, Zov::FileNameOf(__FILE__), __LINE__);
}

// These types narrow the platform-independent request: PlatformIndependentURL adds one "type"
// parameter for each of them.
const std::set<std::string>& ContentTypes()
{
    static const std::set<std::string> types = {"console_channel_strip_presets",
                                                "orlen_demo_session", "orlen_hooks"};
    return types;
}

// The error a list step acts on: a reply without error and without a
// document is a failed request too.
bool Failed(const ZovJsonDocumentPtr& reply, const Auth_Error& error, std::string& message)
{
    // The error is tested first, so a reply that brings both a document and an error counts as
    // failed and keeps the error's own message.
    if (error.IsError()) {
        message = error.mMessage;
        return true;
    }
    if (!reply) {
        message = "no data";
        return true;
    }
    return false;
}

// Ends the pass for a list that could not be read. The format must hold exactly one %s, for the
// message. Callers return right after it, as the state is finished then.
void FailList(const CloudPluginSyncStatePtr& state, const char* format, const std::string& message,
              const Auth_Error& error)
{
    Auth_SyncLog::Both(eZovLog_Severity_Warn, state->mContextName, format, message.c_str());
    // Both failure fields are set before the finish is called, so that they are in place when it
    // runs. The key stays empty when the reply merely had no document, since there is no error
    // code to pass on.
    state->mListFailed = true;
    state->mListErrorKey = error.IsError() ? error.mCode : std::string();
    Auth_SyncUtils::FinishCloudPluginsSync(state);
}

void WarnUnsafeName(const std::string& name, const char* list, const std::string& context)
{
    Auth_SyncLog::Both(eZovLog_Severity_Warn, context,
                       "%s: skipping the record named '%s' of %s, not a usable name, context:",
                       kSyncName, name.c_str(), list);
}

// ---- the signed-in chain

void MainStep(ZovJsonDocumentPtr reply, Auth_Error error, const CloudPluginSyncStatePtr& state);

Auth_URLPtr PlatformIndependentURL(const Auth_Network& webApi)
{
    Auth_URLPtr url = webApi.GetPluginsURL();
    url->AddParameter("version_platform", "all", true);
    for (const std::string& type : ContentTypes())
        url->AddParameter("type", type);
    return url;
}

// Second link of the signed-in chain: files the platform-independent records by id, where
// ResolveLatestVersion looks them up for content plug-ins, then requests the universal and thin
// lists. A failure here ends the pass before the main step.
void PlatformIndependentStep(const ZovJsonDocumentPtr& reply, const Auth_Error& error,
                             const CloudPluginSyncStatePtr& state)
{
    std::string message;
    if (Failed(reply, error, message)) {
        FailList(state,
                 "SyncCloudPluginsForState: got error '%s' processing platform-independent for "
                 "context:",
                 message, error);
        return;
    }
    ForEachElement(*reply, [&](const ZovJsonValue& element) {
        // An element whose id reads as 0 is left out, and of two elements with one id the later
        // replaces the earlier.
        if (const int64_t id = Int64(element, "id"); id != 0)
            state->mPlatformIndependentRecords[id] = Copy(element);
    });

    Auth_URLPtr url = state->mWebApi.GetPluginsURL();
    // In CLI mode the requested names narrow the main list too. With no names, or with the service
    // gone, the URL stays as it is.
    if (const auto service = state->mService.lock(); service && Auth_Service::IsCliMode())
        for (const std::string& name : service->GetCliSyncFilter().mPluginNames)
            url->AddParameter("name", name);
    // The thin callback holds the state weakly, so a thin record that comes in after the state is
    // gone is dropped. The final callback below holds it strongly and keeps the pass alive until
    // the main reply is there.
    std::weak_ptr<CloudPluginSyncState> weak = state;
    Auth_UniversalAndThin::RequestUniversalAndThinLists(
        state->mDispatch, state->mWebApi, url, state->mContextName, kSyncName,
        [weak](int64_t id, ZovJsonDocumentPtr latest) {
            if (const auto held = weak.lock())
                held->mThinLatestVersions[id] = std::move(latest);
        },
        [state](ZovJsonDocumentPtr mainReply, Auth_Error mainError) {
            Auth_SyncUtils::PostCatalogueReply(state, std::move(mainReply), std::move(mainError));
        });
}

void StartPlatformIndependent(const Auth_URLPtr& url, const CloudPluginSyncStatePtr& state)
{
    // The reply is handed to the main context before anything is stored, because
    // PlatformIndependentStep writes to the state. The lambdas hold the state, so it outlives the
    // request.
    state->mWebApi.GetAPI2Data(
        url,
        [state](ZovJsonDocumentPtr reply, Auth_Error error) {
            ZovPostToMain(state->mDispatch, [state, reply = std::move(reply), error] {
                PlatformIndependentStep(reply, error, state);
            });
        },
        Auth_Network::GetArrayData());
}

// First link of the signed-in chain: keeps the account's own records by name for MergeLists.
// Elements without a name are dropped silently, unusable names with a warning.
void UserFolderStep(const ZovJsonDocumentPtr& reply, const Auth_Error& error,
                    const CloudPluginSyncStatePtr& state)
{
    std::string message;
    if (Failed(reply, error, message)) {
        FailList(state,
                 "SyncCloudPluginsForState: got error '%s' processing user folder for context:",
                 message, error);
        return;
    }
    ForEachElement(*reply, [&](const ZovJsonValue& element) {
        const std::string name = Text(element, "name");
        if (name.empty())
            return;
        if (!Auth_SyncUtils::IsSafeCatalogueName(name)) {
            WarnUnsafeName(name, "/user/plugins", state->mContextName);
            return;
        }
        // A name that comes twice keeps its later record.
        state->mUserRecords[name] = Copy(element);
    });
    // The next request starts after the whole account list is stored. The main step lies further
    // down this chain, so MergeLists finds mUserRecords complete.
    StartPlatformIndependent(PlatformIndependentURL(state->mWebApi), state);
}

// ---- the signed-out files

void StartSignedOut(const CloudPluginSyncStatePtr& state)
{
    const std::string base = Auth_SyncUtils::GetSignedOutCatalogueBaseURL(state->mWebApi);
    // Without a base URL there is nothing to read. The pass finishes without mListFailed, unlike a
    // fetch that brought no file.
    if (base.empty()) {
        Auth_SyncLog::Both(eZovLog_Severity_Info, state->mContextName,
                           "%s: not signed in, finishing sync for context:", kSyncName);
        Auth_SyncUtils::FinishCloudPluginsSync(state);
        return;
    }
    Auth_SyncLog::Both(eZovLog_Severity_Info, state->mContextName,
                       "%s: not signed in, reading the public plugin JSON from %s for context:",
                       kSyncName, base.c_str());
    // Set before the fetch, since the main step and the version steps read it later: in public
    // mode they take versions and root components from the files and send no web API request for
    // them.
    state->mPublicMode = true;
    const std::vector<std::string> urls =
        Auth_SyncUtils::GetPublicPluginFileURLs(base, Auth_Network::GetPlatformName());
    if (urls.empty()) {
        Auth_SyncUtils::FinishCloudPluginsSync(state);
        return;
    }
    // Without any file the catalogue is unknown, not empty: twelve 404s must
    // not prune every plug-in (the app pass's rule).
    Auth_SyncUtils::FetchPublicFiles(state->mWebApi, urls, kSyncName, "plugin", state->mContextName,
                                     [state](const ZovJsonDocumentPtr& joined, bool anyFetched) {
                                         // The flag is set before the reply is posted, so it
                                         // already stands when the main step runs and finishes the
                                         // pass.
                                         if (!anyFetched)
                                             state->mListFailed = true;
                                         Auth_SyncUtils::PostCatalogueReply(state, joined,
                                                                            Auth_Error::None());
                                     });
}

// ---- the version steps

void CountDown(const CloudPluginSyncStatePtr& state)
{
    // The decrement tests the old value: with 3 records pending the calls see 3, 2 and 1, and the
    // third one finishes. Each record must get here exactly once; a missed call leaves the pass
    // open, a second one ends it while other records are still waiting.
    if (state->mPendingCount-- == 1)
        Auth_SyncUtils::FinishCloudPluginsSync(state);
}

std::string NormalisedVersion(const CloudPluginInfo& record)
{
    // Used for log lines; the record itself keeps the version text as it was delivered.
    return ZovStringUtils::ParseVersion(record.mVersion);
}

// Logs a record that failed without ending the pass; the caller still has to count it down.
// withVersion is false when the version request itself failed, as the version fields have not been
// filled from it then.
void LogRecordError(const CloudPluginSyncStatePtr& state, const CloudPluginInfo& record,
                    const Auth_Error& error, bool withVersion)
{
    // Checked first, so that the JSON text below is not built for a line nobody gets to see.
    if (!Auth_SyncLog::IsEnabled(eZovLog_Severity_MoreInfo))
        return;
    ZovJsonDocument detail;
    detail.SetObject();
    auto& allocator = detail.GetAllocator();
    detail.AddMember("context", ZovJsonValue(state->mContextName, allocator), allocator);
    const ZovJsonDocumentPtr errorJSON = error.ToJSON();
    ZovJsonValue errorValue;
    if (errorJSON)
        errorValue.CopyFrom(*errorJSON, allocator);
    detail.AddMember("error", errorValue, allocator);
    const std::string text = ZovVar::ToJSONString(detail);
    if (withVersion)
        Auth_SyncLog::Both(eZovLog_Severity_MoreInfo, text,
                           "SyncCloudPluginsForState: plug='%s', id=%lld, verID=%lld, ver=%s "
                           "failed:",
                           record.mID.c_str(), static_cast<long long>(record.mCatalogueID),
                           static_cast<long long>(record.mLatestVersionID),
                           NormalisedVersion(record).c_str());
    else
        Auth_SyncLog::Both(eZovLog_Severity_MoreInfo, text,
                           "SyncCloudPluginsForState: plug='%s', id=%lld failed:",
                           record.mID.c_str(), static_cast<long long>(record.mCatalogueID));
}

void LogRecordDone(const CloudPluginSyncStatePtr& state, const CloudPluginInfo& record)
{
    if (!Auth_SyncLog::IsEnabled(eZovLog_Severity_MoreInfo))
        return;
    Auth_SyncLog::Both(eZovLog_Severity_MoreInfo, state->mContextName,
                       "SyncCloudPluginsForState: plug='%s', id=%lld, verID=%lld, ver=%s, "
                       "context:",
                       record.mID.c_str(), static_cast<long long>(record.mCatalogueID),
                       static_cast<long long>(record.mLatestVersionID),
                       NormalisedVersion(record).c_str());
}

// Last step of a record whose version came without a root component. It fills in the manifest or
// logs the failure, and each way out counts the record down once.
void RootComponentStep(const ZovJsonDocumentPtr& reply, Auth_Error error,
                       const std::shared_ptr<CloudPluginInfo>& record,
                       const CloudPluginSyncStatePtr& state)
{
    if (!error.IsError()) {
        if (reply && reply->IsObject()) {
            record->mRootManifest = reply;
            record->NoteJsonPrint();
            LogRecordDone(state, *record);
            CountDown(state);
            return;
        }
        // A reply without an error that is no JSON object gets an error made here, so that the log
        // line below has something to show. That is why the error is taken by value.
        error = Auth_Error(ZovSrv_ErrorKeys::kAuthRemoteDataError, "data is invalid",
                           Auth_Error::kSeverityMajor);
    }
    LogRecordError(state, *record, error, true);
    CountDown(state);
}

// Stores what is known of the latest version and decides whether the record is done. An error or a
// version id of 0 leaves the version fields untouched and counts down. With a root manifest the
// record is complete. Without one, a signed-in pass requests it, while a public pass warns and
// goes on without.
void VersionStep(int64_t versionID, const std::string& version,
                 const std::vector<Auth_Network::PluginVersionInfo>& previous,
                 const ZovJsonDocumentPtr& rootManifest, bool published, const Auth_Error& error,
                 const std::shared_ptr<CloudPluginInfo>& record,
                 const CloudPluginSyncStatePtr& state)
{
    if (error.IsError()) {
        LogRecordError(state, *record, error, false);
    } else if (versionID != 0) {
        // The fields are filled before the root component is requested, because RootComponentStep
        // logs the version from the record and adds nothing but the manifest.
        record->mLatestVersionID = versionID;
        record->mPreviousVersions = previous;
        record->mRootManifest = rootManifest;
        record->mVersion = version;
        record->mPublished = published;
        if (rootManifest) {
            record->NoteJsonPrint();
            LogRecordDone(state, *record);
        } else if (!state->mPublicMode) {
            // The callback holds the record and the state until the answer arrives, then moves to
            // the main context, where the record is changed and counted.
            state->mWebApi.GetRootComponent(
                record->mCatalogueID, versionID,
                [record, state](ZovJsonDocumentPtr reply, Auth_Error rootError) {
                    ZovPostToMain(state->mDispatch,
                                  [record, state, reply = std::move(reply), rootError] {
                                      RootComponentStep(reply, rootError, record, state);
                                  });
                });
            // Returns past the countdown below: RootComponentStep does it for this record. Falling
            // through would count the record twice.
            return;
        } else {
            Auth_SyncLog::Both(eZovLog_Severity_Warn, state->mContextName,
                               "SyncCloudPluginsForState: plug='%s', id=%lld, verID=%lld from "
                               "the public plugin JSON without a root component, context:",
                               record->mID.c_str(), static_cast<long long>(record->mCatalogueID),
                               static_cast<long long>(versionID));
        }
    }
    CountDown(state);
}

// ---- the main step

// The merged records in plug-in id order: a catalogue element of the reply
// as it stands, or a document made from the account's record, each with the
// document that holds it. The main step is the last to read the reply and
// the merged documents, so it takes values out of them instead of copying.
struct MergedRecord {
    std::string id;
    // Points into the document that owner holds. Moving a MergedRecord moves the shared pointer
    // and not the document, so the pointer stays good through sorting and merging.
    ZovJsonValue* value;
    ZovJsonDocumentPtr owner;
};

// Orders by the bytes of the id, the same order that SortKey yields. SortKeepingLast, HasFirst and
// the final merge in MergeLists all rely on the two agreeing.
bool IdBefore(const MergedRecord& a, const MergedRecord& b)
{
    return a.id < b.id;
}

// The sort key of a record: its id's first 16 bytes as two big-endian words
// (zeros past the end), its id and its place. Unequal words order two ids as
// their bytes do; equal words leave it to the ids themselves, then the places.
struct SortKey {
    // For "ab" this is 0x6162000000000000 and for "abc" 0x6162630000000000, so "ab" sorts first,
    // as it does as a string. The tail is 0 for both.
    uint64_t head;
    uint64_t tail;
    // A view of the string in the records vector, not a copy: that string must stay where it is
    // for as long as the key is compared.
    std::string_view id;
    // The record's index before sorting. It leads back to the record and puts records with one id
    // in the order they were added.
    std::size_t place;

    SortKey(std::string_view text, std::size_t at)
        : head(Word(text, 0)), tail(Word(text, 8)), id(text), place(at)
    {
    }

    static uint64_t Word(std::string_view text, std::size_t from)
    {
        // With 8 bytes at hand they are loaded at once and swapped: "abcdefgh" loads as
        // 0x6867666564636261 on a little-endian machine and becomes 0x6162636465666768. The memcpy
        // allows an address that is not aligned.
        if (std::endian::native == std::endian::little && text.size() >= from + 8) {
            uint64_t bytes;
            std::memcpy(&bytes, text.data() + from, 8);
            return __builtin_bswap64(bytes);
        }
        uint64_t word = 0;
        // The slower way for short texts gives the same word, with zeros for missing bytes; a
        // start past the end gives 0. The cast to unsigned char keeps bytes from 0x80 up from
        // being sign-extended, which would spoil the order.
        for (std::size_t i = from; i < from + 8; ++i)
            word = (word << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
        return word;
    }
    // Places differ within one sort, so no two keys are equal and the result is fixed even though
    // std::sort is not stable.
    friend bool operator<(const SortKey& a, const SortKey& b)
    {
        if (a.head != b.head)
            return a.head < b.head;
        if (a.tail != b.tail)
            return a.tail < b.tail;
        if (a.id != b.id)
            return a.id < b.id;
        return a.place < b.place;
    }
};

// A vector used as a sorted map. Records are first appended in any order, then SortKeepingLast
// makes the ids ordered and unique, and only after that may HasFirst search them.
struct RecordMap {
    std::vector<MergedRecord> records;

    void Put(const std::string& key, ZovJsonDocumentPtr document)
    {
        // The raw pointer is read before the document is moved; afterwards the parameter would be
        // null.
        ZovJsonValue* value = document.get();
        records.push_back(MergedRecord{key, value, std::move(document)});
    }

    // Orders the records by id; of several with one id the last put stays.
    void SortKeepingLast()
    {
        // A list already in order skips the keys and is compacted in place. Equal neighbours pass
        // as sorted, so the loop further down still has to drop duplicates.
        if (!std::is_sorted(records.begin(), records.end(), IdBefore)) {
            // Sorts small keys and moves each record once.
            std::vector<SortKey> keys;
            keys.reserve(records.size());
            for (std::size_t i = 0; i < records.size(); ++i)
                keys.emplace_back(records[i].id, i);
            std::sort(keys.begin(), keys.end());
            std::vector<MergedRecord> sorted;
            sorted.reserve(keys.size());
            for (auto key = keys.begin(); key != keys.end(); ++key) {
                const auto next = key + 1;
                // Keeps the last key of each run of equal ids. Ids b, a, b at places 0, 1, 2 sort
                // to (a,1), (b,0), (b,2), and the records at places 1 and 2 stay. The ids are
                // compared before the move, and keys already passed are not read again, as their
                // strings may have been moved away.
                if (next == keys.end() || next->id != key->id)
                    sorted.push_back(std::move(records[key->place]));
            }
            records = std::move(sorted);
            return;
        }
        // out marks the next free slot and never runs ahead of it, so the records still to be
        // compared are untouched. For a, b, b the first b is skipped and the second moves to slot
        // 1.
        auto out = records.begin();
        for (auto it = records.begin(); it != records.end(); ++it) {
            const auto next = it + 1;
            if (next != records.end() && next->id == it->id)
                continue;
            // Avoids moving a record onto itself while nothing has been dropped yet.
            if (out != it)
                *out = std::move(*it);
            ++out;
        }
        records.erase(out, records.end());
    }

    // Binary search in the first count records, which must be sorted and at most as many as there
    // are. Records appended behind them are not looked at, so Put may be called between searches.
    bool HasFirst(std::size_t count, const std::string& key) const
    {
        const auto end = records.begin() + static_cast<std::ptrdiff_t>(count);
        const auto found = std::lower_bound(
            records.begin(), end, key,
            [](const MergedRecord& record, const std::string& id) { return record.id < id; });
        return found != end && found->id == key;
    }
};

// Sets the member, moving value in (a value from another pool needs the
// document to keep that pool alive).
void ReplaceMember(ZovJsonDocument& document, const char* name, ZovJsonValue&& value)
{
    auto& allocator = document.GetAllocator();
    // Removed first, so that the name does not end up in the object twice.
    document.RemoveMember(name);
    document.AddMember(ZovJsonValue(name, allocator), std::move(value), allocator);
}

ZovJsonValue* MutableMember(ZovJsonValue& object, const char* name)
{
    // The object comes in as non-const, so taking const off a pointer into it is allowed. The
    // result is null if the member is absent.
    return const_cast<ZovJsonValue*>(Member(object, name));
}

// Joins the main list with the account's records into one list, ordered by name and without
// duplicates. A name found in the reply alone uses its element in place; one found in both gets a
// copy of the account's record with catalogue values put in; one found in the account's list alone
// is added with a warning.
RecordMap MergeLists(const ZovJsonDocumentPtr& reply, const CloudPluginSyncStatePtr& state)
{
    RecordMap merged;
    // Records whose id is there but no positive 64-bit integer (2^64, -1,
    // null, a text) are left out, with one warning for the pass.
    size_t badIds = 0;
    std::string firstBad;
    ForEachElement(*reply, [&](ZovJsonValue& element) {
        if (!element.IsObject())
            return;
        const std::string key = Text(element, "name");
        if (!Auth_SyncUtils::IsSafeCatalogueName(key)) {
            WarnUnsafeName(key, "/plugins", state->mContextName);
            return;
        }
        if (const ZovJsonValue* id = Member(element, "id");
            id && !(id->IsInt64() && id->GetInt64() > 0)) {
            // Counts each bad id but keeps the text of the first one, for the single warning after
            // the loop.
            if (badIds++ == 0)
                firstBad = "'" + key + "' (id " + ZovVar::ToJSONString(*id, false) + ")";
            return;
        }
        const auto user = state->mUserRecords.find(key);
        if (user == state->mUserRecords.end()) {
            merged.records.push_back(MergedRecord{key, &element, reply});
            return;
        }
        // A copy, because members are replaced below and the state's record is to stay as it was
        // received.
        ZovJsonDocumentPtr document = Copy(*user->second);
        if (!document->IsObject())
            document->SetObject();
        // The two members moved in below still use the reply's memory. The document therefore
        // holds on to the reply; without this they would dangle once the reply is released.
        document->SetAllocatorOwner(reply);
        ReplaceMember(*document, "id", ZovJsonValue(Int64(element, "id")));
        if (ZovJsonValue* latest = MutableMember(element, "latest_version"))
            ReplaceMember(*document, "latest_version", std::move(*latest));
        // Replaced if the catalogue has an object here; otherwise the account's own plugin_data
        // stays. latest_version above is taken over whenever it is present.
        if (ZovJsonValue* data = MutableMember(element, "plugin_data"); data && data->IsObject())
            ReplaceMember(*document, "plugin_data", std::move(*data));
        merged.Put(key, std::move(document));
    });
    // Has to come before served is taken and before HasFirst is called, since both need the
    // ordered list without duplicates.
    merged.SortKeepingLast();
    if (badIds > 0)
        Auth_SyncLog::Both(eZovLog_Severity_Warn, state->mContextName,
                           "%s: skipping %zu record(s) of /plugins whose id is not a positive "
                           "integer, the first %s, context:",
                           kSyncName, badIds, firstBad.c_str());

    // The account's records come in id order and none of them is in the
    // reply, so they merge into place.
    const std::size_t served = merged.records.size();
    for (const auto& [key, user] : state->mUserRecords) {
        if (merged.HasFirst(served, key))
            continue;
        if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Warn))
            ZovLog::PrintfWithText(
                eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                "Consider if user was granted plugin with insufficient permissions to view it.",
                "%s: Permissions Error.  %s exists in '/user/plugins', but not '/plugins'.",
                kMainStepName, key.c_str());
        ZovJsonDocumentPtr document = Copy(*user);
        if (!document->IsObject())
            document->SetObject();
        // In the account's list the catalogue id is read from "plugin_id", while the main step
        // reads "id" from every merged record.
        ReplaceMember(*document, "id", ZovJsonValue(Int64(*user, "plugin_id")));
        // A missing latest_version is added as null. ResolveLatestVersion then takes it as present
        // but degenerate, and so does not ask the web API for the versions of a plug-in the
        // catalogue did not list.
        if (!Member(*document, "latest_version"))
            ReplaceMember(*document, "latest_version", ZovJsonValue());
        merged.Put(key, std::move(document));
    }
    // Both halves are ordered and share no id, so one merge puts the whole list in order, as the
    // main step needs for its insertions.
    std::inplace_merge(merged.records.begin(),
                       merged.records.begin() + static_cast<std::ptrdiff_t>(served),
                       merged.records.end(), IdBefore);
    return merged;
}

// Picks the record's latest version and runs or starts its version step.
// owner: the document that holds source, which nothing reads afterwards.
void ResolveLatestVersion(const std::string& id, ZovJsonValue& source,
                          const ZovJsonDocumentPtr& owner,
                          const std::shared_ptr<CloudPluginInfo>& record,
                          const CloudPluginSyncStatePtr& state)
{
    // Decides the fallback: content plug-ins turn to the platform-independent list when their own
    // entry is unusable, others are compared with the thin binary's version.
    const bool content = Auth_SyncUtils::IsContentID(record->mType);
    // Points into the reply or the state's records, both alive until the
    // version step has run.
    const ZovJsonValue* candidate = nullptr;
    // The candidate when it is source's own, which may be taken apart.
    ZovJsonValue* ownCandidate = nullptr;
    bool degenerate = false;
    std::string note;
    if (ZovJsonValue* latest = MutableMember(source, "latest_version")) {
        // A latest_version without a numeric id, such as null, is no candidate. It is remembered
        // as degenerate, which rules out the web API request at the end.
        if (Auth_Network::HasNumericID(latest)) {
            candidate = latest;
            ownCandidate = latest;
            note = content ? " (platform independent, per-host)" : "";
        } else {
            degenerate = true;
            note = " (degenerate)";
        }
    }
    if (content && !candidate) {
        const auto found = state->mPlatformIndependentRecords.find(record->mCatalogueID);
        if (found != state->mPlatformIndependentRecords.end() && found->second)
            if (const ZovJsonValue* latest = Member(*found->second, "latest_version")) {
                candidate = latest;
                note = " (platform independent, all)";
            }
    }
    if (!content) {
        const auto thin = state->mThinLatestVersions.find(record->mCatalogueID);
        if (thin != state->mThinLatestVersions.end() && thin->second) {
            // The candidate may be null here, in which case the thin record can still be picked on
            // its own.
            const auto [picked, thinChosen] =
                Auth_Network::PickNewerVersionRecord(candidate, thin->second.get());
            if (picked && thinChosen) {
                const bool hadCandidate = candidate != nullptr;
                candidate = thin->second.get();
                // The thin record belongs to the state's map and not to source, so it has to be
                // read and not taken apart.
                ownCandidate = nullptr;
                degenerate = false;
                note = hadCandidate ? " (thin binary)" : " (thin binary, no universal record)";
                Auth_SyncLog::Authlib(
                    eZovLog_Severity_Info,
                    "plugin_id = %s, using latest_version information: version %s, thin binary "
                    "(%s)%s",
                    id.c_str(), Text(*candidate, "version").c_str(),
                    Text(*candidate, "platform").c_str(),
                    hadCandidate ? "" : ", no universal record");
            }
        }
    }
    Auth_SyncLog::Authlib(eZovLog_Severity_Debug, "plugin_id = %s, %s latest_version information%s",
                          id.c_str(), candidate ? "using" : "NOT using", note.c_str());

    if (candidate) {
        int64_t versionID = 0;
        std::string version;
        std::string description;
        ZovJsonDocumentPtr root;
        bool published = false;
        // Source's own version is not read again by others, so its values can be moved out, with
        // owner passed along for the memory they sit in. Records from the state's maps go through
        // the reading variant.
        if (ownCandidate)
            Auth_Network::TakePluginVersionInfo(record->mCatalogueID, *ownCandidate, owner,
                                                versionID, version, description, root, published);
        else
            Auth_Network::ReadPluginVersionInfo(record->mCatalogueID, *candidate, versionID,
                                                version, description, root, published);
        // Read after the candidate may have been taken apart, like the "root" member below.
        // TakePluginVersionInfo therefore has to leave both members in place.
        record->mPlatform = Text(*candidate, "platform");
        if (state->mPublicMode && !root) {
            // In the public files the root component can sit in the version record itself. It is
            // copied into a document of its own, and VersionStep then treats it like any other
            // manifest.
            if (const ZovJsonValue* publicRoot = Member(*candidate, "root");
                publicRoot && publicRoot->IsObject())
                root = Copy(*publicRoot);
            else
                Auth_SyncLog::Both(eZovLog_Severity_Warn, state->mContextName,
                                   "SyncCloudPluginsForState: public plugin JSON of %s carries no "
                                   "root component, context:",
                                   id.c_str());
        }
        VersionStep(versionID, version, {}, root, published, Auth_Error::None(), record, state);
        return;
    }
    // No version and no request to make: the id of 0 lets VersionStep do nothing but count down.
    // The record stays in the cloud records without a version.
    if (degenerate || state->mPublicMode) {
        VersionStep(0, std::string(), {}, nullptr, false, Auth_Error::None(), record, state);
        return;
    }
    // Reached when signed in and no list had a latest_version for the record. The callback holds
    // the record and the state until the versions arrive, and VersionStep may then start a further
    // request for the root component.
    state->mWebApi.GetLatestPluginVersions(
        record->mCatalogueID, !content,
        [record, state](int64_t versionID, const std::string& version, const std::string&,
                        const std::vector<Auth_Network::PluginVersionInfo>& previous,
                        const ZovJsonDocumentPtr& root, bool published, Auth_Error error) {
            VersionStep(versionID, version, previous, root, published, error, record, state);
        },
        true);
}

// The members of a merged record the main step reads, found in one walk.
enum RecordMember {
    kRecordID,
    kRecordDescription,
    kRecordAuthor,
    kRecordType,
    kRecordPluginData,
    kRecordMembers
};
// The names must stand in the order of the enum, whose values index the pointers that Members
// returns. Adding a member means changing both; a name left out here would compile and leave an
// empty entry.
constexpr std::array<std::string_view, kRecordMembers> kRecordNames = {
    "id", "description", "author", "type", "plugin_data"};

// Makes a record for each merged entry and starts its version step. Some records are done within
// the loop, others when their requests answer; whichever counts down last finishes the pass.
void MainStep(ZovJsonDocumentPtr reply, Auth_Error error, const CloudPluginSyncStatePtr& state)
{
    std::string message;
    if (Failed(reply, error, message)) {
        FailList(state,
                 "SyncCloudPluginsForState: got error '%s' processing all folder for contex:",
                 message, error);
        return;
    }
    RecordMap merged = MergeLists(reply, state);
    // With no records nothing would ever count down, so the pass is finished here.
    if (merged.records.empty()) {
        Auth_SyncUtils::FinishCloudPluginsSync(state);
        return;
    }
    // Set to the full number before the loop, because version steps can count down while it runs.
    // Counting up per record would let the first finished one end the pass.
    state->mPendingCount = static_cast<int32_t>(merged.records.size());
    for (MergedRecord& entry : merged.records) {
        const std::string& id = entry.id;
        ZovJsonValue* source = entry.value;
        // All values wanted from source are read before ResolveLatestVersion, which may move parts
        // of it away.
        const auto members = Members(*source, kRecordNames);
        auto record = std::make_shared<CloudPluginInfo>();
        record->mID = id;
        record->mCatalogueID = Int64Of(members[kRecordID]);
        record->mDescription = TextOf(members[kRecordDescription]);
        record->mAuthor = TextOf(members[kRecordAuthor]);
        record->mType = TextOf(members[kRecordType]);
        record->mBuyable = Auth_SyncUtils::IsBuyable(id);
        if (const ZovJsonValue* data = members[kRecordPluginData]; data && data->IsObject()) {
            // A pointer into the merged document and not a copy, which is why mSource holds that
            // document for as long as the record lives.
            record->mPluginData = data;
            record->mSource = entry.owner;
        }
        if (state->mPublicMode)
            record->mPublicComponents = Auth_SyncUtils::PublicComponentRecords(*source);
        // The ids come in order: each record goes in at the end.
        state->mCloudRecords.insert_or_assign(state->mCloudRecords.end(), id, record);
        // Comes after the insertion, since the last countdown can finish the pass inside this call
        // and the record must be in the map by then. The map and the callbacks share the record,
        // so later changes show in both.
        ResolveLatestVersion(id, *source, entry.owner, record, state);
    }
}

} // namespace

// Picks the way into the pass: public files when signed out, the platform-independent list for a
// CLI run with an active filter, the account's own list otherwise.
void Auth_SyncUtils::RunCloudPluginSync(const CloudPluginSyncStatePtr& state)
{
    CheckMainThread(kSyncName);
    const auto service = state->mService.lock();
    // A service that is already gone counts as not signed in.
    const bool signedIn = service && service->IsAccountSignedIn();
    if (!signedIn) {
        StartSignedOut(state);
        return;
    }
    const Auth_Service::CliSyncFilter& filter = service->GetCliSyncFilter();
    // This way leaves out the account's list, so the pass adds no account records and the merge
    // works from the catalogue alone. The names narrow this request, and PlatformIndependentStep
    // adds them to the main one.
    if (Auth_Service::IsCliMode() && filter.mActive) {
        Auth_URLPtr url = PlatformIndependentURL(state->mWebApi);
        for (const std::string& name : filter.mPluginNames)
            url->AddParameter("name", name);
        StartPlatformIndependent(url, state);
        return;
    }
    state->mWebApi.GetAPI2Data(
        state->mWebApi.GetUserPluginsURL(),
        [state](ZovJsonDocumentPtr reply, Auth_Error error) {
            ZovPostToMain(state->mDispatch, [state, reply = std::move(reply), error] {
                UserFolderStep(reply, error, state);
            });
        },
        Auth_Network::GetArrayData());
}

// The way into the main step for both the signed-in and the signed-out pass. It posts even if the
// caller is already on the main context, so the main step does not run inside the caller's
// callback.
void Auth_SyncUtils::PostCatalogueReply(const CloudPluginSyncStatePtr& state,
                                        ZovJsonDocumentPtr reply, Auth_Error error)
{
    ZovPostToMain(state->mDispatch, [state, reply = std::move(reply), error = std::move(error)] {
        MainStep(reply, error, state);
    });
}

// Tells whether a name from a list may be used as a record's id. It refuses the empty name, the
// two dot names, slashes, blanks, '#', '?' and control bytes: "a/b" is refused, "..a" passes.
bool Auth_SyncUtils::IsSafeCatalogueName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Compared as unsigned, because a plain char may be negative from 0x80 up and would then
        // count as below 0x20. This way names with UTF-8 letters pass.
        const auto byte = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || c == ' ' || c == '#' || c == '?' || byte < 0x20 ||
               byte == 0x7f;
    });
}
