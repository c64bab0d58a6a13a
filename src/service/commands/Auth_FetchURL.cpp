#include "service/commands/Auth_FetchURL.h"

#include "cloud/Cloud_AddressFilter.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "net/Ntwk_HTTPUtils.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "service/commands/Auth_CommandHost.h"
#include "service/commands/Auth_CommandUtils.h"
#include "service/commands/Auth_FetchedDataObject.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_Folder.h"
#include "tree/ZovSrv_ToolInfo.h"

#include <mutex>
#include <utility>

namespace {

constexpr ZovLog_Category kCategory = eZovLog_Category_Authlib;
constexpr const char* kJsonType = "application/json";
constexpr const char* kHtmlType = "text/html";
constexpr const char* kFetchedFolder = "fetched";

// The gate, then the line (the format stays a literal the compiler checks).
#define FETCH_LOG(severity, ...)                                                                   \
    do {                                                                                           \
        if (ZovLog::IsLineEnabled(kCategory, severity))                                            \
            ZovLog::Printf(kCategory, severity, __VA_ARGS__);                                      \
    } while (false)

std::mutex& ClientMutex()
{
    static std::mutex sMutex;
    return sMutex;
}

std::shared_ptr<IHTTP_Client>& ClientSlot()
{
    static std::shared_ptr<IHTTP_Client> sClient;
    return sClient;
}

std::shared_ptr<IHTTP_Client> CurrentClient()
{
    std::lock_guard lock(ClientMutex());
    return ClientSlot();
}

// Byte for byte, lower case: "HTTPS://" and "http://" are refused.
bool IsHttpsURL(const std::string& url)
{
    return url.size() >= 8 && url.compare(0, 8, "https://") == 0;
}

struct FetchResult {
    ZovJsonDocumentPtr mDocument; // {"url", "content_type", "data"}
    std::string mContentType;
    std::string mURL;
};

FetchResult MakeFetchResult(const std::string& url, const std::string& body)
{
    FetchResult result;
    result.mURL = url;
    ZovJsonDocument parsed;
    const bool isJson = ZovVar::ParseJSON(parsed, body);
    result.mContentType = isJson ? kJsonType : kHtmlType;
    result.mDocument = std::make_shared<ZovJsonDocument>();
    ZovJsonDocument& document = *result.mDocument;
    auto& allocator = document.GetAllocator();
    document.SetObject();
    document.AddMember("url", ZovJsonValue(url, allocator), allocator);
    document.AddMember("content_type", ZovJsonValue(result.mContentType, allocator), allocator);
    ZovJsonValue data;
    if (isJson)
        data.CopyFrom(parsed, allocator);
    else
        data.SetString(body, allocator);
    document.AddMember("data", data, allocator);
    return result;
}

// Stores the result under the application and key when the tree allows it;
// every case answers success with the result.
void Persist(Auth_CommandHost* host, const FetchResult& result, int64_t appId,
             const std::string& key)
{
    if (!host)
        return;
    const std::shared_ptr<ZovSrv_Object> apps = host->GetCatalogAppsFolder();
    if (!apps) {
        FETCH_LOG(eZovLog_Severity_Warn,
                  "Auth_FetchURL - apps/all folder not found for persistence");
        return;
    }
    const ZovSrv_Object::Ptr app = apps->FindChildShared(std::to_string(appId));
    if (!app) {
        FETCH_LOG(eZovLog_Severity_Warn, "Auth_FetchURL - app %lld not found for persistence",
                  static_cast<long long>(appId));
        return;
    }
    ZovSrv_Object::Ptr folder = app->FindChildShared(kFetchedFolder);
    if (!folder) {
        folder = std::make_shared<ZovSrv_Folder>(kFetchedFolder, false);
        app->AddChild(folder.get());
    } else if (!std::dynamic_pointer_cast<ZovSrv_Folder>(folder)) {
        return;
    }
    ZovSrv_Object::Ptr child = folder->FindChildShared(key);
    std::shared_ptr<Auth_FetchedDataObject> object;
    if (!child) {
        object = std::make_shared<Auth_FetchedDataObject>(key);
        folder->AddChild(object.get());
    } else {
        object = std::dynamic_pointer_cast<Auth_FetchedDataObject>(child);
        if (!object)
            return;
    }
    object->SetData((*result.mDocument)["data"], result.mContentType, result.mURL);
}

// The answer of one transfer, on the main context.
void FinishFetch(Auth_CommandHost* host, const std::string& url, int64_t appId,
                 const std::string& key, bool persist, int32_t status, const std::string& message,
                 const std::shared_ptr<std::string>& body, ZovSrv_Completion& completion)
{
    if (status == 0 && message == Cloud_AddressFilter::kRefusedText) {
        FETCH_LOG(eZovLog_Severity_Error, "Auth_FetchURL - host is local or private: %s",
                  url.c_str());
        completion(ZovSrv_ErrorKeys::kAuthFetchUrlInvalidUrl, nullptr);
        return;
    }
    if (status < 200 || status > 299 || !body) {
        FETCH_LOG(eZovLog_Severity_Error, "Auth_FetchURL - HTTP %d fetching %s: %s",
                  static_cast<int>(status), url.c_str(), message.c_str());
        completion(ZovSrv_ErrorKeys::kAuthFetchUrlHttpError, nullptr);
        return;
    }
    // The client may stop a body at its announced length, before any of it
    // is held.
    if (body->size() > Auth_FetchURL::kMaxBodyBytes || IHTTP_Client::IsBodyOverLimit(message)) {
        FETCH_LOG(eZovLog_Severity_Error, "Auth_FetchURL - response too large: %zu bytes from %s",
                  body->size(), url.c_str());
        completion(ZovSrv_ErrorKeys::kAuthFetchUrlResponseTooLarge, nullptr);
        return;
    }
    const FetchResult result = MakeFetchResult(url, *body);
    if (persist)
        Persist(host, result, appId, key);
    completion(nullptr, result.mDocument);
}

void LookUpManifest(const std::shared_ptr<Auth_CommandHost>& host, const std::string& manifestKey,
                    int64_t appId, const std::string& key, bool persist,
                    ZovSrv_Completion& completion)
{
    if (!host) {
        completion(ZovSrv_ErrorKeys::kInvalidObject, nullptr);
        return;
    }
    const std::shared_ptr<ZovSrv_Object> apps = host->GetCatalogAppsFolder();
    if (!apps) {
        FETCH_LOG(eZovLog_Severity_Error, "Auth_FetchURL - apps/all folder not found");
        completion(ZovSrv_ErrorKeys::kInvalidObject, nullptr);
        return;
    }
    const ZovSrv_Object::Ptr app = apps->FindChildShared(std::to_string(appId));
    if (!app) {
        FETCH_LOG(eZovLog_Severity_Error, "Auth_FetchURL - app %lld not found",
                  static_cast<long long>(appId));
        completion(ZovSrv_ErrorKeys::kInvalidObject, nullptr);
        return;
    }
    if (!host->IsCloudApp(*app)) {
        completion(ZovSrv_ErrorKeys::kInvalidObject, nullptr);
        return;
    }
    ZovJsonDocument meta;
    std::string url;
    bool found = false;
    if (app->GetPropertyValue("app_meta", meta, meta.GetAllocator()) && meta.IsObject()) {
        const auto member = meta.FindMember(
            ZovJsonValue(manifestKey.data(), static_cast<ZovJson::SizeType>(manifestKey.size())));
        if (member != meta.MemberEnd() && member->value.IsString()) {
            url.assign(member->value.GetString(), member->value.GetStringLength());
            found = true;
        }
    }
    if (!found) {
        FETCH_LOG(eZovLog_Severity_Error,
                  "Auth_FetchURL - manifest_key '%s' not found in app_meta for app %lld",
                  manifestKey.c_str(), static_cast<long long>(appId));
        completion(ZovSrv_ErrorKeys::kAuthFetchUrlManifestKeyNotFound, nullptr);
        return;
    }
    if (!IsHttpsURL(url)) {
        FETCH_LOG(eZovLog_Severity_Error, "Auth_FetchURL - URL from manifest must use HTTPS: %s",
                  url.c_str());
        completion(ZovSrv_ErrorKeys::kAuthFetchUrlInvalidUrl, nullptr);
        return;
    }
    Auth_FetchURL::DoFetch(host, url, appId, key, persist, completion);
}

} // namespace

void Auth_FetchURL::SetHTTPClient(std::shared_ptr<IHTTP_Client> client)
{
    std::lock_guard lock(ClientMutex());
    ClientSlot() = std::move(client);
}

void Auth_FetchURL::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription(
        "fetch_url", "Fetches JSON or HTML content from a public HTTPS URL and optionally "
                     "persists it under an app in the server object tree");
    info.AddStringParameter("url", false,
                            "HTTPS URL to fetch (explicit mode; either url or manifest_key is "
                            "required)");
    info.AddIntParameter("app_id", false,
                         "App ID for persistence or manifest lookup (required when manifest_key "
                         "is provided)");
    info.AddStringParameter("manifest_key", false,
                            "Key in app_meta containing the URL to fetch (manifest mode)");
    info.AddStringParameter("key", false,
                            "Storage key under /fetched/ (required when app_id is provided)");
}

void Auth_FetchURL::Execute(ZovSrv_Object* /*target*/, const ZovJsonDocumentPtr& parameters,
                            ZovSrv_Completion completion)
{
    if (!parameters || !parameters->IsObject()) {
        completion(ZovSrv_ErrorKeys::kMissingField, nullptr);
        return;
    }
    const std::string url = Auth_CommandUtils::TextMember(*parameters, "url");
    const std::string manifestKey = Auth_CommandUtils::TextMember(*parameters, "manifest_key");
    const std::string key = Auth_CommandUtils::TextMember(*parameters, "key");
    int64_t appId = -1;
    if (parameters->HasMember("app_id") && (*parameters)["app_id"].IsInt64())
        appId = (*parameters)["app_id"].GetInt64();
    const bool hasAppId = appId >= 0;

    const char* refusal = nullptr;
    if (url.empty() && manifestKey.empty())
        refusal = "Auth_FetchURL - either 'url' or 'manifest_key' is required";
    else if (!manifestKey.empty() && !hasAppId)
        refusal = "Auth_FetchURL - 'app_id' is required when 'manifest_key' is provided";
    else if (hasAppId && key.empty())
        refusal = "Auth_FetchURL - 'key' is required when 'app_id' is provided";
    if (refusal) {
        FETCH_LOG(eZovLog_Severity_Error, "%s", refusal);
        completion(ZovSrv_ErrorKeys::kMissingField, nullptr);
        return;
    }
    // The key names a child in the tree: one plain name. A "/" in it would
    // store an object that no path reaches, "." and ".." name paths of their
    // own, and a NUL cuts the name short.
    const char* keyRefusal = nullptr;
    if (hasAppId && key.find('/') != std::string::npos)
        keyRefusal = "Auth_FetchURL - 'key' must not contain '/': ";
    else if (hasAppId && (key.find('\0') != std::string::npos || key == "." || key == ".."))
        keyRefusal = "Auth_FetchURL - 'key' must be one plain name: ";
    if (keyRefusal) {
        FETCH_LOG(eZovLog_Severity_Error, "%s%s", keyRefusal, key.c_str());
        completion(ZovSrv_ErrorKeys::kInvalidValue, nullptr);
        return;
    }
    const bool persist = hasAppId;
    if (!url.empty()) {
        if (!IsHttpsURL(url)) {
            FETCH_LOG(eZovLog_Severity_Error, "Auth_FetchURL - URL must use HTTPS: %s",
                      url.c_str());
            completion(ZovSrv_ErrorKeys::kAuthFetchUrlInvalidUrl, nullptr);
            return;
        }
        DoFetch(Host(), url, appId, key, persist, std::move(completion));
        return;
    }
    ZovDispatch::PostOnMain(
        [host = Host(), manifestKey, appId, key, persist, completion]() mutable {
            LookUpManifest(host, manifestKey, appId, key, persist, completion);
        });
}

void Auth_FetchURL::DoFetch(const std::shared_ptr<Auth_CommandHost>& host, const std::string& url,
                            int64_t appId, const std::string& key, bool persist,
                            ZovSrv_Completion completion)
{
    auto options = std::make_shared<HTTP_Options>();
    options->mUserAgent = Ntwk_HTTPUtils::GetUserAgent();
    options->mTimeout = kTimeoutSeconds;
    options->mMaxRedirects = 0;
    options->mVerifyHost = true;
    options->mVerifyPeer = true;
    options->mUseCookies = false;
    options->mMaxBodySize = kMaxBodyBytes;
    // A relay to this machine's or the local network's own services is
    // refused on the address the transfer would connect to.
    options->mPublicAddressesOnly = true;

    const std::shared_ptr<IHTTP_Client> client = CurrentClient();
    if (!client) {
        FinishFetch(host.get(), url, appId, key, persist, 0, "no HTTP client", nullptr, completion);
        return;
    }
    // The client answers on its own thread; the answer, stored or not, is
    // given on the main context.
    static_cast<void>(client->HTTPRequestString(
        IHTTP_Client::eHTTP_GET, url,
        // The completion moves along to the main context, where it runs and
        // is released: the client drops this function on its own thread.
        [host, url, appId, key, persist, completion = std::move(completion)](
            int32_t status, const std::string& message, std::shared_ptr<std::string> body) mutable {
            ZovDispatch::PostOnMain([host, url, appId, key, persist,
                                     completion = std::move(completion), status, message,
                                     body = std::move(body)]() mutable {
                FinishFetch(host.get(), url, appId, key, persist, status, message, body,
                            completion);
            });
        },
        options));
}
