// obtain_all and its install batch against a whole service whose install
// doors are doubles: the application requests answer as each test scripts
// them per app id (at once, held for the test to complete, or dropped), the
// plug-in hand-over records, and the lookups are the real plug-in
// installer's over the catalogue's maps. Virtual time for the retry.

#include "service/orchestration/Auth_ObtainAll.h"
#include "app/AuthApp_ServiceRooms.h"
#include "service/orchestration/Auth_ObtainAllHelper.h"

#include "foundation/ZovVar.h"
#include "service/core/Auth_Service.h"
#include "service/core/DownloadPluginProps.h"
#include "service/core/ServedTreeTestSupport.h"
#include "service/orchestration/Auth_PluginInstaller.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvCloudAppsFolder.h"
#include "service/served/Auth_SrvCloudFolder.h"
#include "service/served/Auth_SrvCloudPlugin.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_Folder.h"
#include "tree/ZovSrv_Root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// is_busy as a client reads it.
bool Busy(ZovSrv_Object& object)
{
    // Compares the property's text with "true", so an object that answers with other text counts
    // as idle.
    return servedtest::Read(object, "is_busy") == "true";
}

// What happened, in order: door calls, is_busy changes, replies.
struct Events {
    // One list shared by the application double, the plug-in double and the busy recorders, so an
    // expected list checks the order between them as well as the content.
    Strings mLines;
    void Add(const std::string& line) { mLines.push_back(line); }
    // Hands over the lines gathered since the last call and starts afresh, so each expectation
    // covers one step of a test. The clear is needed because a moved-from vector has no promised
    // content.
    Strings Take()
    {
        Strings lines = std::move(mLines);
        mLines.clear();
        return lines;
    }
};

// How the application door answers one call for an app id: handed off and
// installed at once; held (answered, and the install ended, by Complete);
// handed off at once with the install running until EndInstall; refused.
enum class Answer { eHandedOff, eHold, eInstalling, eBusy, eInvalid, eDrop };

// Each call takes the next answer from its id's script, and an id whose script has run out is
// handed off at once. A test therefore scripts only the calls it wants to control: {eBusy, eHold}
// refuses the first call and holds the second.
class ScriptedApps final : public Auth_AppRequests {
public:
    explicit ScriptedApps(Events& events) : mEvents(events) {}
    void DownloadAndInstallApp(const Auth_DownloadAndInstallAppProps& request,
                               ZovSrv_Completion completion) override
    {
        // A request without an app is recorded as id 0, which no test uses, so it would show up as
        // a wrong call instead of crashing the double.
        const int64_t id = request.app ? request.app->GetID() : 0;
        // The call is recorded before it is answered, so whatever the answer sets off comes after
        // the "install" line in the events.
        mEvents.Add("install " + std::to_string(id));
        mCalls.push_back(id);
        mProps.push_back(request);
        // Indexing creates an empty script for an id not yet in the map. The reference stays valid
        // if the answer below leads to calls for other ids, because a map does not move its
        // entries.
        std::deque<Answer>& script = mScripts[id];
        const Answer answer = script.empty() ? Answer::eHandedOff : script.front();
        if (!script.empty())
            script.pop_front();
        switch (answer) {
        case Answer::eHandedOff:
            // A null key means the request was accepted. The end of the install is reported
            // separately through onComplete, here straight after, so both signals arrive within
            // the same call.
            completion(nullptr, nullptr);
            if (request.onComplete)
                request.onComplete(nullptr);
            break;
        case Answer::eHold:
            // Both signals are kept: the answer to the request and the end of the install. Until
            // Complete runs, the batch has heard nothing about this app.
            mHeld[id] = std::move(completion);
            mInstalls[id] = request.onComplete;
            break;
        case Answer::eInstalling:
            // Stored before the completion is called, so EndInstall can find it even if the
            // completion itself leads there.
            mInstalls[id] = request.onComplete;
            completion(nullptr, nullptr);
            break;
        case Answer::eBusy:
            // The one refusal that earns a second attempt: the batch parks the app and tries it
            // again after the pass. The install's onComplete is not called, since no install
            // began.
            completion("zovsrv.software_busy", nullptr);
            break;
        case Answer::eInvalid:
            // Also a refusal, but one the batch treats as final for this app: it is released
            // without a retry.
            completion(ZovSrv_ErrorKeys::kAuthInvlalidApp, nullptr);
            break;
        case Answer::eDrop:
            // The completion is destroyed when this call returns, and its destruction makes the
            // call with the default arguments, so the batch still gets an answer.
            break; // the completion goes away uncalled
        }
    }
    // Completes a held call: the refusal, or the hand-off and the end of the
    // install.
    void Complete(int64_t id, const char* error = nullptr)
    {
        // Taken out of the map before it is called, so a new request for the same id made during
        // the call can be held without being erased afterwards. An id that is not held makes at()
        // throw, which fails the test.
        ZovSrv_Completion completion = std::move(mHeld.at(id));
        mHeld.erase(id);
        completion(error, nullptr);
        // After an error no install ran, so its onComplete is left uncalled in mInstalls. Only an
        // accepted request goes on to the end of its install.
        if (!error)
            EndInstall(id);
    }
    // The end of an install that was handed off.
    void EndInstall(int64_t id, const char* error = nullptr)
    {
        // Copied and erased before the call for the same reason as in Complete: a new install of
        // this id begun by the callback must keep its own entry.
        const std::function<void(const char*)> done = mInstalls.at(id);
        mInstalls.erase(id);
        // A request may come without an onComplete, and calling an empty std::function would
        // throw.
        if (done)
            done(error);
    }

    Events& mEvents;
    // The front of each queue is the answer to the next call for that id. Assigning a whole map in
    // a test replaces the scripts of every id.
    std::map<int64_t, std::deque<Answer>> mScripts;
    std::map<int64_t, ZovSrv_Completion> mHeld;
    std::map<int64_t, std::function<void(const char*)>> mInstalls;
    // Calls in the order they arrived, repeated attempts included. mProps runs parallel to it, so
    // entry n of both belongs to the same call.
    std::vector<int64_t> mCalls;
    std::vector<Auth_DownloadAndInstallAppProps> mProps;
};

// The real installer's lookups; the hand-over of plug-ins recorded with the
// busy state of each id as it is handed over.
class RecordingPluginRequests final : public Auth_PluginRequests {
public:
    // Only SavePlugins is replaced. It records the call and starts nothing, so plug-in states stay
    // as the test set them, while the lookups give the batch the real objects in the service's
    // maps.
    RecordingPluginRequests(std::shared_ptr<Auth_PluginInstaller> installer, Events& events)
        : mInstaller(std::move(installer)), mEvents(events)
    {
    }
    const char* SavePlugin(const DownloadPluginProps& request) override
    {
        return mInstaller->SavePlugin(request);
    }
    void SavePlugins(const std::vector<std::string>& ids,
                     const std::vector<Zov::ESDKType>& formats) override
    {
        std::string line = "save";
        for (const std::string& id : ids) {
            // The busy state is read during the call, which proves that the flags are still set at
            // the moment of the hand-over. An id missing from the catalogue is written as idle.
            // Two busy plug-ins give "save p2(busy) p1(busy)".
            const auto plugin = mInstaller->GetCatalogPlugin(id);
            line += " " + id + (plugin && plugin->IsBusy() ? "(busy)" : "(idle)");
        }
        // The suffix appears only when formats are passed. The expected lines have none, so a
        // batch that began to restrict the formats would fail those tests.
        line += formats.empty() ? "" : " +formats";
        mEvents.Add(line);
        mSaved.push_back(ids);
    }
    std::vector<std::string> SaveAllPlugins(const Auth_SaveAllPluginsProps& props) override
    {
        return mInstaller->SaveAllPlugins(props);
    }
    std::vector<std::string> SaveAllSubPlugins(const std::string& typeFilter, bool cancelable,
                                               bool dryRun) override
    {
        return mInstaller->SaveAllSubPlugins(typeFilter, cancelable, dryRun);
    }
    void ResetPluginStates(const std::string& keep) override
    {
        mInstaller->ResetPluginStates(keep);
    }
    void CancelDownload(const std::string& id, std::function<void()> completion) override
    {
        mInstaller->CancelDownload(id, std::move(completion));
    }
    std::shared_ptr<Auth_SrvCloudPluginBase> GetPluginOrContent(const std::string& id) override
    {
        return mInstaller->GetPluginOrContent(id);
    }
    std::shared_ptr<Auth_SrvCloudPluginBase> GetUserPlugin(const std::string& id) override
    {
        return mInstaller->GetUserPlugin(id);
    }
    std::shared_ptr<Auth_SrvCloudPluginBase> GetCatalogPlugin(const std::string& id) override
    {
        return mInstaller->GetCatalogPlugin(id);
    }
    std::shared_ptr<Auth_SrvCloudPluginBase> GetCloudContent(const std::string& id) override
    {
        return mInstaller->GetCloudContent(id);
    }
    std::shared_ptr<Auth_SrvDiskPluginBase> GetDiskPluginObject(const std::string& id) override
    {
        return mInstaller->GetDiskPluginObject(id);
    }
    std::shared_ptr<Auth_SrvCloudApp> GetUserApp(int64_t id) override
    {
        return mInstaller->GetUserApp(id);
    }
    std::shared_ptr<Auth_SrvDiskPlugin> CreateDiskPlugin(const std::string& id) override
    {
        return mInstaller->CreateDiskPlugin(id);
    }
    std::shared_ptr<Auth_SrvDiskContent> CreateDiskContent(const std::string& id) override
    {
        return mInstaller->CreateDiskContent(id);
    }
    void SetDownloadAvailable(const std::string& id, bool available) override
    {
        mInstaller->SetDownloadAvailable(id, available);
    }
    void SetPluginError(const std::string& id, const Auth_Error& error) override
    {
        mInstaller->SetPluginError(id, error);
    }

    std::shared_ptr<Auth_PluginInstaller> mInstaller;
    Events& mEvents;
    // One entry per call, so {{"p1","p2"}} means a single hand-over of two plug-ins, while two
    // hand-overs would read {{"p1"},{"p2"}}.
    std::vector<Strings> mSaved;
};

// Records "<label> busy" / "<label> idle" as an object publishes is_busy.
class BusyRecorder final : public ZovSrv_PropertyListener {
public:
    // The state is fetched through a function when the notification arrives, because the
    // notification is used only as a signal. The recorded word is thus what a reader of the object
    // would see at that moment.
    BusyRecorder(Events& events, std::string label, std::function<bool()> busy)
        : mEvents(events), mLabel(std::move(label)), mBusy(std::move(busy))
    {
    }
    void PropertyChangedNotification(ZovSrv_Object*, const std::string&, const Ntwk_PathComponents&,
                                     const std::string& name, ZovSrv_Visibility,
                                     const ZovJsonDocumentPtr&) override
    {
        // One line per notification, with no check that the value differs from the last one. A
        // flag published twice would therefore give two lines and break the exact lists in the
        // tests.
        if (name == "is_busy")
            mEvents.Add(mLabel + (mBusy() ? " busy" : " idle"));
    }

private:
    Events& mEvents;
    std::string mLabel;
    std::function<bool()> mBusy;
};

// A catalogue plug-in as the sync leaves it.
struct Plugin {
    // The defaults describe a plug-in that needs an install: a download is available and no
    // install state is set. A test names only the fields that differ.
    const char* id;
    bool available = true;
    Zov::EInstallState state = Zov::eInstallState_None;
    // The id of the collection's master plug-in, such as "col" for the members "m1" and "m2".
    const char* master = "";
};

// A user application: not installed, or installed with or without an update.
struct App {
    int64_t id;
    const char* installed = "";
    bool update = false;
};

// The number of calls is kept beside the answer, so a completion called twice, or not at all, can
// be told from a good reply.
struct Reply {
    int calls = 0;
    std::string key;
    std::string text;
};

class ObtainAllTest : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        // The base comes first because BuildService uses the dispatcher and the virtual clock that
        // the fixture provides.
        zovtest::VirtualTimeFixture::SetUp();
        BuildService();
        // "/auth/plugins/cloud/all" and its sibling "user".
        mRoot->AddChild(mAuth.get());
        // The tree is given raw pointers. The fixture's shared pointers own the folders, and
        // TearDown detaches them before those are released.
        mAuth->AddChild(mPluginsFolder.get());
        mPluginsFolder->AddChild(mCloud.get());
        mCloud->AddChild(mAll.get());
        mCloud->AddChild(mUser.get());
    }
    // A service whose install doors are the doubles, and the command over it.
    void BuildService()
    {
        // Kept apart from SetUp so that a test which destroys the service can build another. The
        // folders, the event list and the application double are reused; the service, the
        // installer, the plug-in double and the command are new.
        mService = std::make_shared<Auth_Service>(
            Auth_ServiceContext{*mDispatch, mKeys, *mRoot, FixtureClock()},
            AuthApp_ServiceRooms::Standard());
        mService->SetAppsFolders(mUserApps, mCatalogApps);
        // Built without downloads or dependencies, since the tests use it for its lookups. It is
        // not handed to the service directly: the recording double wraps it.
        auto installer = std::make_shared<Auth_PluginInstaller>(
            Auth_PluginInstaller::Doors{.catalogue = mService->CatalogueQueries(),
                                        .folders = mService->ServedFolders(),
                                        .downloads = {},
                                        .errors = mService->WeakPluginErrorSink(),
                                        .dependencies = nullptr});
        mPlugins = std::make_shared<RecordingPluginRequests>(installer, mEvents);
        // Both doubles are in place before a command can run, so no request reaches a real install
        // door.
        mService->SetPluginRequests(mPlugins);
        mService->SetAppRequests(mApps);
        // The command does not keep the service alive, which is what lets a test drop mService and
        // see the service and its batch go while the command still exists.
        mCommand = std::make_shared<Auth_ObtainAll>(mService);
    }
    void TearDown() override
    {
        // The objects were given raw recorder pointers, so each listener is taken off while its
        // recorder still exists.
        for (auto& [object, recorder] : mRecorders)
            object->RemovePropertyListener("is_busy", recorder.get());
        mCommand.reset();
        mService.reset();
        // Dropping a held completion makes its default call. By now the service and its batch are
        // gone, so that call cannot start the next install during teardown.
        mApps->mHeld.clear();
        // The root lets go of the folders while the fixture still owns them, and before the base
        // takes its main loop down.
        mRoot->RemoveAllChildren();
        zovtest::VirtualTimeFixture::TearDown();
    }

    // The catalogue's object, and the user's copy of it.
    std::shared_ptr<Auth_SrvCloudPluginBase> AddPlugin(const Plugin& item, bool user = false)
    {
        // A catalogue object is made for each item, and a separate user object only on request.
        // Both share one id, so a batch must set and clear is_busy on two objects for a single
        // plug-in.
        auto plugin = Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudPlugin>(item.id);
        plugin->SetPluginType("orlencomponent_with_wrappers");
        plugin->SetDownloadAvailable(item.available);
        plugin->SetPluginState(item.state);
        plugin->SetCollectionMaster(item.master, nullptr);
        (*mService->GetAllItems())[item.id] = plugin;
        // Listening starts after the object is set up, so the events hold only what the command
        // and the batch do. The catalogue object is labelled with the bare id and the user's copy
        // with "user " before it.
        Listen(plugin, item.id);
        if (user) {
            auto mine = Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudPlugin>(item.id);
            mine->SetPluginType("orlencomponent_with_wrappers");
            mine->SetDownloadAvailable(item.available);
            mine->SetPluginState(item.state);
            mine->SetCollectionMaster(item.master, nullptr);
            (*mService->GetUserItems())[item.id] = mine;
            Listen(mine, std::string("user ") + item.id);
        }
        return plugin;
    }
    // The user's object, and the catalogue's object of the same id.
    std::shared_ptr<Auth_SrvCloudApp> AddApp(const App& item)
    {
        // Two separate objects with the same id, name, build and update flag. The user's is the
        // one returned and the one the batch resolves; the catalogue's is there to check that the
        // busy flag is set on both.
        auto app = std::make_shared<Auth_SrvCloudApp>(item.id, 0);
        app->SetName("app" + std::to_string(item.id));
        auto catalog = std::make_shared<Auth_SrvCloudApp>(item.id, 0);
        catalog->SetName("app" + std::to_string(item.id));
        for (const auto& object : {app, catalog}) {
            if (*item.installed)
                object->SetInstalledBuild(item.installed, {});
            object->SetUpdateAvailable(item.update);
        }
        (*mService->GetUserApps())[item.id] = app;
        (*mService->GetAllApps())[item.id] = catalog;
        Listen(app, "app " + std::to_string(item.id));
        Listen(catalog, "catalog app " + std::to_string(item.id));
        return app;
    }
    template <class T> void Listen(const std::shared_ptr<T>& object, const std::string& label)
    {
        // The raw pointer in the lambda is good for as long as the recorder lives, because
        // mRecorders stores the shared pointer to the object next to it. Capturing that pointer
        // keeps the lambda free of ownership.
        auto recorder = std::make_unique<BusyRecorder>(mEvents, label,
                                                       [raw = object.get()] { return Busy(*raw); });
        object->AddPropertyListener("is_busy", recorder.get());
        mRecorders.emplace_back(object, std::move(recorder));
    }

    // Runs the command and returns its answer. The completion writes into a local by reference, so
    // the command has to answer before Execute returns; the tests rely on this by reading the
    // reply without draining the main loop.
    Reply Post(const std::string& parameters, ZovSrv_Object* target = nullptr,
               Auth_ObtainAll* command = nullptr)
    {
        Reply reply;
        ZovJsonDocumentPtr document;
        // Empty text leaves the document null, which differs from "{}" or "null": those reach the
        // command as parsed documents.
        if (!parameters.empty())
            document = ZovVar::ParseJSONShared(parameters.c_str());
        (command ? *command : *mCommand)
            .Execute(target ? target : mAll.get(), document,
                     ZovSrv_MakeCompletion([&](const char* key, const ZovJsonDocumentPtr& result) {
                         ++reply.calls;
                         // A null key, meaning success, becomes an empty string, and a missing
                         // result becomes the text "null", so tests can compare plain strings.
                         reply.key = key ? key : "";
                         reply.text = result ? ZovVar::ToJSONString(*result) : "null";
                         // The reply takes its place among the events, which shows whether busy
                         // flags and installs came before the answer.
                         mEvents.Add("reply");
                     }));
        return reply;
    }

    zovtest::TempHome mHome;
    // Captures from debug level up, because several tests count info lines as well as warnings.
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    servedtest::EmptyFeatureKeyStore mKeys;
    std::shared_ptr<ZovSrv_Root> mRoot = std::make_shared<ZovSrv_Root>(false, false, false);
    std::shared_ptr<ZovSrv_Folder> mAuth = std::make_shared<ZovSrv_Folder>("auth", false);
    std::shared_ptr<ZovSrv_Folder> mPluginsFolder =
        std::make_shared<ZovSrv_Folder>("plugins", false);
    std::shared_ptr<ZovSrv_Folder> mCloud = std::make_shared<ZovSrv_Folder>("cloud", false);
    std::shared_ptr<Auth_SrvCloudFolder> mAll = std::make_shared<Auth_SrvCloudFolder>("all");
    std::shared_ptr<Auth_SrvCloudFolder> mUser = std::make_shared<Auth_SrvCloudFolder>("user");
    std::shared_ptr<Auth_SrvCloudAppsFolder> mUserApps =
        std::make_shared<Auth_SrvCloudAppsFolder>();
    std::shared_ptr<Auth_SrvCloudAppsFolder> mCatalogApps =
        std::make_shared<Auth_SrvCloudAppsFolder>();
    // Declared before the doubles and the recorders, which keep references to it. Members are
    // destroyed in reverse order, so the list outlives them.
    Events mEvents;
    std::shared_ptr<ScriptedApps> mApps = std::make_shared<ScriptedApps>(mEvents);
    std::shared_ptr<RecordingPluginRequests> mPlugins;
    std::shared_ptr<Auth_Service> mService;
    std::shared_ptr<Auth_ObtainAll> mCommand;
    // Each pair holds an object and its recorder. Owning the object here lets TearDown remove the
    // listener even when the service has already dropped that object.
    std::vector<std::pair<std::shared_ptr<ZovSrv_Object>, std::unique_ptr<BusyRecorder>>>
        mRecorders;
};

constexpr const char* kEmpty = R"({"merged":false,"plugins":[],"apps":[]})";

// ---- validation

TEST_F(ObtainAllTest, AnyOtherObjectOrNoServiceAnswersInvalidObjectAndChangesNothing)
{
    const auto alpha = AddPlugin({"alpha"});
    AddApp({12});
    // Has the same name as the accepted folder but another type and class, so this case fails if
    // the command checks the name alone.
    const auto wrongType = std::make_shared<ZovSrv_Folder>("all", "cloud_folder");
    mCloud->AddChild(wrongType.get());
    Auth_ObtainAll orphan{std::weak_ptr<Auth_Service>()};
    // A null command means the fixture's own. The orphan gets a valid target, so only the missing
    // service can cause its refusal.
    const struct {
        const char* name;
        ZovSrv_Object* target;
        Auth_ObtainAll* command;
    } cases[] = {
        {"user folder", mUser.get(), nullptr},
        {"cloud folder", mCloud.get(), nullptr},
        {"a plug-in object", alpha.get(), nullptr},
        {"a folder of another type", wrongType.get(), nullptr},
        {"no service", mAll.get(), &orphan},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both ids could be installed, so a command that accepted the target would show up as busy
        // or install events.
        const Reply reply = Post(R"({"plugin_ids":["alpha"],"app_ids":[12]})", c.target, c.command);
        EXPECT_EQ(reply.calls, 1);
        EXPECT_EQ(reply.key, "zovsrv.invalid_object");
        EXPECT_EQ(reply.text, "null");
        DrainMainLoop();
        EXPECT_EQ(mEvents.Take(), Strings{"reply"});
        EXPECT_FALSE(mService->GetCurrentBatch());
    }
    // No target at all.
    Reply none;
    // Executed directly because Post replaces a null target with the "all" folder.
    mCommand->Execute(nullptr, nullptr,
                      ZovSrv_MakeCompletion([&](const char* key, const ZovJsonDocumentPtr&) {
                          ++none.calls;
                          none.key = key ? key : "";
                      }));
    EXPECT_EQ(none.calls, 1);
    EXPECT_EQ(none.key, "zovsrv.invalid_object");
    // The folder is local to this test while the tree holds a raw pointer to it, so it must be
    // detached before it goes out of scope.
    mCloud->RemoveChild(wrongType.get());
}

TEST_F(ObtainAllTest, AppIdsOtherThanPositive64BitIntegersAreSkippedWithAWarnLineEach)
{
    AddApp({12});
    mApps->mScripts[12] = {Answer::eHold};
    // Index 0 is valid and the other six are not: zero, a negative, a fraction, a string, 2^63,
    // which is one above the largest signed 64-bit value, and 1e3, which is whole but is parsed as
    // a floating-point number.
    const Reply reply = Post(R"({"app_ids":[12, 0, -3, 4.5, "7", 9223372036854775808, 1e3]})");
    EXPECT_EQ(reply.key, "");
    // Skipped entries get no row in the answer, so a client cannot match rows to its list by
    // position.
    EXPECT_EQ(reply.text,
              R"({"merged":false,"plugins":[],"apps":[{"app_id":12,"action":"install"}]})");
    for (int index = 1; index <= 6; ++index) {
        const std::string line =
            "Auth_ObtainAll - ignoring invalid app id at index " + std::to_string(index);
        EXPECT_EQ(mLog.Count(line), 1) << index;
        EXPECT_EQ(mLog.SeverityOf(line), eZovLog_Severity_Warn) << index;
    }
    EXPECT_EQ(mLog.Count("ignoring invalid app id at index 0"), 0);
    EXPECT_EQ(mApps->mCalls, std::vector<int64_t>{12});
}

TEST_F(ObtainAllTest, PluginIdsTakeEachNonEmptyStringOnceAndSkipTheRest)
{
    AddPlugin({"a"});
    // Indices 0 and 1 both get a row, the second as a duplicate. Indices 2 to 5 get only a log
    // line, and the empty string is reported with the same wording as the values of other types.
    const Reply reply = Post(R"({"plugin_ids":["a", "a", "", 3, null, {"id":"a"}]})");
    EXPECT_EQ(reply.text, R"({"merged":false,"plugins":[{"plugin_id":"a","action":"install"},)"
                          R"({"plugin_id":"a","action":"duplicate"}],"apps":[]})");
    for (int index = 2; index <= 5; ++index)
        EXPECT_EQ(mLog.Count("Auth_ObtainAll - ignoring non-string plugin id at index " +
                             std::to_string(index)),
                  1)
            << index;
    EXPECT_EQ(mLog.SeverityOf("ignoring non-string plugin id"), eZovLog_Severity_Warn);
    EXPECT_EQ(mLog.Count("plugin 'a' is already in this batch, ignoring duplicate"), 1);
    // The duplicate changes the answer but not the hand-over: the id is passed on once.
    EXPECT_EQ(mPlugins->mSaved, (std::vector<Strings>{{"a"}}));
}

TEST_F(ObtainAllTest, MissingOrMistypedListsCountAsEmpty)
{
    AddPlugin({"a"});
    // Covers a missing document, documents that are not objects, and lists that are absent, null,
    // of another type or empty. None of these is an error; each gives the answer of an empty
    // request.
    const char* const parameters[] = {
        "",
        "null",
        "[]",
        "\"a\"",
        "{}",
        R"({"plugin_ids":"a"})",
        R"({"app_ids":{"0":12}})",
        R"({"plugin_ids":[],"app_ids":[]})",
        R"({"plugin_ids":null,"app_ids":12})",
    };
    for (const char* text : parameters) {
        SCOPED_TRACE(text);
        const Reply reply = Post(text);
        EXPECT_EQ(reply.calls, 1);
        EXPECT_EQ(reply.key, "");
        EXPECT_EQ(reply.text, kEmpty);
        // The empty batch started and finished at once.
        ASSERT_TRUE(mService->GetCurrentBatch());
        EXPECT_FALSE(mService->GetCurrentBatch()->IsRunning());
        // Runs the posted clearing of the slot. The next case then meets an empty slot, which its
        // "merged":false also depends on.
        DrainMainLoop();
        EXPECT_FALSE(mService->GetCurrentBatch());
    }
    EXPECT_TRUE(mPlugins->mSaved.empty());
}

TEST_F(ObtainAllTest, AnEmptyRequestMeetingARunningBatchAnswersMergedAndChangesNothing)
{
    AddApp({1});
    AddPlugin({"p"});
    // Holding the app keeps the batch running, so the second request has something to merge into
    // and the plug-in is not handed over yet.
    mApps->mScripts[1] = {Answer::eHold};
    EXPECT_EQ(Post(R"({"app_ids":[1],"plugin_ids":["p"]})").text,
              R"({"merged":false,"plugins":[{"plugin_id":"p","action":"install"}],)"
              R"("apps":[{"app_id":1,"action":"install"}]})");
    const auto batch = mService->GetCurrentBatch();
    mEvents.Take();
    EXPECT_EQ(Post("{}").text, R"({"merged":true,"plugins":[],"apps":[]})");
    EXPECT_EQ(mLog.Count("Auth_ObtainAll: merging into the batch already in progress"), 1);
    DrainMainLoop();
    EXPECT_EQ(mEvents.Take(), Strings{"reply"});
    // The same batch object is still in the slot: the empty request neither replaced nor finished
    // it.
    EXPECT_EQ(mService->GetCurrentBatch(), batch);
    EXPECT_TRUE(mPlugins->mSaved.empty());
}

// ---- decisions

TEST_F(ObtainAllTest, EachIdIsClassifiedByWhatItsObjectNeeds)
{
    // One item for each decision. A plug-in without a download is reported as up_to_date, not as
    // unknown, because its object exists and merely needs nothing.
    AddPlugin({"fresh"});
    AddPlugin({"offered", true, Zov::eInstallState_Install});
    AddPlugin({"installed", true, Zov::eInstallState_Complete});
    AddPlugin({"downloading", true, Zov::eInstallState_Downloading});
    AddPlugin({"no_download", false, Zov::eInstallState_None});
    AddPlugin({"paused", true, Zov::eInstallState_Paused}); // a download paused, not installed
    AddApp({1});
    AddApp({2, "1.0.0", true});
    AddApp({3, "1.0.0", false});
    mApps->mScripts = {{1, {Answer::eHold}}};
    // "installed" and app 3 are named twice and answer up_to_date both times. An id counts as a
    // duplicate only once the batch has taken it on, and these never joined it.
    const Reply reply =
        Post(R"({"plugin_ids":["fresh","offered","installed","downloading","no_download","nope",)"
             R"("installed","paused"],"app_ids":[1,2,3,99,3]})");
    EXPECT_EQ(reply.text, R"({"merged":false,"plugins":[)"
                          R"({"plugin_id":"fresh","action":"install"},)"
                          R"({"plugin_id":"offered","action":"install"},)"
                          R"({"plugin_id":"installed","action":"up_to_date"},)"
                          R"({"plugin_id":"downloading","action":"up_to_date"},)"
                          R"({"plugin_id":"no_download","action":"up_to_date"},)"
                          R"({"plugin_id":"nope","action":"unknown"},)"
                          R"({"plugin_id":"installed","action":"up_to_date"},)"
                          R"({"plugin_id":"paused","action":"install"}],"apps":[)"
                          R"({"app_id":1,"action":"install"},)"
                          R"({"app_id":2,"action":"install"},)"
                          R"({"app_id":3,"action":"up_to_date"},)"
                          R"({"app_id":99,"action":"unknown"},)"
                          R"({"app_id":3,"action":"up_to_date"}]})");
    const std::string plugin = "Auth_ObtainAllHelper - plugin 'nope' is not in the cloud plugins";
    const std::string app = "Auth_ObtainAllHelper - app 99 is not in the user apps";
    EXPECT_EQ(mLog.Count(plugin), 1);
    EXPECT_EQ(mLog.SeverityOf(plugin), eZovLog_Severity_Info);
    EXPECT_EQ(mLog.Count(app), 1);
    EXPECT_EQ(mLog.SeverityOf(app), eZovLog_Severity_Info);
}

TEST_F(ObtainAllTest, NeedsInstallOnlyWithADownloadWhileIdleOrOffered)
{
    // Checks the rule on the object itself, without a service. Both parts are needed: a download
    // must be available and the state must be None or Install among those listed. Paused is not
    // listed; the test above shows that it counts as needing an install.
    const struct {
        bool available;
        Zov::EInstallState state;
        bool needs;
    } cases[] = {
        {true, Zov::eInstallState_None, true},        {true, Zov::eInstallState_Install, true},
        {true, Zov::eInstallState_Complete, false},   {true, Zov::eInstallState_Downloading, false},
        {true, Zov::eInstallState_Installing, false}, {false, Zov::eInstallState_None, false},
        {false, Zov::eInstallState_Install, false},
    };
    for (const auto& c : cases) {
        auto plugin = Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudPlugin>("x");
        plugin->SetDownloadAvailable(c.available);
        plugin->SetPluginState(c.state);
        EXPECT_EQ(plugin->NeedsInstall(), c.needs) << c.available << " " << c.state;
    }
}

// ---- the batch

TEST_F(ObtainAllTest, AppsGoOneAtATimeInRequestOrderAndPluginsFollowTheLastInOneCall)
{
    // The ids are deliberately out of order, so request order and sorted order cannot be confused.
    for (const int64_t id : {3, 1, 2})
        AddApp({id});
    AddPlugin({"p2"});
    AddPlugin({"p1"});
    mApps->mScripts = {{3, {Answer::eHold}}, {1, {Answer::eHold}}, {2, {Answer::eHold}}};
    Post(R"({"plugin_ids":["p2","p1"],"app_ids":[3,1,2]})");
    // Everything is busy before the first hand-off.
    EXPECT_EQ(mEvents.Take(), (Strings{"p1 busy", "p2 busy", "app 1 busy", "catalog app 1 busy",
                                       "app 2 busy", "catalog app 2 busy", "app 3 busy",
                                       "catalog app 3 busy", "install 3", "reply"}));
    DrainMainLoop();
    EXPECT_TRUE(mEvents.Take().empty());
    // The end of an install is only noted here and handled on the main loop, so the batch does not
    // start the next install from within the door's own callback.
    mApps->Complete(3);
    EXPECT_TRUE(mEvents.Take().empty()); // never inside the completing call
    DrainMainLoop();
    EXPECT_EQ(mEvents.Take(), (Strings{"app 3 idle", "catalog app 3 idle", "install 1"}));
    // A failure with a key other than the busy one ends the turn like a success: the app is
    // released and the next one starts.
    mApps->Complete(1, "auth.some_failure");
    DrainMainLoop();
    EXPECT_EQ(mEvents.Take(), (Strings{"app 1 idle", "catalog app 1 idle", "install 2"}));
    mApps->Complete(2);
    DrainMainLoop();
    // The last app is released first, then the plug-ins are handed over while still busy, and only
    // then released. They keep the order of the request in the hand-over and are released in id
    // order.
    EXPECT_EQ(mEvents.Take(), (Strings{"app 2 idle", "catalog app 2 idle", "save p2(busy) p1(busy)",
                                       "p1 idle", "p2 idle"}));
    EXPECT_EQ(mPlugins->mSaved, (std::vector<Strings>{{"p2", "p1"}}));
    // Each application was asked for once, for its latest version, cancellable.
    ASSERT_EQ(mApps->mProps.size(), 3u);
    for (const auto& props : mApps->mProps) {
        EXPECT_TRUE(props.cancelable);
        EXPECT_EQ(props.version, "");
        EXPECT_FALSE(props.launchAfterInstall);
        EXPECT_FALSE(props.installStandalone);
        EXPECT_FALSE(props.startNow);
    }
    EXPECT_FALSE(mService->GetCurrentBatch());
}

TEST_F(ObtainAllTest, AnAppsTurnEndsWhenItsInstallEndsNotAtTheHandOff)
{
    AddApp({1});
    AddApp({2});
    AddPlugin({"p"});
    // The door accepts at once but the installs stay open, which separates the two signals that
    // the other tests mostly see together.
    mApps->mScripts = {{1, {Answer::eInstalling}}, {2, {Answer::eInstalling}}};
    Post(R"({"app_ids":[1,2],"plugin_ids":["p"]})");
    DrainMainLoop();
    mEvents.Take();
    // Handed off, still installing: the next app waits, everything stays busy.
    EXPECT_EQ(mApps->mCalls, (std::vector<int64_t>{1}));
    EXPECT_TRUE(Busy(*(*mService->GetUserApps())[1]));
    EXPECT_TRUE(Busy(*(*mService->GetAllItems())["p"]));
    // A second request while it installs merges into the running batch.
    EXPECT_EQ(Post(R"({"app_ids":[1]})").text,
              R"({"merged":true,"plugins":[],"apps":[{"app_id":1,"action":"duplicate"}]})");
    // The key given here is not the busy refusal but the result of an install that had begun, so
    // the app is not tried again and app 2 gets its turn.
    mApps->EndInstall(1, "auth.swupdate_move_error"); // a failed install ends the turn too
    DrainMainLoop();
    EXPECT_FALSE(Busy(*(*mService->GetUserApps())[1]));
    EXPECT_EQ(mApps->mCalls, (std::vector<int64_t>{1, 2}));
    // The plug-ins wait for the last app's install to end, not merely for its start.
    EXPECT_TRUE(mPlugins->mSaved.empty());
    mApps->EndInstall(2);
    DrainMainLoop();
    EXPECT_EQ(mPlugins->mSaved, (std::vector<Strings>{{"p"}}));
    EXPECT_FALSE(mService->GetCurrentBatch());
}

// With no app to wait for, the whole batch runs within Execute, so its events are complete without
// draining the main loop and the reply comes last. Only the clearing of the slot is left for the
// loop.
TEST_F(ObtainAllTest, APluginsOnlyBatchSetsAndClearsIsBusyInsideTheCommand)
{
    AddPlugin({"p1"}, true);
    AddPlugin({"p2"});
    Post(R"({"plugin_ids":["p1","p2"]})");
    EXPECT_EQ(mEvents.Take(),
              (Strings{"user p1 busy", "p1 busy", "p2 busy", "save p1(busy) p2(busy)",
                       "user p1 idle", "p1 idle", "p2 idle", "reply"}));
    EXPECT_FALSE(mService->GetCurrentBatch()->IsRunning());
}

TEST_F(ObtainAllTest, ACollectionMasterIsBusyWithItsMembersUntilTheBatchFinishes)
{
    // The master is already installed and is not requested, so nothing but its members' master id
    // can bring it into the batch.
    AddPlugin({"col", true, Zov::eInstallState_Complete});
    AddPlugin({"m1", true, Zov::eInstallState_None, "col"});
    AddPlugin({"m2", true, Zov::eInstallState_None, "col"});
    AddApp({5});
    mApps->mScripts = {{5, {Answer::eHold}}};
    EXPECT_EQ(
        Post(R"({"plugin_ids":["m2","m1"],"app_ids":[5]})").text,
        R"({"merged":false,"plugins":[{"plugin_id":"m2","action":"install"},)"
        R"({"plugin_id":"m1","action":"install"}],"apps":[{"app_id":5,"action":"install"}]})");
    // The master becomes busy once, although two members name it. It gets no row in the answer and
    // is left out of the hand-over.
    EXPECT_EQ(mEvents.Take(), (Strings{"m1 busy", "m2 busy", "col busy", "app 5 busy",
                                       "catalog app 5 busy", "install 5", "reply"}));
    mApps->Complete(5);
    DrainMainLoop();
    EXPECT_EQ(mEvents.Take(), (Strings{"app 5 idle", "catalog app 5 idle", "save m2(busy) m1(busy)",
                                       "m1 idle", "m2 idle", "col idle"}));
}

// ---- the retry

TEST_F(ObtainAllTest, ABusyAppIsTriedOnceMoreASecondAfterThePassBehindAppsMergedMeanwhile)
{
    // App 1 is refused once and then held, so its second attempt stays visible until the test
    // completes it.
    AddApp({1});
    AddApp({2});
    AddApp({3});
    AddPlugin({"p"});
    mApps->mScripts = {
        {1, {Answer::eBusy, Answer::eHold}}, {2, {Answer::eHold}}, {3, {Answer::eHold}}};
    Post(R"({"app_ids":[1,2],"plugin_ids":["p"]})");
    DrainMainLoop();
    mEvents.Take();
    // 1 parked, still busy; 2 in flight.
    EXPECT_EQ(mApps->mCalls, (std::vector<int64_t>{1, 2}));
    EXPECT_TRUE(Busy(*(*mService->GetUserApps())[1]));
    mApps->Complete(2);
    DrainMainLoop();
    // The plug-in is handed over without waiting for the parked app, but no "p idle" follows: its
    // flag is kept until the whole batch ends, retry included.
    EXPECT_EQ(mEvents.Take(), (Strings{"app 2 idle", "catalog app 2 idle", "save p(busy)"}));
    EXPECT_EQ(mLog.Count("Auth_ObtainAllHelper - 1 parked app(s) hit a busy software gate"), 1);
    EXPECT_TRUE(mService->GetCurrentBatch()->IsRunning());
    EXPECT_TRUE(Busy(*(*mService->GetUserApps())[1]));
    // Waiting: a merge joins the queue; nothing installs until the second.
    EXPECT_EQ(Post(R"({"app_ids":[3,1]})").text,
              R"({"merged":true,"plugins":[],"apps":[{"app_id":3,"action":"install"},)"
              R"({"app_id":1,"action":"duplicate"}]})");
    mEvents.Take();
    // Steps to one millisecond before the delay ends and then onto it, which fixes the delay at
    // exactly one second of virtual time.
    AdvanceBy(999ms);
    EXPECT_EQ(mApps->mCalls.size(), 2u);
    AdvanceBy(1ms);
    // App 3 goes before the parked app 1, which has to wait until 3 has finished.
    EXPECT_EQ(mApps->mCalls, (std::vector<int64_t>{1, 2, 3}));
    mApps->Complete(3);
    DrainMainLoop();
    EXPECT_EQ(mApps->mCalls, (std::vector<int64_t>{1, 2, 3, 1}));
    mApps->Complete(1);
    DrainMainLoop();
    // The plug-in was handed over by the first pass only; released at the end.
    EXPECT_EQ(mPlugins->mSaved, (std::vector<Strings>{{"p"}}));
    EXPECT_FALSE(Busy(*(*mService->GetAllItems())["p"]));
    EXPECT_FALSE(mService->GetCurrentBatch());
    EXPECT_EQ(mLog.Count("dropping"), 0);
}

TEST_F(ObtainAllTest, AnAppRefusedAsBusyTwiceIsDroppedAndNoLongerBusy)
{
    AddApp({1});
    AddApp({2});
    // Each app has exactly two refusals scripted. A third attempt would find an empty script and
    // be accepted, and the count of calls at the end would show it.
    mApps->mScripts = {{1, {Answer::eBusy, Answer::eBusy}}, {2, {Answer::eBusy, Answer::eBusy}}};
    Post(R"({"app_ids":[1,2]})");
    DrainMainLoop();
    EXPECT_TRUE(Busy(*(*mService->GetUserApps())[1]));
    AdvanceBy(1s);
    // The retry is a full second pass in the same order, after which both apps are given up
    // together and reported in one line.
    EXPECT_EQ(mApps->mCalls, (std::vector<int64_t>{1, 2, 1, 2}));
    const std::string line = "Auth_ObtainAllHelper - dropping 2 parked app(s), still gate-blocked "
                             "after the retry pass";
    EXPECT_EQ(mLog.Count(line), 1);
    EXPECT_EQ(mLog.SeverityOf(line), eZovLog_Severity_Warn);
    EXPECT_FALSE(Busy(*(*mService->GetUserApps())[1]));
    EXPECT_FALSE(Busy(*(*mService->GetAllApps())[2]));
    // No third attempt.
    AdvanceBy(5s);
    EXPECT_EQ(mApps->mCalls.size(), 4u);
    EXPECT_FALSE(mService->GetCurrentBatch());
}

TEST_F(ObtainAllTest, EveryOtherOutcomeReleasesTheAppAtOnceWithoutARetry)
{
    const struct {
        const char* name;
        Answer answer;
    } cases[] = {
        {"handed off", Answer::eHandedOff},
        {"install under way", Answer::eInvalid},
        {"completion dropped", Answer::eDrop},
    };
    int64_t id = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new id for each case, starting at 11, keeps the objects and recorders of earlier cases
        // out of the expected events.
        ++id;
        AddApp({id});
        mApps->mScripts = {{id, {c.answer}}};
        mApps->mCalls.clear();
        Post(R"({"app_ids":[)" + std::to_string(id) + "]}");
        const std::string label = "app " + std::to_string(id);
        // No idle event yet, even for the app that was handed off and finished inside the call:
        // the outcome is handled on the main loop, after the reply.
        EXPECT_EQ(mEvents.Take(), (Strings{label + " busy", "catalog " + label + " busy",
                                           "install " + std::to_string(id), "reply"}));
        DrainMainLoop();
        EXPECT_EQ(mEvents.Take(), (Strings{label + " idle", "catalog " + label + " idle"}));
        // Goes well past the one-second delay, so a retry that had been scheduled would have made
        // a second call by now.
        AdvanceBy(3s);
        EXPECT_EQ(mApps->mCalls, std::vector<int64_t>{id});
        EXPECT_FALSE(mService->GetCurrentBatch());
    }
    EXPECT_EQ(mLog.Count("parked"), 0);
}

TEST_F(ObtainAllTest, ACappedAppIsAskedForTheLatestVersionTheCapAllows)
{
    const auto capped = AddApp({1});
    ZovJsonDocument rules;
    rules.Parse(R"({"platforms":{"mac":[{"app_version_max":"1.3","reason":"r"}]}})");
    capped->SetCompatibility(rules);
    // Checked first, so that a rule that does not take effect fails here and not as a puzzling
    // version mismatch below.
    ASSERT_TRUE(capped->IsUpdateCapped());
    Post(R"({"app_ids":[1]})");
    DrainMainLoop();
    ASSERT_EQ(mApps->mProps.size(), 1u);
    EXPECT_EQ(mApps->mProps[0].version, "1.3.0.0");
    EXPECT_EQ(mApps->mProps[0].app, capped);
    EXPECT_FALSE(Busy(*capped));
}

TEST_F(ObtainAllTest, ADroppedCompletionArrivesAsTheDefaultError)
{
    AddApp({1});
    AddApp({2});
    mApps->mScripts = {{1, {Answer::eHold}}, {2, {Answer::eHold}}};
    Post(R"({"app_ids":[1,2]})");
    // These are the arguments the completion would use if it were destroyed uncalled: the default
    // error key and no document.
    const auto& defaults = mApps->mHeld.at(1).GetDefaultArguments();
    EXPECT_STREQ(std::get<0>(defaults), "zovsrv.default_error");
    EXPECT_FALSE(std::get<1>(defaults));
    // Dropped uncalled, it makes that call: released, and the next one runs.
    mApps->mHeld.erase(1);
    DrainMainLoop();
    EXPECT_FALSE(Busy(*(*mService->GetUserApps())[1]));
    EXPECT_EQ(mApps->mCalls, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(mLog.Count("parked"), 0);
}

// ---- merges

TEST_F(ObtainAllTest, AMergeWhileAnAppInstallsJoinsThePassAndTheSameHandOver)
{
    AddApp({1});
    AddApp({2});
    AddPlugin({"p1"});
    AddPlugin({"p2"});
    // App 1 is held while the second request arrives, so the merge falls in the middle of the
    // pass.
    mApps->mScripts = {{1, {Answer::eHold}}, {2, {Answer::eHold}}};
    Post(R"({"plugin_ids":["p1"],"app_ids":[1]})");
    mEvents.Take();
    EXPECT_EQ(Post(R"({"plugin_ids":["p2","p1"],"app_ids":[2,1]})").text,
              R"({"merged":true,"plugins":[{"plugin_id":"p2","action":"install"},)"
              R"({"plugin_id":"p1","action":"duplicate"}],)"
              R"("apps":[{"app_id":2,"action":"install"},{"app_id":1,"action":"duplicate"}]})");
    // Merged items are busy at once.
    EXPECT_EQ(mEvents.Take(), (Strings{"p2 busy", "app 2 busy", "catalog app 2 busy", "reply"}));
    mApps->Complete(1);
    DrainMainLoop();
    EXPECT_EQ(mApps->mCalls, (std::vector<int64_t>{1, 2}));
    EXPECT_TRUE(mPlugins->mSaved.empty());
    mApps->Complete(2);
    DrainMainLoop();
    // One hand-over for both requests, in the order the ids joined the batch: p1 came with the
    // first request, so it precedes p2 although the second request named p2 first.
    EXPECT_EQ(mPlugins->mSaved, (std::vector<Strings>{{"p1", "p2"}}));
}

TEST_F(ObtainAllTest, AnIdHandedOverButStillHeldIsADuplicate)
{
    AddApp({1});
    AddPlugin({"p"});
    // The busy refusal keeps the batch alive after the hand-over, which opens the interval this
    // test is about.
    mApps->mScripts = {{1, {Answer::eBusy, Answer::eHold}}};
    Post(R"({"plugin_ids":["p"],"app_ids":[1]})");
    DrainMainLoop();
    // The first pass has handed p over and waits for the retry.
    ASSERT_EQ(mPlugins->mSaved, (std::vector<Strings>{{"p"}}));
    // The plug-in still needs an install by its own state, as the double started nothing. Only the
    // batch's memory of ids it has handed over stops a second hand-over.
    EXPECT_EQ(Post(R"({"plugin_ids":["p"]})").text,
              R"({"merged":true,"plugins":[{"plugin_id":"p","action":"duplicate"}],"apps":[]})");
    AdvanceBy(1s);
    mApps->Complete(1);
    DrainMainLoop();
    EXPECT_EQ(mPlugins->mSaved.size(), 1u);
}

TEST_F(ObtainAllTest, AnAppGoneFromTheUserAppsBeforeItsTurnIsSkippedAndReleased)
{
    AddApp({1});
    const auto gone = AddApp({2});
    AddApp({3});
    mApps->mScripts = {{1, {Answer::eHold}}};
    EXPECT_EQ(Post(R"({"app_ids":[1,2,3]})").text,
              R"({"merged":false,"plugins":[],"apps":[{"app_id":1,"action":"install"},)"
              R"({"app_id":2,"action":"install"},{"app_id":3,"action":"install"}]})");
    // Removed after the request was answered with "install" but before the app's turn, so the
    // batch has to look the app up again when the turn comes and cope with finding nothing.
    mService->GetUserApps()->erase(2);
    mEvents.Take();
    mApps->Complete(1);
    DrainMainLoop();
    // App 3 still runs: an app that cannot be found ends its own turn, not the pass.
    EXPECT_EQ(mApps->mCalls, (std::vector<int64_t>{1, 3}));
    const std::string line =
        "Auth_ObtainAllHelper - app 2 is not in the user apps, skipping install";
    EXPECT_EQ(mLog.Count(line), 1);
    EXPECT_EQ(mLog.SeverityOf(line), eZovLog_Severity_Info);
    // Released on the objects the service still holds: the catalogue's.
    EXPECT_FALSE(Busy(*(*mService->GetAllApps())[2]));
    // Skipping counts as nothing to do and not as a failure, so the removed object gets no error
    // code.
    EXPECT_FALSE(gone->GetErrorCode().has_value());
    EXPECT_EQ(mLog.Count("obtain_all.unresolved"), 0);
}

// ---- the slot

TEST_F(ObtainAllTest, ACommandAfterFinishBeforeTheClearingStartsANewBatchThatStays)
{
    AddPlugin({"p"});
    AddApp({1});
    // Keeps the second batch running through the drain below, so a cleared slot can only come from
    // the first batch's posted work.
    mApps->mScripts = {{1, {Answer::eHold}}};
    Post(R"({"plugin_ids":["p"]})");
    const auto finished = mService->GetCurrentBatch();
    ASSERT_TRUE(finished);
    EXPECT_FALSE(finished->IsRunning());
    // The clearing is posted and has not run yet.
    EXPECT_EQ(Post(R"({"app_ids":[1]})").text,
              R"({"merged":false,"plugins":[],"apps":[{"app_id":1,"action":"install"}]})");
    const auto fresh = mService->GetCurrentBatch();
    EXPECT_NE(fresh, finished);
    // The first batch's clearing runs now and finds another batch in the slot. It has to leave
    // that one alone; clearing without a check would destroy a running batch.
    DrainMainLoop();
    EXPECT_EQ(mService->GetCurrentBatch(), fresh);
    EXPECT_TRUE(fresh->IsRunning());
}

// ---- shutdown

TEST_F(ObtainAllTest, AServiceGoneWithARunningBatchClearsEveryBusyFlagAndPostedWorkDoesNothing)
{
    const struct {
        // The two cases stop the batch at different points: before the hand-over with a completion
        // held, and after it with only the retry pending.
        const char* name;
        Answer answer;
        size_t saved; // hand-overs before the service goes
    } cases[] = {
        {"an install in flight", Answer::eHold, 0},
        {"waiting for the retry", Answer::eBusy, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case destroys its service, so each needs a new one, together with a new command and
        // plug-in double.
        BuildService();
        // The log is kept across cases, so without this the second case would count two
        // destruction lines.
        mLog.Clear();
        const auto p1 = AddPlugin({"p1"}, true);
        const auto p2 = AddPlugin({"p2"});
        const auto app = AddApp({1});
        const auto catalogApp = (*mService->GetAllApps())[1];
        const auto user = (*mService->GetUserItems())["p1"];
        mApps->mScripts = {{1, {c.answer}}};
        mApps->mCalls.clear();
        mPlugins->mSaved.clear();
        Post(R"({"plugin_ids":["p1","p2"],"app_ids":[1]})");
        DrainMainLoop();
        // A weak pointer, because a shared one in the test would keep the batch alive past the
        // service and its destructor would not run when expected.
        std::weak_ptr<Auth_ObtainAllHelper> batch = mService->GetCurrentBatch();
        ASSERT_TRUE(batch.lock() && batch.lock()->IsRunning());
        EXPECT_TRUE(Busy(*p1) && Busy(*user) && Busy(*p2) && Busy(*app) && Busy(*catalogApp));
        EXPECT_EQ(mPlugins->mSaved.size(), c.saved);
        // Destroying the service releases the batch, whose end clears the flags left set. The log
        // line counts ids, two plug-ins and one app, while five objects were busy, as p1 and the
        // app have two each.
        mService.reset();
        const std::string line = "Auth_ObtainAllHelper destroyed with 2 plugin(s) and 1 app(s) "
                                 "still busy - chain stopped early";
        EXPECT_EQ(mLog.Count(line), 1);
        EXPECT_EQ(mLog.SeverityOf(line), eZovLog_Severity_Warn);
        EXPECT_FALSE(batch.lock());
        for (const bool busy : {Busy(*p1), Busy(*user), Busy(*p2), Busy(*app), Busy(*catalogApp)})
            EXPECT_FALSE(busy);
        // The install in flight ends, and the retry falls due, without the batch.
        mEvents.Take();
        // Only the first case has a completion to call. In the second it was already answered with
        // the refusal, and Complete would throw for an id that is not held.
        if (c.answer == Answer::eHold)
            mApps->Complete(1);
        // Two seconds take the clock past the retry's due time, so both the posted end of the
        // install and the delayed retry get their chance to run.
        AdvanceBy(2s);
        EXPECT_TRUE(mEvents.Take().empty());
        EXPECT_EQ(mApps->mCalls.size(), 1u);
        EXPECT_EQ(mPlugins->mSaved.size(), c.saved);
    }
}

TEST_F(ObtainAllTest, AFinishedBatchLetGoLogsNothing)
{
    AddPlugin({"p"});
    Post(R"({"plugin_ids":["p"]})");
    // The loop is not drained, so the finished batch is still in the slot when the service goes.
    // The warning depends on items still being busy, not on the batch being destroyed.
    mService.reset();
    EXPECT_EQ(mLog.Count("destroyed with"), 0);
}

} // namespace
