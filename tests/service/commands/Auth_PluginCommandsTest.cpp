// The removal, volume and maintenance commands over a recording host: the
// format filter of both uninstall forms and the rescan before the single
// form answers, "delete" on an application and on a plug-in, the refused
// empty collection masters and unserved destinations, the volume commands,
// the relink's late rescan, the stored verify outcome, the test record and
// the SDK versions of a plug-in and its dependencies.

#include "service/commands/Auth_AddTestPlugin.h"
#include "service/commands/Auth_Delete.h"
#include "service/commands/Auth_DeleteCollection.h"
#include "service/commands/Auth_GetPluginAndDepSDKVersions.h"
#include "service/commands/Auth_MoveCollection.h"
#include "service/commands/Auth_MovePluginData.h"
#include "service/commands/Auth_PluginCommandUtils.h"
#include "service/commands/Auth_RelinkDiskPlugin.h"
#include "service/commands/Auth_UninstallFormatsForPlugin.h"
#include "service/commands/Auth_UninstallFormatsForPlugins.h"
#include "service/commands/Auth_Verify.h"
#include "service/commands/Auth_VolumeCommands.h"

#include "CommandsTestSupport.h"
#include "foundation/ZovVar.h"
#include "platform/testing/ZovVolumeSourceFake.h"
#include "service/core/Auth_PluginErrorSink.h"
#include "service/core/Auth_Settings.h"
#include "service/core/ServedTreeTestSupport.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvCloudPlugin.h"
#include "service/served/Auth_SrvDiskPlugin.h"
#include "service/served/Auth_SrvVolumeFolder.h"
#include "support/AssertRecorder.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_Folder.h"
#include "tree/ZovSrv_Tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace fs = std::filesystem;

namespace {

using commandstest::Post;
using Formats = std::vector<Zov::ESDKType>;

ZovJsonDocumentPtr JsonPluginCommands(const char* text)
{
    return ZovVar::ParseJSONShared(text);
}

// Runs the form of Execute that returns its key directly and maps the null of success to "", so
// the tables can compare plain strings. The result document is dropped. The parsed parameters are
// dereferenced without a check, so params must be valid JSON.
std::string RunSync(ZovSrv_Command& command, ZovSrv_Object* target, const char* params)
{
    ZovJsonDocument result;
    const char* key = command.Execute(target, *JsonPluginCommands(params), result);
    return key ? key : "";
}

// Records what the commands ask of the service.
class RemovalHost : public commandstest::TestHost {
public:
    // With this false the other calls still record themselves before they return false, so an
    // empty mCalls shows that a command asked here first and went no further.
    bool HasService() override { return mService; }
    bool RemovePlugin(const std::string& id, bool expandCollection) override
    {
        mCalls.push_back("remove " + id + (expandCollection ? " +collection" : ""));
        return mService;
    }
    // Keeps the completion and does not run it, so the test decides when the removal ends and can
    // look at the state before that.
    bool UninstallFormats(const std::string& id, const Formats& formats,
                          FormatsCompletion completion) override
    {
        mCalls.push_back("formats " + id + " " + Names(formats));
        mPending = std::move(completion);
        return mService;
    }
    // Unlike the single form, this one completes inside the call, so a batch command has its
    // answer as soon as it returns.
    bool UninstallFormatsForPlugins(const std::vector<std::string>& ids, const Formats& formats,
                                    FormatsCompletion completion) override
    {
        std::string line = "batch";
        for (const std::string& id : ids)
            line += " " + id;
        mCalls.push_back(line + " " + Names(formats));
        completion(nullptr, JsonPluginCommands(R"({"removed": true})"));
        return mService;
    }
    bool MovePluginData(const std::string& id, const std::string& destination,
                        bool wholeCollection) override
    {
        mCalls.push_back("move " + id + " " + destination +
                         (wholeCollection ? " +collection" : ""));
        return mService;
    }
    bool SendRescanPlugins(const std::vector<std::string>& ids,
                           const std::vector<std::string>& paths,
                           const std::string& defaultType) override
    {
        // Records the first id and path. at(0) throws on an empty list, so a rescan without ids
        // fails the test loudly.
        mCalls.push_back("rescan " + ids.at(0) + " " + paths.at(0) + " '" + defaultType + "'");
        return mService;
    }
    bool SyncDiskPlugins(const std::string& context) override
    {
        mCalls.push_back("sync " + context);
        return mService;
    }
    bool AddTestCloudPlugin() override
    {
        mCalls.push_back("test plugin");
        return mService;
    }
    std::shared_ptr<Auth_SrvCloudPluginBase> GetCatalogPlugin(const std::string& id) override
    {
        const auto found = mCatalog.find(id);
        // An id that is not in the catalogue gives null, which is how the SDK version test
        // represents an unknown dependency.
        return found == mCatalog.end() ? nullptr : found->second;
    }
    std::vector<std::string> GetVolumePaths() override { return mVolumePaths; }

    // Joins the names with commas in the given order and keeps duplicates, so {aax, vst, aax}
    // becomes "aax,vst,aax" and a test can see that a command passed its list on unsorted.
    static std::string Names(const Formats& formats)
    {
        std::string names;
        for (const Zov::ESDKType format : formats)
            names += (names.empty() ? "" : ",") + SDKTypeToString(format);
        return names;
    }

    bool mService = true;
    std::vector<std::string> mCalls;
    // The completion of the last UninstallFormats call. A test takes it out and calls it once.
    FormatsCompletion mPending;
    std::map<std::string, std::shared_ptr<Auth_SrvCloudPluginBase>> mCatalog;
    std::vector<std::string> mVolumePaths;
};

// An application object whose uninstall is recorded.
class RecordingApp : public Auth_SrvCloudApp {
public:
    RecordingApp() : Auth_SrvCloudApp(5, 0) {}
    // Answers at once with an error key, so a test can see both that the flag arrived and that the
    // application's own answer is passed on unchanged.
    void Uninstall(bool standalone, ZovSrv_Completion completion) override
    {
        mStandalone.push_back(standalone);
        completion("auth.can_not_delete_app_is_running", nullptr);
    }
    std::vector<bool> mStandalone;
};

// Each test gets a temporary home, a recording host and one system volume. Tests that need further
// volumes replace the whole list, so they name the system volume again.
class PluginCommandsTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        zovtest::MainLoopFixture::SetUp();
        mDispatch->CreateContext(1, 1); // ZovContextLowP
        mVolumes->SetVolumes({servedtest::Volume("/", "System", "SYS-UUID")});
        // The source is set for the whole process, so TearDown has to reset it before the next
        // test installs its own.
        ZovVolumeSource::Set(mVolumes);
    }
    void TearDown() override
    {
        ZovVolumeSource::Set(nullptr);
        // Repeats until no instance is left, since a single call may not be enough when settings
        // were requested more than once. Settings kept alive here would carry their values into
        // the next test.
        while (Auth_Settings::Instance())
            Auth_Settings::DeleteInstance();
        zovtest::MainLoopFixture::TearDown();
    }

    // Makes a plug-in that believes it is installed at <home>/<id>.bundle. The bundle is not
    // created on disk and the error sink is empty, which is enough for commands that need just the
    // id and the path.
    std::shared_ptr<Auth_SrvDiskPlugin> Installed(const std::string& id)
    {
        auto plugin = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>(id, {});
        plugin->LoadFromPath((mHome.Path() / (id + ".bundle")).string());
        return plugin;
    }

    zovtest::TempHome mHome;
    // Lives as long as the fixture, so lines of all rows of a test add up in it. A test that
    // counts per row must work with differences.
    zovtest::LogCapture mLog{eZovLog_Severity_Info};
    std::shared_ptr<ZovVolumeSourceFake> mVolumes = std::make_shared<ZovVolumeSourceFake>();
    std::shared_ptr<RemovalHost> mHost = std::make_shared<RemovalHost>();
    ZovSrv_Folder mDisk{"disk", "folder"};
};

// A format that may not be filtered is dropped with one warning each. If none is left the command
// refuses, so the first row gives three warnings and no call. A single string is read as a list of
// one, and a non-string element such as 3 is dropped with a warning too.
TEST_F(PluginCommandsTest, TheSingleFormFiltersFormatsAndRescansBeforeItAnswers)
{
    const auto plugin = Installed("synth");
    struct Case {
        const char* params;
        const char* key; // "" while the removal runs
        std::vector<std::string> calls;
        int warnings;
    };
    const Case cases[] = {
        {R"({"sdk_types": ["kelto2", "cloud", "xyz"]})", "zovsrv.missing_field", {}, 3},
        {R"({"sdk_types": ["vst3", "xyz"]})", "", {"formats synth vst3"}, 1},
        {R"({"sdk_types": "au"})", "", {"formats synth au"}, 0},
        {R"({"sdk_types": ["aax", 3, "vst", "aax"]})", "", {"formats synth aax,vst,aax"}, 1},
        {R"({})", "zovsrv.missing_field", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        mHost->mCalls.clear();
        // The count before the row: the capture covers the whole test, so only the increase
        // belongs to this row.
        const int before = mLog.Count("Auth_UninstallFormatsForPlugin - ignoring non-filterable");
        Auth_UninstallFormatsForPlugin command{mHost};
        const auto answer = Post(command, plugin.get(), JsonPluginCommands(c.params));
        EXPECT_EQ(mHost->mCalls, c.calls);
        EXPECT_EQ(mLog.Count("Auth_UninstallFormatsForPlugin - ignoring non-filterable") - before,
                  c.warnings);
        if (*c.key) {
            EXPECT_EQ(answer->calls, 1);
            EXPECT_EQ(answer->key, c.key);
            continue;
        }
        // Nothing is answered while the host still holds the completion; an early success would
        // tell the caller that the formats are gone before they are.
        EXPECT_EQ(answer->calls, 0) << "the answer waits for the removal";
        // Taken out of the host before it is called. A move need not leave the member empty, so
        // the next line clears it explicitly.
        const auto pending = std::move(mHost->mPending);
        mHost->mPending = nullptr; // it holds the host
        // Ends the removal with an error on purpose: the disk is rescanned all the same, as a
        // failed removal may have removed something, and the key reaches the caller unchanged.
        pending("zovsrv.invalid_type", nullptr);
        EXPECT_EQ(answer->calls, 1);
        EXPECT_EQ(answer->key, "zovsrv.invalid_type");
        // The rescan comes before the answer.
        EXPECT_EQ(mHost->mCalls.back(), "sync Auth_UninstallFormatsForPlugin");
    }
    EXPECT_TRUE(mLog.Contains("ignoring non-filterable sdk type 'xyz' for synth"));
}

// Ids and formats are filtered separately and both must have something left. In the last row the
// number 7 is skipped, which leaves "a" and "b", and the host sees "batch a b au,vst".
TEST_F(PluginCommandsTest, TheBatchFormNeedsIdsAndFormats)
{
    struct Case {
        const char* params;
        const char* key;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {R"({"plugin_id": [], "sdk_types": ["vst3"]})", "zovsrv.missing_field", {}},
        {R"({"sdk_types": ["vst3"]})", "zovsrv.missing_field", {}},
        {R"({"plugin_id": ["a"], "sdk_types": ["xyz"]})", "zovsrv.missing_field", {}},
        {R"({"plugin_id": ["a", 7, "b"], "sdk_types": ["au", "vst"]})", "", {"batch a b au,vst"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        mHost->mCalls.clear();
        Auth_UninstallFormatsForPlugins command{mHost};
        const auto answer = Post(command, &mDisk, JsonPluginCommands(c.params));
        EXPECT_EQ(answer->calls, 1);
        EXPECT_EQ(answer->key, c.key);
        EXPECT_EQ(mHost->mCalls, c.calls);
        // The host's result document is handed through as it is; a refused row has none to
        // compare.
        if (!*c.key) {
            EXPECT_EQ(answer->ResultText(), R"({"removed":true})");
        }
    }
    EXPECT_TRUE(
        mLog.Contains("Auth_UninstallFormatsForPlugins - ignoring non-filterable sdk type 'xyz'"));
}

// For an application the answer is the application's own, here an error. For a plug-in it is an
// empty object as soon as the host has accepted the removal, and the removal covers the whole
// collection.
TEST_F(PluginCommandsTest, DeleteUninstallsAnApplicationOrStartsARemoval)
{
    const auto app = std::make_shared<RecordingApp>();
    for (const char* params :
         {"{}", R"({"install_standalone": true})", R"({"install_standalone": "true"})"}) {
        SCOPED_TRACE(params);
        Auth_Delete command{mHost};
        const auto answer = Post(command, app.get(), JsonPluginCommands(params));
        EXPECT_EQ(answer->key, "auth.can_not_delete_app_is_running");
    }
    // Only a JSON true sets the flag. The string "true" in the third row reads as false, just like
    // a missing member.
    EXPECT_EQ(app->mStandalone, (std::vector<bool>{false, true, false}));

    const auto plugin = Installed("synth");
    Auth_Delete command{mHost};
    const auto answer = Post(command, plugin.get(), JsonPluginCommands("{}"));
    EXPECT_EQ(answer->key, "");
    EXPECT_EQ(answer->ResultText(), "{}");
    EXPECT_EQ(mHost->mCalls, (std::vector<std::string>{"remove synth +collection"}));

    // An object that claims to be an application but is none.
    ZovSrv_Folder fake("x", "cloud_app");
    EXPECT_EQ(Post(command, &fake, JsonPluginCommands("{}"))->key, "zovsrv.invalid_object");
}

// The description of the command depends on the object it is attached to, so each target gets its
// own command.
TEST_F(PluginCommandsTest, DeleteDeclaresItsFlagOnlyOnAnApplication)
{
    const auto app = std::make_shared<RecordingApp>();
    const auto plugin = Installed("synth");
    for (const auto& [target, declared] :
         {std::pair<ZovSrv_Object*, bool>{app.get(), true}, {plugin.get(), false}}) {
        SCOPED_TRACE(target->GetType());
        const auto command = std::make_shared<Auth_Delete>(mHost);
        // Has to come before the description is made, because the command finds its target through
        // this attachment.
        target->AddCommand(command);
        ZovJsonDocument described;
        ZovSrv_Tools::DescribeCommand(*command, Zov::eToolFormat_None, described);
        const std::string text = ZovVar::ToJSONString(described);
        // This text is the same for both targets; the parameter checked below is what differs.
        EXPECT_NE(text.find("Uninstalls the target app, or removes the target plugin"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("install_standalone") != std::string::npos, declared) << text;
    }
}

// A null target and an absent service give the same key for all six commands, and that check comes
// before anything is asked of the host.
TEST_F(PluginCommandsTest, WithoutTargetOrServiceTheCommandsAnswerInvalidType)
{
    const auto plugin = Installed("synth");
    Auth_Delete del{mHost};
    Auth_DeleteCollection collection{mHost};
    Auth_UninstallFormatsForPlugin single{mHost};
    Auth_UninstallFormatsForPlugins batch{mHost};
    Auth_MovePluginData move{mHost};
    Auth_MoveCollection moveCollection{mHost};
    // One document that carries the ids, formats and path the six commands read, so a refusal
    // cannot be put down to a missing parameter.
    const auto params =
        JsonPluginCommands(R"({"plugin_id": ["a"], "sdk_types": ["vst"], "path": "/"})");
    for (ZovSrv_Command* command : std::initializer_list<ZovSrv_Command*>{
             &del, &collection, &single, &batch, &move, &moveCollection}) {
        SCOPED_TRACE(command->GetName());
        EXPECT_EQ(Post(*command, nullptr, params)->key, "zovsrv.invalid_type");
        // Switched off for the one call and on again, so that the next command's null target is
        // tested with the service present.
        mHost->mService = false;
        EXPECT_EQ(Post(*command, plugin.get(), params)->key, "zovsrv.invalid_type");
        mHost->mService = true;
    }
    // The host records a call even while the service is off, so the empty list shows that no
    // command got as far as a removal or a move.
    EXPECT_TRUE(mHost->mCalls.empty());
}

// An absent, empty or non-string id is refused in the same way by both commands. With a valid id
// the move goes on to its path, and since the last row has none it ends with a different key.
TEST_F(PluginCommandsTest, CollectionsNeedTheirMaster)
{
    const fs::path volume = mHome.Path() / "Volume";
    fs::create_directories(volume);
    // The move accepts a destination on a listed volume, and the folder must exist, hence the
    // directory created just before.
    mHost->mVolumePaths = {volume.string()};
    struct Case {
        const char* params;
        const char* deleteKey;
        const char* moveKey;
    };
    const Case cases[] = {
        {"{}", "zovsrv.missing_field", "zovsrv.missing_field"},
        {R"({"plugin_id": ""})", "zovsrv.missing_field", "zovsrv.missing_field"},
        {R"({"plugin_id": 4})", "zovsrv.missing_field", "zovsrv.missing_field"},
        {R"({"plugin_id": "col"})", "", "zovsrv.invalid_value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        Auth_DeleteCollection del{mHost};
        Auth_MoveCollection move{mHost};
        EXPECT_EQ(Post(del, &mDisk, JsonPluginCommands(c.params))->key, c.deleteKey);
        EXPECT_EQ(Post(move, &mDisk, JsonPluginCommands(c.params))->key, c.moveKey);
    }
    // Four rows with two commands each leave a single call: the deletion of "col". The move in the
    // same row stopped at its destination.
    EXPECT_EQ(mHost->mCalls, (std::vector<std::string>{"remove col +collection"}));

    mHost->mCalls.clear();
    Auth_MoveCollection move{mHost};
    const std::string params = R"({"plugin_id": "col", "path": ")" + volume.string() + R"("})";
    const auto answer = Post(move, &mDisk, JsonPluginCommands(params.c_str()));
    EXPECT_EQ(answer->key, "");
    EXPECT_EQ(answer->ResultText(), "{}");
    EXPECT_EQ(mHost->mCalls,
              (std::vector<std::string>{"move col " + volume.string() + " +collection"}));
}

// An absent path is a missing field, while a null, empty or relative one is an invalid value. The
// rest of the rows fix that the destination is resolved before it is compared with the volumes.
TEST_F(PluginCommandsTest, AMoveGoesOnlyToAnExistingFolderOnAServedVolume)
{
    const fs::path volume = mHome.Path() / "Volume";
    fs::create_directories(volume / "Sub");
    std::ofstream(volume / "file.txt") << "x";
    // The link is made before its target, which is allowed as a link may point to nothing yet. It
    // lies on the served volume but leads out of it, so a check of the written path alone would
    // accept it.
    fs::create_directory_symlink(mHome.Path() / "Elsewhere", volume / "Escape");
    fs::create_directories(mHome.Path() / "Elsewhere");
    fs::create_directories(mHome.Path() / "Unserved");
    mHost->mVolumePaths = {volume.string()};
    const auto plugin = Installed("synth");
    struct Case {
        std::string path; // JSON text of the member, or none
        const char* key;
        // What the host must receive, in its normalised form: "/Sub/../Sub/" below the volume
        // arrives as "/Sub", without the detour and the trailing slash. Empty means that nothing
        // may be handed on.
        std::string moved; // the destination handed on
    };
    const std::string v = volume.string();
    const Case cases[] = {
        {"", "zovsrv.missing_field", ""},
        {"null", "zovsrv.invalid_value", ""},
        {R"("")", "zovsrv.invalid_value", ""},
        {R"("relative/dir")", "zovsrv.invalid_value", ""},
        {"\"" + v + "/missing\"", "zovsrv.invalid_value", ""},
        {"\"" + v + "/file.txt\"", "zovsrv.invalid_value", ""},
        {"\"" + mHome.Path().string() + "/Unserved\"", "zovsrv.invalid_value", ""},
        {"\"" + v + "/Escape\"", "zovsrv.invalid_value", ""},
        {"\"" + v + "\"", "", v},
        {"\"" + v + "/Sub/../Sub/\"", "", v + "/Sub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        mHost->mCalls.clear();
        // The path is inserted as JSON text, quotes included, so that a row can also pass null or
        // leave the member out.
        const std::string params = c.path.empty() ? "{}" : R"({"path": )" + c.path + "}";
        Auth_MovePluginData command{mHost};
        const auto answer = Post(command, plugin.get(), JsonPluginCommands(params.c_str()));
        EXPECT_EQ(answer->key, c.key);
        EXPECT_EQ(answer->ResultText(), "{}") << "every answer carries an empty object";
        if (c.moved.empty())
            EXPECT_TRUE(mHost->mCalls.empty());
        else
            EXPECT_EQ(mHost->mCalls, (std::vector<std::string>{"move synth " + c.moved}));
    }
}

// Choosing the default volume answers directly, while the free-space refresh answers later. Both
// accept nothing but the volume folder as their target.
TEST_F(PluginCommandsTest, VolumeCommands)
{
    const fs::path external = mHome.Path() / "External";
    fs::create_directories(external);
    mVolumes->SetVolumes({servedtest::Volume("/", "System", "SYS-UUID"),
                          servedtest::Volume(external.string(), "Data", "EXT-UUID", true)});
    // Created after the two volumes are set, so that Init already finds the external one.
    const auto volumes = std::make_shared<Auth_SrvVolumeFolder>("disk_volumes");
    volumes->Init();
    struct Case {
        const char* params;
        const char* key;
    };
    const Case cases[] = {
        {"{}", "auth.volume_command_error"},
        {R"({"default_volume_id": "NO-SUCH-UUID"})", "auth.volume_command_error"},
        {R"({"default_volume_id": "EXT-UUID"})", ""},
        {R"({"default_volume_id": 5})", ""}, // read as the empty id: the system volume
        {R"({"default_volume_id": ""})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        // A new command for each row on the same folder, so the rows run one after another against
        // the default that the earlier ones left.
        Auth_SetDefaultVolume command;
        EXPECT_EQ(RunSync(command, volumes.get(), c.params), c.key);
    }
    Auth_SetDefaultVolume setDefault;
    // The same parameters succeeded on the volume folder in the last row, so the refusal here
    // comes from the target.
    EXPECT_EQ(RunSync(setDefault, &mDisk, R"({"default_volume_id": ""})"),
              "auth.volume_command_error");
    // The free-space refresh answers once its query, off the main context,
    // is in.
    Auth_UpdateVolumesFreeSpace update;
    // Waits for the answer inside the helper, because the completion writes to a local variable by
    // reference. The optional keeps "not answered yet" apart from the empty string that means
    // success.
    const auto refresh = [&](ZovSrv_Object* target) {
        std::optional<std::string> answer;
        update.Execute(target, JsonPluginCommands("{}"),
                       ZovSrv_Completion(
                           ZovSrv_Completion::eCallOnce,
                           [&](const char* key, ZovJsonDocumentPtr) { answer = key ? key : ""; }));
        EXPECT_TRUE(RunMainUntil([&] { return answer.has_value(); }));
        return answer.value_or("no answer");
    };
    EXPECT_EQ(refresh(&mDisk), "auth.volume_command_error");
    EXPECT_EQ(refresh(nullptr), "auth.volume_command_error");
    EXPECT_EQ(refresh(volumes.get()), "");
    // With no volumes left to query the refresh reports an error, although the target is the right
    // one.
    mVolumes->SetVolumes({});
    EXPECT_EQ(refresh(volumes.get()), "auth.volume_command_error");
}

// The volumes the relink looks on for a copy of a missing data folder.
class VolumesSink final : public Auth_PluginErrorSink {
public:
    void PropagateSubPluginError(const std::string&, const std::string&) override {}
    void PropagateErrorCodeToParents(const std::string&) override {}
    std::shared_ptr<Auth_SrvErrors> GetErrorsFolder() const override { return nullptr; }
    // The one member of the sink that matters here: it replaces the caller's list with mPaths,
    // whatever the flag says. The others are stubs.
    void GetVolumePaths(std::vector<std::string>& paths, bool) const override { paths = mPaths; }
    void SyncDiskPlugins(const std::string&) override {}
    std::vector<std::string> mPaths;
};

// The synchronous answer means that the relink was started, not that it worked. Both plug-ins get
// an empty key, and success shows itself later as a rescan.
TEST_F(PluginCommandsTest, RelinkAnswersAtOnceAndRescansOnlyAfterASuccess)
{
    // A copy of the data on another volume, linked in with the file layer's
    // posted steps; no copy for the second plug-in.
    const fs::path other = mHome.Path() / "Other";
    // The copy lies in a bundle of the same name as the plug-in's own, and its manifest carries
    // the version hash "v1" that is set on the plug-in below.
    const fs::path copy = other / "Zovra" / "Plug-Ins" / "found.bundle" / "Data";
    fs::create_directories(copy);
    std::ofstream(copy / "manifest.json") << R"({"version_hash": "v1"})";
    mVolumes->SetVolumes({servedtest::Volume("/", "System", "SYS-UUID"),
                          servedtest::Volume(other.string(), "Other", "OTH-UUID", true)});
    const auto sink = std::make_shared<VolumesSink>();
    sink->mPaths = {other.string()};
    std::vector<std::shared_ptr<Auth_SrvDiskPlugin>> plugins;
    // Both are set up alike, with a data folder path that does not exist. The one difference is
    // that the other volume holds a copy for "found".
    for (const char* id : {"found", "lost"}) {
        auto plugin = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>(id, sink);
        const fs::path bundle = mHome.Path() / (std::string(id) + ".bundle");
        fs::create_directories(bundle);
        plugin->LoadFromPath(bundle.string());
        plugin->SetDataFolderPath((bundle / "Data").string());
        plugin->SetAlgoVersionHash("v1");
        plugins.push_back(plugin);
    }
    for (const auto& plugin : plugins) {
        const bool rescans = plugin->GetPluginID() == "found";
        SCOPED_TRACE(plugin->GetPluginID());
        mHost->mCalls.clear();
        Auth_RelinkDiskPlugin command{mHost};
        EXPECT_EQ(RunSync(command, plugin.get(), "{}"), "");
        if (rescans) {
            // Checked before the main loop runs again: a rescan at this point would read the
            // plug-in while its data folder is still missing.
            EXPECT_TRUE(mHost->mCalls.empty()) << "the relink has not ended yet";
            ASSERT_TRUE(RunMainUntil([&] { return !mHost->mCalls.empty(); }));
            // The id, the plug-in's own path and an empty default type, which shows as the two
            // quotes at the end.
            EXPECT_EQ(mHost->mCalls, (std::vector<std::string>{"rescan found " +
                                                               plugin->GetPluginPath() + " ''"}));
            EXPECT_TRUE(fs::is_symlink(plugin->GetDataFolderPath()));
        } else {
            // A failed relink produces no call to wait for, so the log line marks its end. The
            // drain after it lets a wrongly posted rescan run before the list is checked.
            ASSERT_TRUE(
                RunMainUntil([&] { return mLog.Contains("couldn't find data folder candidate"); }));
            DrainMainLoop();
            EXPECT_TRUE(mHost->mCalls.empty());
        }
    }
    Auth_RelinkDiskPlugin command{mHost};
    EXPECT_EQ(RunSync(command, &mDisk, "{}"), "auth.volume_command_error");
    EXPECT_EQ(RunSync(command, nullptr, "{}"), "auth.volume_command_error");
}

// The command answers with success in every case shown, and the outcome is to be read from the
// plug-in's state.
TEST_F(PluginCommandsTest, VerifyStoresTheOutcome)
{
    const fs::path data = mHome.Path() / "Data";
    fs::create_directories(data);
    std::ofstream(data / "a.txt") << "alpha";
    // The listed hash "00" does not match the content of a.txt, which is what makes this data
    // folder fail.
    std::ofstream(data / "manifest.json") << R"({"files": {"a.txt": {"hash": "00"}}})";
    // Has no data folder set, so there are no files to compare and it ends as passed.
    const auto clean = Installed("clean");
    const auto broken = Installed("broken");
    broken->SetDataFolderPath(data.string());
    for (const auto& [plugin, state] :
         {std::pair{clean, "passed"}, std::pair{broken, "failed_data_hash"}}) {
        SCOPED_TRACE(plugin->GetPluginID());
        Auth_Verify command{mHost};
        EXPECT_EQ(RunSync(command, plugin.get(), "{}"), "");
        // The check runs after the command has answered, so the state has to be awaited. Leaving
        // "unverified" is the sign that an outcome was stored.
        ASSERT_TRUE(RunMainUntil(
            [&] { return plugin->GetVerifyState() != Auth_SrvDiskPluginBase::unverified; }));
        EXPECT_STREQ(Auth_SrvDiskPluginBase::VerifyStateName(plugin->GetVerifyState()), state);
    }
    Auth_Verify command{mHost};
    // A target that is not an installed plug-in is passed over without an error.
    EXPECT_EQ(RunSync(command, &mDisk, "{}"), "");
    mHost->mService = false;
    const auto late = Installed("late");
    EXPECT_EQ(RunSync(command, late.get(), "{}"), "");
    DrainMainLoop();
    // Without the service nothing is checked, so the state stays as it was even after the loop is
    // drained.
    EXPECT_EQ(late->GetVerifyState(), Auth_SrvDiskPluginBase::unverified);
}

// The two folders have the same type and differ in name alone, so the name decides. On the wrong
// one the command answers with success and does nothing.
TEST_F(PluginCommandsTest, TheTestRecordIsAddedOnlyOnTheUserFolder)
{
    ZovSrv_Folder user("user", "folder");
    ZovSrv_Folder all("all", "folder");
    Auth_AddTestPlugin command{mHost};
    EXPECT_EQ(RunSync(command, &all, "{}"), "");
    EXPECT_TRUE(mHost->mCalls.empty());
    EXPECT_EQ(RunSync(command, &user, "{}"), "");
    EXPECT_EQ(mHost->mCalls, (std::vector<std::string>{"test plugin"}));
}

TEST_F(PluginCommandsTest, SdkVersionsOwnFirstThenDependenciesAscending)
{
    // Gives each plug-in an id and a version that are independent of each other, so that the
    // expected order can show which of the two is used for sorting.
    const auto make = [](const std::string& id, const char* version) {
        auto plugin = Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudPlugin>(id, {});
        plugin->SetSdkVersion(version);
        return plugin;
    };
    const auto main = make("main", "3.0");
    // Listed out of order on purpose. The result is 3.0 for the plug-in itself, then 2.1 for alpha
    // and 1.9 for zeta: sorted by id, not by version. "unknown" is not in the catalogue and is
    // left out without an error.
    main->SetDependencies({"zeta", "alpha", "unknown"});
    mHost->mCatalog["zeta"] = make("zeta", "1.9");
    mHost->mCatalog["alpha"] = make("alpha", "2.1");
    const auto lonely = make("lonely", "4.4");
    struct Case {
        ZovSrv_Object* target;
        const char* key;
        const char* result;
    };
    // Reports the type of a catalogue plug-in without being one, so the refusal shows that the
    // class is checked and not the type name.
    ZovSrv_Folder other("x", "cloud_plugin");
    // Has the same id as the catalogue plug-in, but an installed plug-in is not looked up by its
    // id and is refused as well.
    const auto installed = Installed("main");
    const Case cases[] = {
        {main.get(), "", R"(["3.0","2.1","1.9"])"},
        {lonely.get(), "", R"(["4.4"])"},
        {&other, "zovsrv.invalid_object", "null"},
        {installed.get(), "zovsrv.invalid_object", "null"},
    };
    for (const Case& c : cases) {
        Auth_GetPluginAndDepSDKVersions command{mHost};
        const auto answer = Post(command, c.target, JsonPluginCommands("{}"));
        EXPECT_EQ(answer->key, c.key);
        EXPECT_EQ(answer->ResultText(), c.result);
    }
}

} // namespace
