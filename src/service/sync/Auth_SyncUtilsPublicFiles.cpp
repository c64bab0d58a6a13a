// The public catalogue files read while nobody is signed in: where they lie,
// whether a fetched file is usable, and the component records a plug-in's
// file yields for the download manager.

#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "service/sync/Auth_CatalogueJson.h"
#include "service/sync/Auth_SyncLog.h"
#include "service/sync/Auth_SyncUtils.h"
#include "webapi/Auth_CloudLink.h"
#include "webapi/Auth_Network.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <utility>

namespace {

using namespace Auth_CatalogueJson;

// Guards Settings(). The reference that function returns is used only under this lock; other code
// works on the copy from GetPublicCatalogueSettings.
std::mutex gSettingsMutex;

Auth_SyncUtils::PublicCatalogueSettings& Settings()
{
    static Auth_SyncUtils::PublicCatalogueSettings settings;
    return settings;
}

std::string HostOf(const std::string& url)
{
    const size_t scheme = url.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t end = url.find_first_of("/:", start);
    std::string host =
        url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    for (char& c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host;
}

// Why a component cannot be used, or nullptr.
const char* ComponentProblem(const std::string& name, const ZovJsonValue& value)
{
    // Each returned text completes the log sentence in PublicComponentRecords, which puts the
    // component's name in front of it. The name is checked first because it becomes a path segment
    // of the download URL.
    if (name.empty())
        return "has an empty name";
    if (!Auth_SyncUtils::IsSafeCatalogueName(name))
        return "has an invalid name";
    if (!value.IsObject())
        return "is not an object";
    const std::string hash = Text(value, "hash");
    if (hash.empty())
        return "has no hash";
    // The digest names the file in its URL: 96 hex digits and nothing else.
    constexpr size_t kHashDigits = 96;
    // The length is compared before the digits, so a long hash is rejected without a scan. Upper
    // and lower case digits both pass, and the hash is used later exactly as written.
    if (hash.size() != kHashDigits || !std::all_of(hash.begin(), hash.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        }))
        return "has a hash that is not 96 hex digits";
    return nullptr;
}

} // namespace

// Returns a copy made under the lock, so the caller can go on using it while
// SetPublicCatalogueSettings replaces the original.
Auth_SyncUtils::PublicCatalogueSettings Auth_SyncUtils::GetPublicCatalogueSettings()
{
    std::lock_guard lock(gSettingsMutex);
    return Settings();
}

void Auth_SyncUtils::SetPublicCatalogueSettings(PublicCatalogueSettings settings)
{
    std::lock_guard lock(gSettingsMutex);
    Settings() = std::move(settings);
}

// A non-empty override wins whatever the API host is. Otherwise the public endpoint is used only
// if the host of apiBase equals mProductionAPIHost; as HostOf yields lower case without a port,
// the setting must be written that way to match. An empty result means there is no public
// catalogue, and the URL list builders then return no URLs.
std::string Auth_SyncUtils::GetPublicCatalogueBaseURL(const std::string& apiBase,
                                                      const std::string& override)
{
    std::string base = override;
    if (base.empty()) {
        const PublicCatalogueSettings settings = GetPublicCatalogueSettings();
        if (HostOf(apiBase) == settings.mProductionAPIHost)
            base = settings.mPublicEndpoint;
    }
    // The URL builders add their own "/", so "b//" must become "b" here to avoid doubled slashes.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

// With base "b", platform "p" and id "x", an entry of mPlatformPluginIDs gives
// "b/plugins/x/x_p.json" and one of mAllPlatformPluginIDs gives "b/plugins/x/x_all.json". The
// platform-specific files come first, each group in the order of its setting.
std::vector<std::string> Auth_SyncUtils::GetPublicPluginFileURLs(const std::string& base,
                                                                 const std::string& platform)
{
    std::vector<std::string> urls;
    if (base.empty())
        return urls;
    const PublicCatalogueSettings settings = GetPublicCatalogueSettings();
    for (const std::string& id : settings.mPlatformPluginIDs)
        urls.push_back(base + "/plugins/" + id + "/" + id + "_" + platform + ".json");
    for (const std::string& id : settings.mAllPlatformPluginIDs)
        urls.push_back(base + "/plugins/" + id + "/" + id + "_all.json");
    return urls;
}

const std::vector<Auth_SyncUtils::PublicAppFile>& Auth_SyncUtils::GetPublicAppFiles()
{
    static const std::vector<PublicAppFile> rows = {
        {"ORLEN", "orlen"}, {"Zov_Vadazid", "Zov_Vadazid"}, {"Zov_Assistant", "zov-assistant"}};
    return rows;
}

// With base "b", folder "f", name "n" and platform "p" this gives "b/apps/f/n_p.json". A row
// without a folder lies directly under the base as "b/n.json", and the platform is ignored. An
// empty base is not checked here; GetPublicAppFileURLs does that.
std::string Auth_SyncUtils::GetPublicAppFileURL(const std::string& base, const PublicAppFile& row,
                                                const std::string& platform)
{
    if (row.mFolder.empty())
        return base + "/" + row.mName + ".json";
    return base + "/apps/" + row.mFolder + "/" + row.mName + "_" + platform + ".json";
}

std::vector<std::string> Auth_SyncUtils::GetPublicAppFileURLs(const std::string& base,
                                                              const std::string& platform)
{
    std::vector<std::string> urls;
    if (base.empty())
        return urls;
    for (const PublicAppFile& row : GetPublicAppFiles())
        urls.push_back(GetPublicAppFileURL(base, row, platform));
    return urls;
}

bool Auth_SyncUtils::IsUsablePublicRecord(const ZovJsonValue& record)
{
    const ZovJsonValue* schema = Member(record, "schema_version");
    // The version must be stored as an integer and be exactly 1, so a file of any other schema is
    // skipped instead of being half understood. An id of 0 counts as no id.
    return schema && schema->IsInt64() && schema->GetInt64() == 1 && Int64(record, "id") != 0 &&
           !Text(record, "name").empty();
}

// All or nothing: a single bad component yields nullptr for the whole file, so the caller never
// gets a partial component list. nullptr also stands for a missing base_url and for missing or
// empty components, so a returned array holds at least one record.
ZovJsonDocumentPtr Auth_SyncUtils::PublicComponentRecords(const ZovJsonValue& record)
{
    std::string base = Text(record, "base_url");
    const ZovJsonValue* latest = Member(record, "latest_version");
    const ZovJsonValue* components = latest ? Member(*latest, "components") : nullptr;
    if (base.empty() || !components || !components->IsObject() ||
        components->MemberBegin() == components->MemberEnd())
        return nullptr;
    if (base.back() != '/')
        base += '/';

    auto records = std::make_shared<ZovJsonDocument>();
    records->SetArray();
    auto& allocator = records->GetAllocator();
    for (auto member = components->MemberBegin(); member != components->MemberEnd(); ++member) {
        // Built from pointer and length so that a name with an embedded zero character reaches the
        // name check whole instead of cut short.
        const std::string name(member->name.GetString(), member->name.GetStringLength());
        if (const char* problem = ComponentProblem(name, member->value)) {
            if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Error))
                ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Error,
                               "PublicComponentRecords (%s) - component \"%s\" %s; not using the "
                               "public file's components",
                               Text(record, "name").c_str(), name.c_str(), problem);
            return nullptr;
        }
        const std::string hash = Text(member->value, "hash");
        const ZovJsonValue* root = Member(member->value, "root");
        ZovJsonValue entry;
        entry.SetObject();
        // The entry's values use the allocator of records because the entry ends up inside that
        // document, which outlives this loop and the source record.
        entry.AddMember("name", ZovJsonValue(name, allocator), allocator);
        entry.AddMember("version", ZovJsonValue(hash, allocator), allocator);
        // The hash serves twice, as the version and as the last URL segment: base "b/", component
        // "c" and hash "h" give "b/c/h". New content therefore means both a new version and a new
        // address.
        entry.AddMember("url", ZovJsonValue(base + name + "/" + hash, allocator), allocator);
        // A component without a "root" member is recorded as false.
        entry.AddMember("root", ZovJsonValue(root && ZovVar::ToBool(*root)), allocator);
        entry.AddMember("size", ZovJsonValue(static_cast<int64_t>(Int64(member->value, "size"))),
                        allocator);
        records->PushBack(entry, allocator);
    }
    return records;
}

// Command line mode gets an empty base, which leads to no public file URLs at all, even when the
// override key is set.
std::string Auth_SyncUtils::GetSignedOutCatalogueBaseURL(const Auth_Network& webApi)
{
    if (Auth_Service::IsCliMode())
        return std::string();
    const std::shared_ptr<Auth_CloudLink> link = webApi.GetLink();
    return GetPublicCatalogueBaseURL(link ? link->GetAPI2BaseURL() : std::string(),
                                     ConfigKey_5727034510379867789.Get());
}

namespace {

// State shared by the replies of one FetchPublicFiles call and kept alive by the step callbacks
// that hold it. It has no lock, so the steps must not run at the same time. mSyncName and mKind
// are plain pointers, so the strings passed in must live until the last reply.
struct PublicFiles {
    ZovJsonDocumentPtr mJoined = std::make_shared<ZovJsonDocument>();
    uint64_t mRemaining = 0;
    bool mAnyFetched = false; // some file came back with 200 and a document
    const char* mSyncName = "";
    const char* mKind = "";
    std::string mContextName;
    Auth_SyncUtils::PublicFilesDone mDone;
};

void AddPublicFile(const std::shared_ptr<PublicFiles>& files, const std::string& url,
                   int32_t status, const std::string& errorText, const ZovJsonDocumentPtr& document)
{
    // Set before the content is judged, so that mDone can tell "nothing could be fetched" from
    // "files came but none was usable".
    files->mAnyFetched = files->mAnyFetched || (status == 200 && document);
    const bool usable = document && Auth_SyncUtils::IsUsablePublicRecord(*document);
    if (status == 200 && usable) {
        // Copied with the joined document's allocator, because the fetched document can be freed
        // once its reply is handled.
        ZovJsonValue copy(*document, files->mJoined->GetAllocator());
        files->mJoined->PushBack(copy, files->mJoined->GetAllocator());
    } else {
        Auth_SyncLog::Both(eZovLog_Severity_Info, files->mContextName,
                           "%s: skipping public %s JSON %s (http %d, error '%s', usable %s) for "
                           "context:",
                           files->mSyncName, files->mKind, url.c_str(), static_cast<int>(status),
                           errorText.c_str(), usable ? "true" : "false");
    }
    // Skipped files count down too, otherwise one failure would keep mDone from running. With
    // three URLs of which one fails, mDone runs once, after the third, with two records and true.
    if (--files->mRemaining == 0)
        files->mDone(files->mJoined, files->mAnyFetched);
}

} // namespace

// The done callback is run by the step of the last file to finish, so an empty urls list never
// calls it.
void Auth_SyncUtils::FetchPublicFiles(const Auth_Network& webApi,
                                      const std::vector<std::string>& urls, const char* syncName,
                                      const char* kind, const std::string& contextName,
                                      PublicFilesDone done)
{
    auto files = std::make_shared<PublicFiles>();
    files->mJoined->SetArray();
    // The full count must be set before the first request, because a step can run inside the loop
    // below. Counting up per request would let the first such step reach zero and call mDone
    // early.
    files->mRemaining = urls.size();
    files->mSyncName = syncName;
    files->mKind = kind;
    files->mContextName = contextName;
    files->mDone = std::move(done);
    for (const std::string& url : urls) {
        auto step = [files, url](int32_t status, const std::string& message,
                                 ZovJsonDocumentPtr document) {
            AddPublicFile(files, url, status, message, document);
        };
        // A false return means the request was not started, so the step is run by hand with status
        // 0 to log the file and keep the countdown right.
        if (!webApi.GetSignedOutPublicData(url, step))
            step(0, "no cloud service", nullptr);
    }
}
