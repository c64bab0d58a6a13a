#pragma once
// What the download manager is given in its tests and benchmarks: a feature
// key store with no values, an HTTP client whose requests the caller
// answers, a host of served objects the caller makes, and the making of a
// served plug-in with public component records. Free of the test framework.

#include "cloud/testing/Cloud_HTTPClientStub.h"
#include "foundation/ZovVar.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "service/core/Auth_DownloadHost.h"
#include "service/core/DownloadPluginProps.h"
#include "service/served/Auth_SrvCloudPlugin.h"
#include "support/ScriptedDownloadBody.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace dltest {

class NoKeys : public ZovFeatureKeyStore {
public:
    bool FindValue(const std::string&, Predicate, const Visitor&) const override { return false; }
};

// Requests are kept until the test answers them; a cancel is recorded and
// answered at once.
class ScriptedHTTP : public Cloud_HTTPClientStub {
public:
    struct Request {
        uint32_t id = 0;
        std::string url;
        HTTP_OptionsPtr options;
        DoneFn done;
        bool answered = false;
    };

    uint32_t HTTPRequest(EHTTPType, const std::string& url, DoneFn done,
                         HTTP_OptionsPtr options) override
    {
        mRequests.push_back({++mNextID, url, std::move(options), std::move(done)});
        return mNextID;
    }
    void CancelRequest(uint32_t id, CancelFn done) override
    {
        mCancelled.push_back(id);
        if (done)
            done(true);
    }

    // Requests not answered yet.
    std::vector<Request*> Open()
    {
        std::vector<Request*> open;
        for (auto& request : mRequests)
            if (!request.answered && !IsCancelled(request.id))
                open.push_back(&request);
        return open;
    }
    bool IsCancelled(uint32_t id) const
    {
        return std::find(mCancelled.begin(), mCancelled.end(), id) != mCancelled.end();
    }
    // Writes a body as the real client does: at the options' offset with the
    // file's other bytes kept (else into the file truncated), counted in
    // mBytesWritten.
    static void WriteBody(const HTTP_Options& o, const std::string& bytes)
    {
        const bool inPlace = o.mDownloadFileOffset >= 0;
        if (inPlace && !std::filesystem::exists(o.mDownloadFilePath))
            std::ofstream(o.mDownloadFilePath, std::ios::binary).close();
        std::fstream out(o.mDownloadFilePath,
                         inPlace ? std::ios::binary | std::ios::in | std::ios::out
                                 : std::ios::binary | std::ios::out | std::ios::trunc);
        if (inPlace)
            out.seekp(o.mDownloadFileOffset);
        out << bytes;
        if (o.mBytesWritten)
            o.mBytesWritten->fetch_add(bytes.size());
    }
    // Writes bytes into the request's file as the real client does
    // (zovtest::WriteScriptedBody), reports them as progress and completes
    // it with the code.
    static void Answer(Request& request, int32_t code, uint64_t bytes)
    {
        request.answered = true;
        const std::string message = zovtest::WriteScriptedBody(*request.options, code, bytes);
        if (request.options->mProgress && bytes > 0)
            request.options->mProgress(bytes, bytes);
        request.done(code, message, nullptr);
    }
    // Completes the request with a file of its range's size (made sparse,
    // without writing the bytes).
    static void AnswerSparse(Request& request, int32_t code = 206)
    {
        request.answered = true;
        const auto& o = *request.options;
        const uint64_t length = static_cast<uint64_t>(o.mRangeEnd - o.mRangeStart + 1);
        if (!std::filesystem::exists(o.mDownloadFilePath))
            std::ofstream(o.mDownloadFilePath, std::ios::binary).close();
        const uint64_t end =
            static_cast<uint64_t>(std::max<int64_t>(0, o.mDownloadFileOffset)) + length;
        if (std::filesystem::file_size(o.mDownloadFilePath) < end)
            std::filesystem::resize_file(o.mDownloadFilePath, end);
        if (o.mBytesWritten)
            o.mBytesWritten->fetch_add(length);
        request.done(code, "", nullptr);
    }
    // Answers with the exact size of its range (or of the whole resource).
    static void AnswerWhole(Request& request, uint64_t resourceSize)
    {
        const auto& o = *request.options;
        const bool ranged = o.mRangeStart >= 0;
        Answer(request, ranged ? 206 : 200,
               ranged ? static_cast<uint64_t>(o.mRangeEnd - o.mRangeStart + 1) : resourceSize);
    }

    std::vector<Request> mRequests;
    std::vector<uint32_t> mCancelled;
    uint32_t mNextID = 0;
};

class FakeHost : public Auth_DownloadHost {
public:
    std::shared_ptr<Auth_SrvCloudPluginBase> GetUserPlugin(const std::string&) override
    {
        return nullptr;
    }
    std::shared_ptr<Auth_SrvCloudPluginBase> GetCatalogPlugin(const std::string& id) override
    {
        const auto found = mCatalogue.find(id);
        return found == mCatalogue.end() ? nullptr : found->second;
    }
    std::shared_ptr<Auth_SrvCloudPluginBase> GetPluginOrContent(const std::string& id) override
    {
        return GetCatalogPlugin(id);
    }
    std::shared_ptr<Auth_SrvPluginBase> GetDiskPluginObject(const std::string& id) override
    {
        const auto found = mInstalled.find(id);
        return found == mInstalled.end() ? nullptr : found->second;
    }
    void ForEachCloudItem(
        const std::function<void(const std::string&,
                                 const std::shared_ptr<Auth_SrvCloudPluginBase>&)>& visit) override
    {
        const auto snapshot = mCatalogue;
        for (const auto& [key, item] : snapshot)
            visit(key, item);
    }
    void ForEachCatalogItem(
        const std::function<void(const std::string&,
                                 const std::shared_ptr<Auth_SrvCloudPluginBase>&)>& visit) override
    {
        ForEachCloudItem(visit);
    }
    // Every request is recorded; the fixture hands the rest to its manager.
    const char* SavePlugin(const DownloadPluginProps& request) override
    {
        mSaved.push_back(request);
        return mSavePlugin ? mSavePlugin(request) : nullptr;
    }
    std::shared_ptr<Auth_SrvVolumeFolder> GetVolumesFolder() const override { return nullptr; }
    bool IsInternetReachable() const override { return mReachable; }
    std::shared_ptr<ZovConnectionUtils::IReachability>
    MakeReconnectTracker(std::function<void(bool)> callback) override
    {
        ++mTrackersMade;
        return std::make_shared<ZovConnectionUtils::IReachability>(
            "api2.test", [callback](ZovConnectionUtils::IReachability::State state) {
                callback(state.mReachable);
            });
    }
    void SetReachabilityTracker(std::shared_ptr<ZovConnectionUtils::IReachability> tracker) override
    {
        mTracker = std::move(tracker);
    }
    std::shared_ptr<ZovConnectionUtils::IReachability> GetReachabilityTracker() const override
    {
        return mTracker;
    }
    // Posted, as the service does: the tracker may be reporting right now.
    void stopReachabilityTracking() override
    {
        ++mTrackerStops;
        ZovDispatch::PostOnMain([this] { mTracker.reset(); });
    }
    std::shared_ptr<HelperToolClientBase> GetHelperTool() const override { return mHelperTool; }
    void SyncDiskPlugins(const std::string& context) override { mDiskSyncs.push_back(context); }
    void ShowUserNotification(const std::string&, const std::string& text) override
    {
        mNotifications.push_back(text);
    }

    std::map<std::string, std::shared_ptr<Auth_SrvCloudPluginBase>> mCatalogue;
    std::vector<DownloadPluginProps> mSaved;
    std::function<const char*(const DownloadPluginProps&)> mSavePlugin;
    std::map<std::string, std::shared_ptr<Auth_SrvPluginBase>> mInstalled;
    bool mReachable = true;
    int mTrackersMade = 0;
    int mTrackerStops = 0;
    std::shared_ptr<ZovConnectionUtils::IReachability> mTracker;
    std::vector<std::string> mDiskSyncs;
    std::vector<std::string> mNotifications;
    // The helper tool's client the manager's steps are handed; none by
    // default (as for a lost connection).
    std::shared_ptr<HelperToolClientBase> mHelperTool;
};

// One component record of a public catalogue entry.
struct Record {
    std::string name;
    uint64_t size = 0;
    std::string url = "https://files.test/c.bin";
    std::string version = "1.0.0";
};

// A served plug-in with these public component records, put into the host's
// catalogue.
inline std::shared_ptr<Auth_SrvCloudPlugin> MakePlugin(FakeHost& host, const std::string& id,
                                                       const std::vector<Record>& records,
                                                       const std::set<std::string>& dependencies)
{
    auto plugin = Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudPlugin>(id);
    plugin->SetPluginName(id + " name");
    plugin->SetPluginVersion("1.2.3");
    plugin->SetPluginType("native");
    plugin->SetDownloadAvailable(true);
    plugin->SetCanCancelInstall(true);
    plugin->SetDependencies(dependencies);
    auto document = std::make_shared<ZovJsonDocument>();
    document->SetArray();
    auto& a = document->GetAllocator();
    for (const auto& r : records) {
        ZovJsonValue entry(ZovJson::kObjectType);
        entry.AddMember("name", ZovJsonValue(r.name.c_str(), a), a);
        entry.AddMember("url", ZovJsonValue(r.url.c_str(), a), a);
        entry.AddMember("version", ZovJsonValue(r.version.c_str(), a), a);
        entry.AddMember("size", ZovJsonValue(static_cast<int64_t>(r.size)), a);
        document->PushBack(entry, a);
    }
    plugin->SetPublicComponents(document);
    host.mCatalogue[id] = plugin;
    return plugin;
}

} // namespace dltest
