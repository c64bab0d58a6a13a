// The latest plug-in version in the phases this machine follows, its recent
// and branch versions, and the download size of one version.

#include "webapi/Auth_Network.h"

#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "tree/ZovSrv_ErrorKeys.h"

namespace {

// Queries the web API for version records and turns them into results for completions.
// GetLatestPluginVersions chains two list queries through GetLatestPluginVersionsForPhases, first
// for the configured phases and then for the branch phase, and joins their lists. The list query
// drops unpublished dev builds, may repeat itself once with a wider search, and reads its records
// through ReadPluginVersionInfo, which accepts plugin metadata as an object or as JSON text. Each
// completion captures copies of what the next step needs, so it does not depend on the caller's
// variables. GetPluginBundleSize works apart from this chain, with a query for a single version.
const char* const kBranch = "branch";
// The count of the repeated search when a shorter list held no published record. It also ends the
// repetition: a query that already asks for this many or more does not search again.
constexpr uint32_t kPublishedSearchCount = 30;

// Gives an empty string for a record that is no object, a missing member and a member of another
// type, so callers cannot tell these from a text that is really empty. The explicit length keeps
// text after an embedded null character.
std::string StringMember(const ZovJson::Value& record, const char* name)
{
    if (!record.IsObject())
        return std::string();
    const auto it = record.FindMember(name);
    if (it == record.MemberEnd() || !it->value.IsString())
        return std::string();
    return std::string(it->value.GetString(), it->value.GetStringLength());
}

// Only a JSON true counts. A missing member, the number 1 or the text "true" all read as
// unpublished, so a doubtful record is left out of the filtered list.
bool IsPublished(const ZovJson::Value& record)
{
    if (!record.IsObject())
        return false;
    const auto it = record.FindMember("published");
    return it != record.MemberEnd() && it->value.IsBool() && it->value.GetBool();
}

// The arguments go to a printf-style format by value and are used once per category. Pass plain
// types that match the format, such as the long long casts below, and not std::string.
template <typename... Args> void LogBoth(ZovLog_Severity severity, const char* format, Args... args)
{
    for (const ZovLog_Category category : {eZovLog_Category_Authlib, eZovLog_Category_TraceSync})
        ZovLog::Printf(category, severity, format, args...);
}

// The text travels beside the format instead of inside it, so server messages or raw metadata need
// no escaping of percent signs.
template <typename... Args>
void LogBothWithText(ZovLog_Severity severity, const std::string& text, const char* format,
                     Args... args)
{
    for (const ZovLog_Category category : {eZovLog_Category_Authlib, eZovLog_Category_TraceSync})
        ZovLog::PrintfWithText(category, severity, text.c_str(), format, args...);
}

} // namespace

void Auth_Network::GetLatestPluginVersions(int64_t pluginID, bool platformSpecific,
                                           PluginVersionsCompletion done,
                                           bool retryForPublished) const
{
    const std::vector<std::string> phases = GetPhasesFrom(ConfigKey_8071958229347413166.Get());
    const int64_t configured = ConfigKey_RecentPluginVersions.Get();
    // Negative and zero settings both give 0, which turns off the recent list and the branch
    // query. Large ones are cut before the narrowing cast: 5000 becomes 1000.
    const uint32_t count =
        configured > 0 ? static_cast<uint32_t>(std::min<int64_t>(configured, 1000)) : 0;
    // Captures a copy of this object, because the reply may come after the caller's own instance
    // is gone and the branch query still has to be sent from it.
    auto first = [self = *this, pluginID, platformSpecific, count, done](
                     int64_t versionID, const std::string& version, const std::string& description,
                     const std::vector<PluginVersionInfo>& recent,
                     const ZovJsonDocumentPtr& rootData, bool published, Auth_Error error) {
        // Without recent versions, or when the latest could not be found,
        // the first result is the answer: a failure is not hidden behind
        // the branch builds.
        if (count == 0 || error.IsError()) {
            if (done)
                done(versionID, version, description, recent, rootData, published, error);
            return;
        }
        // Takes only the version list from the branch reply. The latest version, its description
        // and its root data stay those of the first query, even if a branch build is newer.
        auto branch = [versionID, version, description, recent, rootData, published,
                       done](int64_t, const std::string&, const std::string&,
                             const std::vector<PluginVersionInfo>& branchVersions,
                             const ZovJsonDocumentPtr&, bool, Auth_Error) {
            // The branch versions follow the recent ones as a second block. The joined list is
            // neither sorted again nor freed of duplicates, so its order is not one by version or
            // date throughout.
            std::vector<PluginVersionInfo> all = recent;
            all.insert(all.end(), branchVersions.begin(), branchVersions.end());
            // The branch query's own error is dropped. The latest version is already known by now,
            // and a failed branch query passes an empty list, so the caller gets a success with
            // just the recent versions.
            Auth_Error cleared;
            cleared.Clear();
            if (done)
                done(versionID, version, description, all, rootData, published, cleared);
        };
        // Sent only from the first query's completion, so the two run one after the other. Unlike
        // the first query, this one asks for the order of creation.
        self.GetLatestPluginVersionsForPhases(pluginID, platformSpecific, {kBranch}, count, true,
                                              std::move(branch), true);
    };
    GetLatestPluginVersionsForPhases(pluginID, platformSpecific, phases, count, false,
                                     std::move(first), retryForPublished);
}

void Auth_Network::GetLatestPluginVersionsForPhases(int64_t pluginID, bool platformSpecific,
                                                    const std::vector<std::string>& phases,
                                                    uint32_t count, bool orderByCreatedAt,
                                                    PluginVersionsCompletion done,
                                                    bool retryForPublished) const
{
    // Used for the log lines only; the query itself carries every phase of the list.
    const std::string firstPhase = phases.empty() ? std::string() : phases.front();
    LogBoth(eZovLog_Severity_MoreInfo, "%s: plugID=%lld, phase=%s",
            "GetLatestPluginVersionsForPhases", static_cast<long long>(pluginID),
            firstPhase.c_str());
    Auth_URLPtr url = GetPluginVersionsOrderedURL(pluginID, orderByCreatedAt);
    if (platformSpecific)
        url->AddParameter("platform", GetPlatformName());
    for (const std::string& phase : phases)
        url->AddParameter("phase", phase);

    // Holds all the arguments of the query, since the handler may have to send the same query
    // again with a higher count.
    auto onList = [self = *this, pluginID, platformSpecific, phases, firstPhase, count,
                   orderByCreatedAt, done,
                   retryForPublished](ZovJsonDocumentPtr list, Auth_Error error) {
        if (!error.IsError() && list && list->IsArray() && list->Size() > 0) {
            const ZovJson::Value& latest = (*list)[0];
            // The first record alone decides whether the list is filtered. If it is published, or
            // of a phase other than dev, the list stays as it came, including unpublished records
            // further down.
            if (StringMember(latest, "phase") == "dev" && !IsPublished(latest)) {
                LogBoth(eZovLog_Severity_Warn,
                        "GetLatestPluginVersionsForPhases: contains unpublished versions for "
                        "plugID '%lld', excluding them",
                        static_cast<long long>(pluginID));
                // Every published record of the list, the last one too.
                auto published = std::make_shared<ZovJsonDocument>(ZovJson::kArrayType);
                // The records are copied with the new document's allocator, because list is
                // replaced below and its memory may go with it. Their order is kept, so the first
                // published record becomes the latest version.
                for (uint32_t i = 0; i < list->Size(); ++i)
                    if (IsPublished((*list)[i]))
                        published->PushBack(ZovJson::Value((*list)[i], published->GetAllocator()),
                                            published->GetAllocator());
                // Repeats at most once: the repeated call passes false for retryForPublished. With
                // a count of 5 the first query asks for 6 records and the repeated one for 31.
                if (published->Size() == 0 && count < kPublishedSearchCount && retryForPublished) {
                    LogBothWithText(eZovLog_Severity_Warn,
                                    "try again with a higher number of versions to search from",
                                    "GetLatestPluginVersionsForPhases: didn't find any published "
                                    "versions for plugID '%lld',",
                                    static_cast<long long>(pluginID));
                    self.GetLatestPluginVersionsForPhases(pluginID, platformSpecific, phases,
                                                          kPublishedSearchCount, orderByCreatedAt,
                                                          done, false);
                    // The repeated query now owns the answer. Going on here would call done a
                    // second time.
                    return;
                }
                // May be an empty array, which fails the size check below and ends in the "No
                // cloud version returned" error.
                list = published;
            }
        }
        // Checked again because the filter above may have emptied a list that had records.
        if (!error.IsError() && list && list->IsArray() && list->Size() > 0) {
            int64_t versionID = 0;
            std::string version;
            std::string description;
            ZovJsonDocumentPtr rootData;
            bool published = false;
            ReadPluginVersionInfo(pluginID, (*list)[0], versionID, version, description, rootData,
                                  published);
            std::vector<PluginVersionInfo> recent;
            // Starts at index 0, so the latest version is also the first recent entry if its
            // version parses. With a count of 0 the list stays empty.
            if (count != 0)
                for (uint32_t i = 0; i < list->Size(); ++i) {
                    PluginVersionInfo entry;
                    ReadPluginVersionListEntry(pluginID, (*list)[i], entry);
                    // An entry whose version text cannot be parsed is left out of the recent list.
                    // The latest version above is passed on without this check.
                    if (!ZovStringUtils::ParseVersion(entry.mVersion).empty())
                        recent.push_back(std::move(entry));
                }
            if (done)
                done(versionID, version, description, recent, rootData, published, error);
            return;
        }
        // A reply that succeeded but left no record becomes an error here, so that callers need
        // not detect an empty result themselves. A request that failed keeps its own error.
        if (!error.IsError())
            error = Auth_Error(ZovSrv_ErrorKeys::kAuthRemoteDataError, "No cloud version returned");
        LogBothWithText(eZovLog_Severity_Error, error.mMessage,
                        "GetLatestPluginVersionsForPhases: plugID=%lld phase=%s, error='%s', "
                        "description:",
                        static_cast<long long>(pluginID), firstPhase.c_str(), error.mCode.c_str());
        if (done)
            done(0, std::string(), std::string(), {}, nullptr, false, error);
    };
    // Asks for one more than count, for the latest version itself. With a count of 0 this still
    // requests one record, without which there would be no latest version to report.
    GetVersionListIncludingThin(url, platformSpecific, orderByCreatedAt, count + 1,
                                std::move(onList));
}

// Resets every output except rootData, which is left as passed in when the record has no
// plugin_meta, an empty one or one of another type. Pass an empty pointer to be able to tell
// whether root data was found.
void Auth_Network::ReadPluginVersionInfo(int64_t pluginID, const ZovJson::Value& record,
                                         int64_t& versionID, std::string& version,
                                         std::string& description, ZovJsonDocumentPtr& rootData,
                                         bool& published)
{
    versionID = 0;
    if (record.IsObject()) {
        // An id that is missing or no 64-bit integer leaves the 0 set above; the other members are
        // still read.
        const auto id = record.FindMember("id");
        if (id != record.MemberEnd() && id->value.IsInt64())
            versionID = id->value.GetInt64();
    }
    version = StringMember(record, "version");
    description = StringMember(record, "description");
    published = IsPublished(record);
    if (!record.IsObject())
        return;
    const auto meta = record.FindMember("plugin_meta");
    if (meta == record.MemberEnd())
        return;
    if (meta->value.IsObject()) {
        rootData = std::make_shared<ZovJsonDocument>();
        // A deep copy into the new document's own allocator, so the root data can outlive the list
        // that holds the record.
        rootData->CopyFrom(meta->value, rootData->GetAllocator());
        return;
    }
    if (!meta->value.IsString() || meta->value.GetStringLength() == 0)
        return;
    const std::string text(meta->value.GetString(), meta->value.GetStringLength());
    rootData = std::make_shared<ZovJsonDocument>();
    if (ZovVar::ParseJSON(*rootData, text)) {
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Debug,
                       "GetLatestVersions: got root component data for plugin ID %lld, version "
                       "%lld",
                       static_cast<long long>(pluginID), static_cast<long long>(versionID));
        return;
    }
    LogBothWithText(eZovLog_Severity_Warn, text,
                    "GetLatestVersions: invalid root component data for plugin ID %lld, version "
                    "%lld",
                    static_cast<long long>(pluginID), static_cast<long long>(versionID));
    // Drops the half-filled document, so a set rootData means that the text was parsed.
    rootData.reset();
}

// Like ReadPluginVersionInfo, but moves a plugin_meta object out of the record instead of copying
// it. The record is changed by this, so read its metadata only once. Metadata given as text is
// still parsed by ReadPluginVersionInfo.
void Auth_Network::TakePluginVersionInfo(int64_t pluginID, ZovJson::Value& record,
                                         const ZovJsonDocumentPtr& owner, int64_t& versionID,
                                         std::string& version, std::string& description,
                                         ZovJsonDocumentPtr& rootData, bool& published)
{
    ZovJsonDocumentPtr taken;
    // Without an owner nothing is moved, as nothing would keep the moved members' memory alive;
    // the copying path then serves the call.
    if (owner && record.IsObject()) {
        const auto meta = record.FindMember("plugin_meta");
        if (meta != record.MemberEnd() && meta->value.IsObject()) {
            // The moved members stay in owner's pool.
            taken = std::make_shared<ZovJsonDocument>();
            taken->SetAllocatorOwner(owner);
            *taken = meta->value.Move();
        }
    }
    // Has to come after the move: plugin_meta is no longer an object by then, so the large copy is
    // skipped while the id, version and other members are still there.
    ReadPluginVersionInfo(pluginID, record, versionID, version, description, rootData, published);
    if (taken)
        rootData = std::move(taken);
}

void Auth_Network::ReadPluginVersionListEntry(int64_t pluginID, const ZovJson::Value& record,
                                              PluginVersionInfo& entry)
{
    ZovJsonDocumentPtr rootData;
    ReadPluginVersionInfo(pluginID, record, entry.mId, entry.mVersion, entry.mDescription, rootData,
                          entry.mPublished);
    if (!rootData)
        return;
    // Cleared only once root data was found; a record without any leaves the hash of the passed
    // entry as it was. Parsed text may also be an array or a number, hence the object check that
    // follows.
    entry.mDataVersionHash.clear();
    if (rootData->IsObject()) {
        const auto manifest = rootData->FindMember("algo_manifest");
        if (manifest != rootData->MemberEnd())
            entry.mDataVersionHash = StringMember(manifest->value, "data_version_hash");
    }
}

// Reports a size or an error through done. The phases limit the search, so a branch build is asked
// for only with includeBranch.
void Auth_Network::GetPluginBundleSize(int64_t pluginID, const std::string& version,
                                       bool includeBranch, SizeCompletion done) const
{
    std::vector<std::string> phases = GetPhasesFrom(ConfigKey_8071958229347413166.Get());
    if (includeBranch)
        phases.emplace_back(kBranch);
    Auth_URLPtr url = GetPluginVersionsURL(pluginID, version);
    for (const std::string& phase : phases)
        url->AddParameter("phase", phase);
    url->AddParameter("platform", GetPlatformName());

    auto onRecord = [done](ZovJsonDocumentPtr reply, Auth_Error error) {
        if (!done)
            return;
        if (error.IsError()) {
            done(0, error);
            return;
        }
        // The query names one version, so anything but a single record counts as not found instead
        // of picking one of several.
        if (reply && reply->IsArray() && reply->Size() == 1 && (*reply)[0].IsObject()) {
            const ZovJson::Value& record = (*reply)[0];
            const auto meta = record.FindMember("plugin_meta");
            ZovJsonDocument parsed;
            if (meta != record.MemberEnd() && meta->value.IsString() &&
                ZovVar::ParseStringValue(parsed, meta->value) && parsed.IsObject() &&
                parsed.HasMember("total_size")) {
                const ZovJson::Value& size = parsed["total_size"];
                // Zero is accepted as a size, while -1, 12.5 or the text "12" is not.
                if (size.IsUint64()) {
                    done(size.GetUint64(), Auth_Error());
                    return;
                }
                // A size that is no byte count is no size, not an empty one.
                done(0, Auth_Error(ZovSrv_ErrorKeys::kAuthRemoteDataError,
                                   "total_size is not a byte count"));
                return;
            }
        }
        // Reached for an empty or unexpected reply, and also for a single record whose metadata is
        // missing, cannot be parsed or has no total_size.
        done(0, Auth_Error(ZovSrv_ErrorKeys::kAuthVersionNotFound, "No cloud version returned"));
    };
    GetVersionRecordPreferringThin(url, true, true, std::move(onRecord), GetArrayData());
}
