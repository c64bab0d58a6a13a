// Platform names, the thin (single-architecture) builds published beside the
// universal Mac builds, and the queries and merge that prefer them.

#include "webapi/Auth_Network.h"
#include "webapi/Auth_NetworkPrivate.h"

#include "foundation/ZovStringUtils.h"
#include "foundation/log/ZovLog.h"
#include "platform/ZovPlatformInfo.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"

#include <algorithm>
#include <cstring>

namespace {

// Chooses between the records of two queries, one for the thin platform and one for the URL as
// given. GetVersionRecordPreferringThin takes a lone valid thin record and otherwise falls back to
// the universal query; GetVersionListIncludingThin runs both in turn, and
// CombineThinAndUniversalVersionLists decides from the two errors whether to merge, pass one on or
// fail. When GetThinPlatform is empty, both methods send just the universal query. Text and
// ArrayLength turn absent or mistyped JSON into an empty string or 0, which lets the merge treat a
// missing document as an empty list.
const ZovJson::Value* Element(const ZovJsonDocumentPtr& document, uint32_t index)
{
    // Needs a non-null document and an index below ArrayLength. The pointer leads into the
    // document, which must outlive it.
    return &(*document)[index];
}

uint32_t ArrayLength(const ZovJsonDocumentPtr& document)
{
    return document && document->IsArray() ? document->Size() : 0;
}

std::string Text(const ZovJson::Value& record, const char* name)
{
    if (!record.IsObject())
        return std::string();
    const auto it = record.FindMember(name);
    if (it == record.MemberEnd() || !it->value.IsString())
        return std::string();
    return std::string(it->value.GetString(), it->value.GetStringLength());
}

// Newest first: true when a sorts before b.
bool Newer(const ZovJson::Value* a, const ZovJson::Value* b, bool orderByCreatedAt)
{
    // Dates are compared as text, which follows time only when they share one format with the
    // largest unit first: "2024-10-01" beats "2024-09-30". A record without the field gives an
    // empty string and sorts last.
    if (orderByCreatedAt)
        return Text(*a, "created_at") > Text(*b, "created_at");
    return ZovStringUtils::CompareVersions(Text(*a, "version"), Text(*b, "version")) > 0;
}

} // namespace

std::string Auth_Network::GetPlatformName()
{
    return "mac";
}

// An empty result means thin builds are switched off. Otherwise the name is joined from two parts,
// such as "mac_arm64" when the architecture is "arm64".
std::string Auth_Network::GetThinPlatform()
{
    if (!ConfigKey_ThinBinarySupport.Get())
        return std::string();
    return GetPlatformName() + "_" + GetMachineArchitecture();
}

// False means url was left as it was; the two methods that query for thin builds then take the
// universal path.
bool Auth_Network::AddThinPlatformParam(const Auth_URLPtr& url, const std::string& key)
{
    const std::string thin = GetThinPlatform();
    if (thin.empty() || !url)
        return false;
    url->AddParameter(key, thin, true);
    return true;
}

void Auth_Network::GetAPI2DataOnContext(bool onMainContext, const Auth_URLPtr& url, Completion done,
                                        GetProps props) const
{
    if (onMainContext)
        GetAPI2DataMainThread(url, std::move(done), std::move(props));
    else
        GetAPI2Data(url, std::move(done), std::move(props));
}

bool Auth_Network::HasNumericID(const ZovJson::Value* value)
{
    if (!value || !value->IsObject())
        return false;
    // An id of 0, or one sent as a string, counts as no id; GetInt64 is reached only after IsInt64
    // has confirmed the type.
    const auto it = value->FindMember("id");
    return it != value->MemberEnd() && it->value.IsInt64() && it->value.GetInt64() != 0;
}

// The flag is true when candidate is chosen. A record without a valid id loses to one that has it,
// and two such records give null and false.
std::pair<const ZovJson::Value*, bool>
Auth_Network::PickNewerVersionRecord(const ZovJson::Value* current, const ZovJson::Value* candidate)
{
    const bool currentValid = HasNumericID(current);
    if (!HasNumericID(candidate))
        return {currentValid ? current : nullptr, false};
    if (!currentValid)
        return {candidate, true};
    // Only a strictly older candidate loses: with "2.0" on both sides candidate wins.
    if (ZovStringUtils::CompareVersions(Text(*candidate, "version"), Text(*current, "version")) < 0)
        return {current, false};
    return {candidate, true};
}

void Auth_Network::GetVersionRecordPreferringThin(const Auth_URLPtr& url, bool preferThin,
                                                  bool onMainContext, Completion done,
                                                  GetProps props) const
{
    // The copy takes the platform parameter, so that url stays fit for the universal request. url
    // must not be null.
    auto thinURL = std::make_shared<Auth_URL>(*url);
    if (!preferThin || !AddThinPlatformParam(thinURL, "platform")) {
        GetAPI2DataOnContext(onMainContext, url, std::move(done), std::move(props));
        return;
    }
    // The fallback gets a copy of the shape as the caller made it, so that
    // nothing the thin request collected reaches the universal one.
    GetProps fallbackProps = props;
    // Mutable, because the fallback moves done and fallbackProps out; the callback must therefore
    // run no more than once.
    auto thinDone = [self = *this, url, onMainContext, done = std::move(done),
                     fallbackProps](ZovJsonDocumentPtr reply, Auth_Error error) mutable {
        const std::string version = url->GetParameter("version");
        const uint32_t count = ArrayLength(reply);
        // Zero records, or one without a valid id, fall back without a warning; an error or
        // several records are logged first. The thin error never reaches the caller.
        if (!error.IsError() && count == 1 && HasNumericID(Element(reply, 0))) {
            ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Info,
                           "GetVersionRecordPreferringThin: version %s, thin binary (%s)",
                           version.c_str(), Text(*Element(reply, 0), "platform").c_str());
            if (done)
                done(reply, Auth_Error());
            return;
        }
        if (error.IsError())
            ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                           "GetVersionRecordPreferringThin: version %s, thin platform query failed "
                           "('%s'), using universal",
                           version.c_str(), error.mMessage.c_str());
        else if (count >= 2)
            ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                           "GetVersionRecordPreferringThin: version %s, %d thin records found, "
                           "expected 1, using universal",
                           version.c_str(), static_cast<int>(count));
        self.GetAPI2DataOnContext(onMainContext, url, std::move(done), std::move(fallbackProps));
    };
    GetAPI2DataOnContext(onMainContext, thinURL, std::move(thinDone), std::move(props));
}

// The universal request starts only after the thin one has completed, whatever its outcome, so the
// caller waits for both. maxCount goes to each query and is applied again in the merge, since two
// full lists may hold twice as many.
void Auth_Network::GetVersionListIncludingThin(const Auth_URLPtr& url, bool includeThin,
                                               bool orderByCreatedAt, uint32_t maxCount,
                                               Completion done) const
{
    auto thinURL = std::make_shared<Auth_URL>(*url);
    if (!includeThin || !AddThinPlatformParam(thinURL, "platform")) {
        GetAPI2DataMainThread(url, std::move(done), GetArrayDataMax(maxCount));
        return;
    }
    auto thinDone = [self = *this, url, orderByCreatedAt, maxCount, done = std::move(done)](
                        ZovJsonDocumentPtr thin, Auth_Error thinError) mutable {
        if (thinError.IsError())
            ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                           "GetVersionListIncludingThin: thin platform query failed ('%s'), using "
                           "universal only",
                           thinError.mMessage.c_str());
        auto universalDone = [orderByCreatedAt, maxCount, done = std::move(done),
                              thin = std::move(thin), thinError = std::move(thinError)](
                                 ZovJsonDocumentPtr universal, Auth_Error universalError) {
            auto [document, error] = AuthNetworkPrivate::CombineThinAndUniversalVersionLists(
                universal, universalError, thin, thinError, orderByCreatedAt, maxCount);
            if (done)
                done(document, error);
        };
        self.GetAPI2DataMainThread(url, std::move(universalDone), GetArrayDataMax(maxCount));
    };
    GetAPI2DataMainThread(thinURL, std::move(thinDone), GetArrayDataMax(maxCount));
}

namespace AuthNetworkPrivate {

// Builds a new array of the thin records plus the universal ones whose version no thin record has.
// Thin 2.0 with universal 2.0 and 1.9 gives thin 2.0, then universal 1.9 when ordering by version.
// Either document may be null or no array and then counts as empty.
ZovJsonDocumentPtr MergeThinAndUniversalVersionLists(const ZovJsonDocumentPtr& universal,
                                                     const ZovJsonDocumentPtr& thin,
                                                     bool orderByCreatedAt, uint32_t maxCount)
{
    std::vector<const ZovJson::Value*> records;
    const uint32_t thinLength = ArrayLength(thin);
    for (uint32_t i = 0; i < thinLength; ++i)
        if (Auth_Network::HasNumericID(Element(thin, i)))
            records.push_back(Element(thin, i));
    // Marks the end of the thin records. Universal ones are appended behind it and must stay out
    // of the version comparison, or two universal records of one version would shadow each other.
    const size_t thinCount = records.size();

    const uint32_t universalLength = ArrayLength(universal);
    for (uint32_t i = 0; i < universalLength; ++i) {
        const ZovJson::Value* record = Element(universal, i);
        if (!Auth_Network::HasNumericID(record))
            continue;
        const std::string version = Text(*record, "version");
        const bool shadowed = std::any_of(
            records.begin(), records.begin() + static_cast<ptrdiff_t>(thinCount),
            [&](const ZovJson::Value* t) {
                return ZovStringUtils::CompareVersions(Text(*t, "version"), version) == 0;
            });
        if (!shadowed)
            records.push_back(record);
    }

    // Stable, so records that compare equal keep the order they were gathered in, thin before
    // universal.
    std::stable_sort(records.begin(), records.end(),
                     [orderByCreatedAt](const ZovJson::Value* a, const ZovJson::Value* b) {
                         return Newer(a, b, orderByCreatedAt);
                     });
    // Cutting after the sort drops the records that rank last; a maxCount of 0 leaves an empty
    // array.
    if (records.size() > maxCount)
        records.resize(maxCount);

    // Until this loop ends the pointers refer to the two source documents, which must stay alive
    // and unchanged; the records are copied with merged's allocator.
    auto merged = std::make_shared<ZovJsonDocument>(ZovJson::kArrayType);
    for (const ZovJson::Value* record : records)
        merged->PushBack(ZovJson::Value(*record, merged->GetAllocator()), merged->GetAllocator());

    if (thinCount > 0)
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Info,
                       "MergeThinAndUniversalVersionLists: %d thin (%s) and %d universal versions, "
                       "%d kept",
                       static_cast<int>(thinCount), Auth_Network::GetThinPlatform().c_str(),
                       static_cast<int>(universalLength), static_cast<int>(records.size()));
    return merged;
}

std::pair<ZovJsonDocumentPtr, Auth_Error>
CombineThinAndUniversalVersionLists(const ZovJsonDocumentPtr& universal,
                                    const Auth_Error& universalError,
                                    const ZovJsonDocumentPtr& thin, const Auth_Error& thinError,
                                    bool orderByCreatedAt, uint32_t maxCount)
{
    // A failed or absent thin reply passes the universal result through untouched, without
    // filtering, sorting or cutting.
    if (thinError.IsError() || !thin)
        return {universal, universalError};
    // The thin list can stand in for a failed universal query, and the error is then dropped. If
    // no record is left after the merge, the universal error is reported.
    if (universalError.IsError()) {
        ZovJsonDocumentPtr merged =
            MergeThinAndUniversalVersionLists(nullptr, thin, orderByCreatedAt, maxCount);
        if (merged->Size() > 0) {
            ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                           "CombineThinAndUniversalVersionLists: universal platform query failed "
                           "('%s'), using the %d thin versions only",
                           universalError.mMessage.c_str(), static_cast<int>(merged->Size()));
            return {merged, Auth_Error()};
        }
        ZovLog::Printf(
            eZovLog_Category_Authlib, eZovLog_Severity_Warn,
            "CombineThinAndUniversalVersionLists: universal platform query failed ('%s') "
            "and the thin query returned no versions, reporting the failure",
            universalError.mMessage.c_str());
        return {universal, universalError};
    }
    return {MergeThinAndUniversalVersionLists(universal, thin, orderByCreatedAt, maxCount),
            Auth_Error()};
}

} // namespace AuthNetworkPrivate
