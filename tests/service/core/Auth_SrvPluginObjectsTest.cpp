// The served plug-in and content objects: their property names and defaults,
// the setters that publish real changes once, the error record and its
// mirror in /auth/errors (system plug-ins hand theirs on), collection
// masters, formats, data compatibility, moving progress and the download
// readiness of catalogue items.

#include "app/AuthApp_ServiceRooms.h"
#include "service/core/Auth_Root.h"
#include "service/core/Auth_Service.h"
#include "service/served/Auth_SrvCloudContent.h"
#include "service/served/Auth_SrvCloudPlugin.h"
#include "service/served/Auth_SrvDiskContent.h"
#include "service/served/Auth_SrvDiskPlugin.h"
#include "service/served/Auth_SrvErrors.h"
#include "service/served/PluginFormatPrefs.h"

#include "ServedTreeTestSupport.h"
#include "foundation/ZovFnv1a.h"
#include "foundation/ZovVar.h"
#include "platform/ZovPlatformInfo.h"
#include "platform/testing/ZovVolumeSourceFake.h"
#include "runtime/files/ZovFileUtils.h"
#include "support/AssertRecorder.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace fs = std::filesystem;
using servedtest::Read;

namespace {

// The names of the properties an object publishes, in order.
class Published : public ZovSrv_PropertyListener {
public:
    // Remembers the object as a bare pointer for the destructor, so a watched object has to
    // outlive this listener. The tests get that by declaring the listener after the objects.
    void Watch(ZovSrv_Object& object)
    {
        object.AddPropertyListener(ZovSrv_Object::kAllProperties, this);
        mWatched.push_back(&object);
    }
    // Detaches from each watched object, since some of them, such as those in the service's disk
    // objects, live on after the listener.
    ~Published() override
    {
        for (ZovSrv_Object* object : mWatched)
            object->RemovePropertyListener(ZovSrv_Object::kAllProperties, this);
    }
    void PropertyChangedNotification(ZovSrv_Object* /*object*/, const std::string& /*path*/,
                                     const Ntwk_PathComponents& /*components*/,
                                     const std::string& name, ZovSrv_Visibility /*visibility*/,
                                     const ZovJsonDocumentPtr& /*value*/) override
    {
        // Repeats are kept, so a test can tell one notice from two and check their order.
        mNames.push_back(name);
    }
    std::vector<std::string> mNames;
    std::vector<ZovSrv_Object*> mWatched;
};

// Builds a real service on a temporary home, a fake volume list and a signed-out context. Objects
// come from Made, which connects their errors to the service, or from Installed, which also
// registers them with it as disk objects.
class PluginObjectsTest : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        zovtest::VirtualTimeFixture::SetUp();
        mVolumes->SetVolumes({servedtest::Volume("/", "System", "ROOT-UUID")});
        // The volume source is global, so the fake is put in place before the service is created
        // and taken out again in TearDown.
        ZovVolumeSource::Set(mVolumes);
        PluginFormatPrefs::ForgetCacheForTesting();
        Auth_ServiceContext context{*mDispatch, mKeys, *mRoot, FixtureClock()};
        context.isSignedIn = [] { return false; };
        mService = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
        // The errors folder is fetched only after the service has its root.
        mService->SetRoot(mRoot, false);
        mErrors = mService->GetErrorsFolder();
    }
    void TearDown() override
    {
        // Both references are dropped before the root's children are removed, so that the service
        // does not live on through the fixture while its tree is taken apart. One test has reset
        // them already, and a second reset does nothing.
        mErrors.reset();
        mService.reset();
        mRoot->RemoveAllChildren();
        ZovVolumeSource::Set(nullptr);
        PluginFormatPrefs::ForgetCacheForTesting();
        zovtest::VirtualTimeFixture::TearDown();
    }

    // Gives each entry as the plug-in's id, a space and the error code, so one comparison shows
    // whose errors are listed and that there are no extra ones.
    std::vector<std::string> ErrorItems() const
    {
        std::vector<std::string> items;
        for (const auto& item : mErrors->GetErrors())
            items.push_back(item->GetPluginID() + " " + item->GetRecord().mErrorCode);
        return items;
    }

    // An object as the catalogue sync makes it: its errors go to the
    // service's sink.
    template <class T> std::shared_ptr<T> Made(const std::string& id)
    {
        // The object gets only a weak hold on the service, which lets a test destroy the service
        // while its plug-ins remain.
        return Auth_SrvPluginBase::CreateInstance<T>(id, mService->WeakPluginErrorSink());
    }

    // Registers the object under its id in the service's disk objects, where the dependency tests
    // need it to be. Installing the same id again replaces the earlier object.
    template <class T> std::shared_ptr<T> Installed(const std::string& id)
    {
        auto object = Made<T>(id);
        (*mService->GetDiskObjects())[id] = object;
        return object;
    }

    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    zovtest::AssertRecorder mAsserts;
    servedtest::EmptyFeatureKeyStore mKeys;
    std::shared_ptr<ZovVolumeSourceFake> mVolumes = std::make_shared<ZovVolumeSourceFake>();
    std::shared_ptr<Auth_Root> mRoot = std::make_shared<Auth_Root>();
    std::shared_ptr<Auth_Service> mService;
    std::shared_ptr<Auth_SrvErrors> mErrors;
};

// These lists state the order in which names are served, from the shared base to the most derived
// class. Adding, removing or moving a property means changing the matching list here.
const std::vector<std::string> kBaseNames = {"plugin_name",
                                             "plugin_system_plugin",
                                             "plugin_author",
                                             "manifest",
                                             "plugin_error_code",
                                             "plugin_error_description",
                                             "plugin_effect_type",
                                             "plugin_type",
                                             "plugin_sdk_version",
                                             "plugin_dependencies",
                                             "plugin_data_relocatable",
                                             "client_interface_supporte_version",
                                             "can_cancel_install",
                                             "redemption_url",
                                             "is_busy"};
const std::vector<std::string> kDiskNames = {"path",
                                             "plugin_version",
                                             "plugin_build_number",
                                             "plugin_release_notes",
                                             "plugin_data_folder_path",
                                             "plugin_real_data_folder_path",
                                             "plugin_icon",
                                             "plugin_data_folder_size",
                                             "plugin_moving_data_folder",
                                             "plugin_moving_df_progress",
                                             "plugin_verify_state"};
const std::vector<std::string> kDiskPluginNames = {"plugin_embedded_plugin",
                                                   "plugin_in_kelto3_folder",
                                                   "plugin_is_dev_install",
                                                   "content_owner",
                                                   "collection_master",
                                                   "plugin_bundle_size",
                                                   "sdk_formats",
                                                   "missing_sdk_formats"};
// The plug-in version, build number, icon, release notes and data size also appear among the disk
// names. Disk and cloud objects each list them once, after the base names.
const std::vector<std::string> kCloudNames = {"percent_complete",
                                              "download_available",
                                              "plugin_version",
                                              "plugin_build_number",
                                              "plugin_icon",
                                              "plugin_release_notes",
                                              "platform",
                                              "plugin_state",
                                              "plugin_data_folder_size",
                                              "previous_versions",
                                              "download_failure",
                                              "hardware_names",
                                              "auto_install",
                                              "buyable"};

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The object's names from "plugin_name" on, as many as expected holds.
std::vector<std::string> NamesFromBase(ZovSrv_Object& object, size_t count)
{
    std::vector<std::string> names;
    object.GetPropertyNames(names);
    const auto first = std::find(names.begin(), names.end(), "plugin_name");
    std::vector<std::string> tail(first, names.end());
    // Only ever shortens the list. Names beyond the expected count are cut off, so a property
    // added at the very end is not noticed by this comparison.
    tail.resize(std::min(tail.size(), count));
    return tail;
}

} // namespace

TEST_F(PluginObjectsTest, EachClassListsItsNamesInOrderWithTheirDefaults)
{
    const auto plugin = Made<Auth_SrvDiskPlugin>("p");
    const auto content = Made<Auth_SrvDiskContent>("c");
    const auto cloud = Made<Auth_SrvCloudPlugin>("cp");
    const auto cloudContent = Made<Auth_SrvCloudContent>("cc");
    struct Row {
        ZovSrv_Object* object;
        std::vector<std::string> names;
        std::string type;
    };
    // The content classes have the same names as their plug-in counterparts minus the plug-in's
    // own block: disk content stops after the disk names, and both cloud classes list the same
    // set.
    const Row rows[] = {
        {plugin.get(), Concat({kBaseNames, kDiskNames, kDiskPluginNames}), "disk_plugin"},
        {content.get(), Concat({kBaseNames, kDiskNames}), "disk_content"},
        {cloud.get(), Concat({kBaseNames, kCloudNames}), "cloud_plugin"},
        {cloudContent.get(), Concat({kBaseNames, kCloudNames}), "cloud_content"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(NamesFromBase(*row.object, row.names.size()), row.names) << row.type;
        EXPECT_EQ(row.object->GetType(), row.type);
        for (const std::string& name : row.names)
            EXPECT_TRUE(row.object->IsPropertyReadOnly(name)) << row.type << " " << name;
        EXPECT_EQ(Read(*row.object, "can_cancel_install"), "true");
        EXPECT_EQ(Read(*row.object, "is_busy"), "false");
        EXPECT_EQ(Read(*row.object, "plugin_data_relocatable"), "false");
        EXPECT_EQ(Read(*row.object, "manifest"), "null");
    }
    EXPECT_EQ(Read(*plugin, "plugin_verify_state"), R"("unverified")");
    EXPECT_EQ(Read(*plugin, "sdk_formats"), "null");
    EXPECT_EQ(Read(*plugin, "missing_sdk_formats"), "[]");
    EXPECT_EQ(Read(*plugin, "plugin_in_kelto3_folder"), "true");
    EXPECT_EQ(Read(*plugin, "plugin_is_dev_install"), "false");
    // A dash is what Read gives for a property the object does not answer. Content has no formats
    // at all, unlike the plug-in above, which answers null.
    EXPECT_EQ(Read(*content, "sdk_formats"), "-");
    EXPECT_EQ(Read(*content, "collection_master"), "-");
    EXPECT_EQ(plugin->GetName(), "p");

    // Five thousand million does not fit in 32 bits, so a narrowed size would show a different
    // number.
    plugin->SetDataFolderSize(5'000'000'000ULL);
    EXPECT_EQ(Read(*plugin, "plugin_data_folder_size"), "5000000000");
    plugin->SetVerifyState(Auth_SrvDiskPluginBase::failed_data_hash);
    EXPECT_EQ(Read(*plugin, "plugin_verify_state"), R"("failed_data_hash")");
    // A value cast from a number outside the named states must still be served as a word, and
    // unverified is the one it falls back to.
    plugin->SetVerifyState(static_cast<Auth_SrvDiskPluginBase::VerifyState>(7));
    EXPECT_EQ(Read(*plugin, "plugin_verify_state"), R"("unverified")");
}

// Each class looks a name up by its hash, once, down through its bases: no
// two names an object may be asked for share a hash, so no name can take
// another's answer; the object base's own names and unknown names still get
// theirs.
TEST_F(PluginObjectsTest, NamesAreFoundByDistinctHashesThroughEveryBase)
{
    const auto plugin = Made<Auth_SrvDiskPlugin>("p");
    const auto content = Made<Auth_SrvDiskContent>("c");
    const auto cloud = Made<Auth_SrvCloudPlugin>("cp");
    const auto cloudContent = Made<Auth_SrvCloudContent>("cc");
    for (ZovSrv_Object* object : std::initializer_list<ZovSrv_Object*>{
             plugin.get(), content.get(), cloud.get(), cloudContent.get()}) {
        std::vector<std::string> names;
        object->GetPropertyNames(names);
        // These names are added by hand so that they take part in the collision check whether or
        // not the object lists them.
        names.insert(names.end(), {"type", "num_children", "touch_count", "estimate_time"});
        std::sort(names.begin(), names.end());
        // Duplicates have to go before the hashes are compared, or a name listed twice would be
        // reported as clashing with itself. Removing them this way needs the sort above.
        names.erase(std::unique(names.begin(), names.end()), names.end());
        std::map<uint32_t, std::string> byHash;
        for (const std::string& name : names) {
            // The insertion does not overwrite, so on a clash the entry found is the earlier name,
            // and the message can give both.
            const auto [at, added] = byHash.emplace(Zov::Fnv1a32(name), name);
            EXPECT_TRUE(added) << object->GetType() << ": " << name << " and " << at->second;
        }
        EXPECT_EQ(Read(*object, "type"), "\"" + object->GetType() + "\"");
        EXPECT_EQ(Read(*object, "no_such_property"), "-") << object->GetType();
        EXPECT_EQ(Read(*object, ""), "-") << object->GetType();
        EXPECT_FALSE(object->IsPropertyReadOnly("no_such_property")) << object->GetType();
    }
    // The most derived class's own names, its base's and the plug-in base's.
    plugin->SetContentOwner("owner");
    // One property is read from each level of the class: the owner from the disk plug-in, the
    // version from the disk base and the name from the common base. A lookup that stopped at the
    // first level would miss the last two.
    plugin->SetPluginVersion("1.2");
    plugin->SetPluginName("Synth");
    EXPECT_EQ(Read(*plugin, "content_owner"), R"("owner")");
    EXPECT_EQ(Read(*plugin, "plugin_version"), R"("1.2")");
    EXPECT_EQ(Read(*plugin, "plugin_name"), R"("Synth")");
    cloud->SetPluginVersion("3.4");
    cloud->SetPluginName("Keys");
    EXPECT_EQ(Read(*cloud, "plugin_version"), R"("3.4")");
    EXPECT_EQ(Read(*cloud, "plugin_name"), R"("Keys")");
    EXPECT_EQ(Read(*cloud, "collection_master"), "-") << "no master: not answered";
    EXPECT_EQ(Read(*cloud, "previous_versions"), "-") << "none: not answered";
}

TEST_F(PluginObjectsTest, SettersPublishARealChangeOnce)
{
    // Each row runs its calls on a new pair of objects and compares the complete list of notices.
    // The check is optional and looks at the state the calls left behind.
    struct Row {
        const char* name;
        std::function<void(Auth_SrvDiskPlugin&, Auth_SrvCloudPlugin&)> act;
        std::vector<std::string> published;
        std::function<void(Auth_SrvDiskPlugin&, Auth_SrvCloudPlugin&)> check;
    };
    // Shared with the first row, where the second manifest is an equal but separate document. The
    // plug-in must keep the first one and publish once.
    const auto first = ZovVar::ParseJSONShared(R"({"a": [1, {"b": 2}]})");
    const Row rows[] = {
        {"manifest_deep_equal",
         [&](auto& disk, auto&) {
             disk.SetManifest(first);
             disk.SetManifest(ZovVar::ParseJSONShared(R"({"a": [1, {"b": 2}]})"));
         },
         {"manifest"},
         [&](auto& disk, auto&) { EXPECT_EQ(disk.GetManifest(), first); }},
        {"dependencies_sorted",
         [](auto& disk, auto&) {
             // Both lists hold the same three ids, and the property is served sorted, so a
             // different order is no change.
             disk.SetDependencies({"z", "a", "m"});
             disk.SetDependencies({"m", "z", "a"});
         },
         {"plugin_dependencies"},
         [](auto& disk, auto&) {
             EXPECT_EQ(Read(disk, "plugin_dependencies"), R"(["a","m","z"])");
         }},
        {"hardware_names_reordered",
         [](auto&, auto& cloud) {
             // Here, unlike dependencies, order counts: x, y to y, x is published, and only the
             // exact repeat is not. Two notices for three calls.
             cloud.SetHardwareNames({"x", "y"});
             cloud.SetHardwareNames({"y", "x"});
             cloud.SetHardwareNames({"y", "x"});
         },
         {"hardware_names", "hardware_names"},
         nullptr},
        {"paths_compare_as_paths",
         [](auto& disk, auto&) {
             // A doubled slash names the same path, so the second call of each pair stays silent.
             disk.SetDataFolderPath("/a/b");
             disk.SetDataFolderPath("/a//b");
             disk.SetPluginIcon("/i/x.png");
             disk.SetPluginIcon("/i//x.png");
         },
         {"plugin_data_folder_path", "plugin_icon"},
         nullptr},
        {"set_error_only_a_new_time",
         [](auto& disk, auto&) {
             Auth_Error error("auth.file_io_error", "m");
             disk.SetError(error);
             // The same error one minute later renews the stored time but is not published again.
             error.mTime += 60;
             disk.SetError(error);
         },
         {"plugin_error_code", "plugin_error_description"},
         [](auto& disk, auto&) {
             Auth_Error error("auth.file_io_error", "m");
             // This error is made after the first one, so its time is the same or slightly later.
             // The stored time is the first plus 60, and the allowance of 59 lets one second pass
             // in between. Had the later time been dropped, the check would fail.
             EXPECT_GE(disk.GetError().mTime, error.mTime + 59);
         }},
        {"set_error_other_kind",
         [](auto& disk, auto&) {
             // Code and message are equal and only the third argument differs, which is enough for
             // a second pair of notices.
             disk.SetError(Auth_Error("auth.file_io_error", "m", 2));
             disk.SetError(Auth_Error("auth.file_io_error", "m", 3));
         },
         {"plugin_error_code", "plugin_error_description", "plugin_error_code",
          "plugin_error_description"},
         nullptr},
        {"clear_error_only_a_message",
         [](auto& disk, auto&) {
             // With an empty code there is no error to clear, so ClearError publishes nothing and
             // leaves the message in place. The two notices come from the first call.
             disk.SetErrorCode("", "left over");
             disk.ClearError();
         },
         {"plugin_error_code", "plugin_error_description"},
         [](auto& disk, auto&) { EXPECT_EQ(disk.GetError().mMessage, "left over"); }},
        {"set_error_code_same_twice",
         [](auto& disk, auto&) {
             // Of three calls the first and the last publish, each both properties. The repeat in
             // the middle does not.
             disk.SetErrorCode("auth.file_io_error", "m");
             disk.SetErrorCode("auth.file_io_error", "m");
             disk.ClearError();
         },
         {"plugin_error_code", "plugin_error_description", "plugin_error_code",
          "plugin_error_description"},
         nullptr},
        {"plugin_type_with_formats",
         [](auto& disk, auto&) {
             // The formats depend on the type, so a new type announces both format properties
             // along with its own.
             disk.SetPluginType("orlencomponent_with_wrappers");
             disk.SetPluginType("orlencomponent_with_wrappers");
         },
         {"plugin_type", "sdk_formats", "missing_sdk_formats"},
         nullptr},
        {"flags_and_texts",
         [](auto& disk, auto&) {
             // The second round repeats the same values and must add nothing. The list has eight
             // names for nine setters, because the version hash is stored without a notice.
             for (int i = 0; i < 2; ++i) {
                 disk.SetIsBusy(true);
                 disk.SetCanCancelInstall(false);
                 disk.SetPluginVersion("1.2");
                 disk.SetPluginBuildNumber(7);
                 disk.SetMovingDataFolder(true);
                 disk.SetContentOwner("o");
                 disk.SetBundleSize(3);
                 disk.SetAlgoVersionHash("h");
                 disk.SetOfferedSdkFormats({Zov::eSDKType_AAX});
             }
         },
         {"is_busy", "can_cancel_install", "plugin_version", "plugin_build_number",
          "plugin_moving_data_folder", "content_owner", "plugin_bundle_size",
          "missing_sdk_formats"},
         nullptr},
        {"registry_uninstall_display_name_is_a_notice_only",
         [](auto& disk, auto&) {
             // The name is announced once but cannot be read back as a property, as the check
             // shows.
             disk.SetRegistryUninstallDisplayName("Synth");
             disk.SetRegistryUninstallDisplayName("Synth");
         },
         {"registry_uninstall_display_name"},
         [](auto& disk, auto&) { EXPECT_EQ(Read(disk, "registry_uninstall_display_name"), "-"); }},
    };
    for (const Row& row : rows) {
        // New objects for each row keep one row's values from hiding the next row's changes. The
        // new disk object also takes the place of the previous one in the service.
        const auto disk = Installed<Auth_SrvDiskPlugin>("d");
        const auto cloud = Made<Auth_SrvCloudPlugin>("d");
        Published published;
        published.Watch(*disk);
        // Both objects report into one list, so an unexpected notice from the copy a row does not
        // touch fails that row too.
        published.Watch(*cloud);
        row.act(*disk, *cloud);
        EXPECT_EQ(published.mNames, row.published) << row.name;
        if (row.check)
            row.check(*disk, *cloud);
    }
    EXPECT_TRUE(mAsserts.Empty());
}

TEST_F(PluginObjectsTest, AnErrorIsMirroredInTheErrorsFolderAndClearedFromIt)
{
    const auto plugin = Installed<Auth_SrvDiskPlugin>("synth");
    plugin->SetErrorCode("auth.data_folder_is_missing", "gone");
    EXPECT_EQ(ErrorItems(), std::vector<std::string>{"synth auth.data_folder_is_missing"});
    EXPECT_EQ(Read(*plugin, "plugin_error_code"), R"("auth.data_folder_is_missing")");
    EXPECT_EQ(Read(*plugin, "plugin_error_description"), R"("gone")");
    EXPECT_FALSE(plugin->IsErrorFree());
    EXPECT_TRUE(
        mLog.Contains("New error code was set to plugin - synth: auth.data_folder_is_missing"));

    // A second error replaces the first in the folder, so a plug-in never has two entries here.
    plugin->SetErrorCode("auth.file_io_error", "");
    EXPECT_EQ(ErrorItems(), std::vector<std::string>{"synth auth.file_io_error"});
    plugin->ClearError();
    EXPECT_TRUE(ErrorItems().empty());
    EXPECT_TRUE(plugin->IsErrorFree());
    EXPECT_TRUE(mAsserts.Empty());
}

TEST_F(PluginObjectsTest, ASystemPluginsErrorGoesToItsDependantsInstead)
{
    const auto engine = Made<Auth_SrvCloudPlugin>("engine");
    // This flag is what sends the error to the plug-ins that depend on the engine instead of to
    // the errors folder under its own id.
    engine->SetSystemPlugin(true);
    const auto user = Installed<Auth_SrvDiskPlugin>("synth");
    user->SetDependencies({"engine"});
    // Depends on something else and must stay free of errors throughout.
    const auto other = Installed<Auth_SrvDiskPlugin>("drums");
    other->SetDependencies({"other"});
    Published published;
    published.Watch(*engine);

    // An empty code takes back only the critical error it handed on.
    struct Row {
        const char* code;
        std::string dependant;
    };
    // The rows build on each other. A format error reaches synth as the critical code and is taken
    // back by the empty one. The in-use error is passed on under its own code, and the empty code
    // after it leaves it there.
    const Row rows[] = {
        {"auth.remote_format_error", "auth.subplugin_critical_error"},
        {"", ""},
        {"auth.plugin_in_use_error", "auth.plugin_in_use_error"},
        {"", "auth.plugin_in_use_error"},
    };
    for (const Row& row : rows) {
        engine->SetError(Auth_Error(row.code, "engine broke"));
        EXPECT_EQ(user->GetError().mCode, row.dependant) << row.code;
        EXPECT_TRUE(other->IsErrorFree()) << row.code;
        EXPECT_EQ(engine->GetError().mCode, row.code);
    }
    // The engine keeps its own record, as the loop checked, but announces none of the changes.
    EXPECT_TRUE(published.mNames.empty());
    // The single entry is under the dependant's id. Nothing is listed for the engine.
    EXPECT_EQ(ErrorItems(), std::vector<std::string>{"synth auth.plugin_in_use_error"});
    user->ClearError();

    // A critical error stays while another dependency still has one.
    user->SetDependencies({"engine", "sampler"});
    const auto sampler = Installed<Auth_SrvDiskPlugin>("sampler");
    engine->SetError(Auth_Error("auth.remote_format_error", ""));
    // Unlike the engine, the sampler is not marked as a system plug-in and its error is its own.
    // It still counts as a broken dependency of synth when the engine recovers.
    sampler->SetErrorCode("auth.file_io_error", "");
    engine->SetError(Auth_Error("", ""));
    EXPECT_EQ(user->GetError().mCode, "auth.subplugin_critical_error");
}

TEST_F(PluginObjectsTest, WithoutAServiceTheErrorIsKeptButNotMirrored)
{
    const auto plugin = Installed<Auth_SrvDiskPlugin>("synth");
    mErrors.reset();
    // The plug-in outlives the service, because the test holds it. From here on its link to the
    // service leads nowhere.
    mService.reset();
    Published published;
    published.Watch(*plugin);
    plugin->SetErrorCode("auth.file_io_error", "");
    // The code is stored even though nobody can be told. The notices and the folder entry depend
    // on the service, so neither happens and one assertion is recorded.
    EXPECT_EQ(plugin->GetError().mCode, "auth.file_io_error");
    EXPECT_TRUE(published.mNames.empty());
    EXPECT_TRUE(mAsserts.SawOnly("service!=nullptr", "SyncToErrorSystem"));
}

TEST_F(PluginObjectsTest, CollectionMastersOfTheTwoCopiesAgree)
{
    {
        const auto cloud = Made<Auth_SrvCloudPlugin>("a");
        const auto disk = Made<Auth_SrvDiskPlugin>("a");
        Published published;
        published.Watch(*cloud);
        // The cloud copy is passed along as the counterpart. It has no master yet, so it takes
        // this one and announces it.
        disk->SetCollectionMaster("bundle", cloud);
        EXPECT_EQ(cloud->GetCollectionMaster(), "bundle");
        EXPECT_EQ(Read(*disk, "collection_master"), R"("bundle")");
        EXPECT_EQ(published.mNames, std::vector<std::string>{"collection_master"});
        // The cloud copy's master goes the other way as well.
        const auto fresh = Made<Auth_SrvDiskPlugin>("a");
        // The cloud copy already has this master, so nothing changes for it, yet the new disk copy
        // must still receive it.
        cloud->SetCollectionMaster("bundle", fresh);
        EXPECT_EQ(fresh->GetCollectionMaster(), "bundle");
    }
    EXPECT_TRUE(mAsserts.Empty());

    const auto cloud = Made<Auth_SrvCloudPlugin>("b");
    const auto disk = Made<Auth_SrvDiskPlugin>("b");
    // With no counterpart given, only the cloud copy gets a master, which sets up the conflict in
    // the next line.
    cloud->SetCollectionMaster("one", nullptr);
    disk->SetCollectionMaster("two", cloud);
    // Neither copy gives way: a master already present is not overwritten by the other copy's.
    EXPECT_EQ(cloud->GetCollectionMaster(), "one");
    EXPECT_EQ(disk->GetCollectionMaster(), "two");
    // Two masters from outside data: a warning naming both, no assertion.
    EXPECT_TRUE(mAsserts.Empty());
    EXPECT_EQ(mLog.Count("plug-in 'b' names collection master 'two' and 'one'"), 1);
}

TEST_F(PluginObjectsTest, FormatsFollowTypeSupportDevInstallAndTheEnabledFormats)
{
    const std::string kelto2 = "kelto2";
    const std::string wrappers = "orlencomponent_with_wrappers";
    struct Row {
        std::string type;
        bool supported;
        bool devInstall;
        const char* prefs; // the file's "formats", or null for no file
        std::string sdkFormats;
        std::string missing;
    };
    // Missing means enabled but not installed, for a type that can have the format. The default
    // list without vst3 leaves aax, au and vst, and the type with wrappers also leaves out vst. A
    // dev install, an unsupported plug-in and an external type miss nothing. An empty list in the
    // file enables nothing and is not replaced by the default.
    const Row rows[] = {
        {kelto2, true, false, nullptr, R"(["vst3"])", R"(["aax","au","vst"])"},
        {kelto2, true, false, R"(["vst", "au", "au", "nope", 7])", R"(["vst3"])",
         R"(["au","vst"])"},
        {wrappers, true, false, nullptr, R"(["vst3"])", R"(["aax","au"])"},
        {kelto2, true, true, nullptr, R"(["vst3"])", "[]"},
        {kelto2, false, false, nullptr, "null", "[]"},
        {"external", true, false, nullptr, "null", "[]"},
        {kelto2, true, false, "[]", R"(["vst3"])", "[]"},
    };
    const ZovFileUtils::Path prefs = PluginFormatPrefs::GetPrefsFilePath();
    for (const Row& row : rows) {
        // Both the cached list and the file must go, since either would carry the previous row's
        // formats into this one.
        PluginFormatPrefs::ForgetCacheForTesting();
        std::filesystem::remove(prefs);
        if (row.prefs)
            std::ofstream(prefs) << R"({"version": 1, "formats": )" << row.prefs << "}";
        const auto plugin = Made<Auth_SrvDiskPlugin>("p");
        // The plug-in counts as a dev install purely because of the folder it is loaded from.
        const ZovFileUtils::Path folder =
            row.devInstall ? ZovFileUtils::GetDevPluginsFolder() : mHome.Path() / "plugins";
        plugin->LoadFromPath((folder / "P.bundle").string());
        plugin->SetPluginType(row.type);
        plugin->SetSdkFormatsSupported(row.supported);
        plugin->SetSdkFormats({Zov::eSDKType_VST3});
        EXPECT_EQ(Read(*plugin, "plugin_is_dev_install"), row.devInstall ? "true" : "false");
        EXPECT_EQ(Read(*plugin, "sdk_formats"), row.sdkFormats) << row.type << row.prefs;
        EXPECT_EQ(Read(*plugin, "missing_sdk_formats"), row.missing) << row.type << row.prefs;
    }
    // One warning for "nope" and one for 7 in the second row. The repeated au is merged without a
    // warning.
    EXPECT_EQ(mLog.Count("Parse: ignoring unknown format"), 2);

    // Only offered formats are missing.
    PluginFormatPrefs::ForgetCacheForTesting();
    std::filesystem::remove(prefs);
    const auto plugin = Made<Auth_SrvDiskPlugin>("q");
    plugin->SetPluginType(kelto2);
    plugin->SetSdkFormats({Zov::eSDKType_VST3});
    // All four formats are enabled again, but only aax and vst3 are offered. Since vst3 is
    // installed, aax alone is missing, and au and vst are not reported.
    plugin->SetOfferedSdkFormats({Zov::eSDKType_AAX, Zov::eSDKType_VST3});
    EXPECT_EQ(Read(*plugin, "missing_sdk_formats"), R"(["aax"])");
    // In this mode nothing is reported missing, whatever is offered. It is set by a static call,
    // so it is switched off again before the test ends.
    PluginFormatPrefs::SetPrivateHelperMode(true);
    EXPECT_EQ(Read(*plugin, "missing_sdk_formats"), "[]");
    PluginFormatPrefs::SetPrivateHelperMode(false);
}

TEST_F(PluginObjectsTest, DataCompatibilityReadsTheVersionHashOfTheDataManifest)
{
    struct Row {
        const char* name;
        const char* manifest; // null: no file
        std::string algoHash;
        bool compatible;
    };
    // Without a readable manifest the data is never compatible, whatever the hash. A version hash
    // that is a number is not taken as the text "5": it matches an empty hash and fails against
    // "abc".
    const Row rows[] = {
        {"no_manifest", nullptr, "abc", false},
        {"unreadable", "{not json", "abc", false},
        {"no_version_hash", R"({"files": {}})", "abc", false},
        {"number_against_empty_hash", R"({"version_hash": 5})", "", true},
        {"number_against_a_hash", R"({"version_hash": 5})", "abc", false},
        {"mismatch", R"({"version_hash": "abd"})", "abc", false},
        {"match", R"({"version_hash": "abc"})", "abc", true},
    };
    for (const Row& row : rows) {
        // Each row has its own folder, so the rows without a file cannot pick up a manifest
        // written by an earlier one.
        const zovtest::TempDir data;
        if (row.manifest)
            std::ofstream(data.Path() / "manifest.json") << row.manifest;
        const auto plugin = Made<Auth_SrvDiskPlugin>("p");
        plugin->SetAlgoVersionHash(row.algoHash);
        EXPECT_EQ(plugin->CheckDataCompatibility(data.Path().string()), row.compatible) << row.name;
    }
    // Five rows are incompatible, but only two report differing hashes. The others are turned down
    // without this message.
    EXPECT_EQ(mLog.Count("CheckDataCompatibility: p hashes from data and algo manifest.json files "
                         "are different"),
              2);
    const auto content = Made<Auth_SrvDiskContent>("c");
    // Content is not tied to an algorithm's hash, so even a folder that does not exist is
    // accepted.
    EXPECT_TRUE(content->CheckDataCompatibility("/no/such/folder"));
    EXPECT_EQ(content->GetManifestPath(),
              (ZovFileUtils::GetVadazidFolder() / "content" / "c" / "manifest.json").string());
}

TEST_F(PluginObjectsTest, MovingProgressIsAShareOfTheDataSizeOfAtMostAHundred)
{
    const auto plugin = Made<Auth_SrvDiskPlugin>("p");
    Published published;
    published.Watch(*plugin);
    // No data size is known yet, so there is nothing to take a share of. The call must neither
    // divide by zero nor publish.
    plugin->SetMovingDataFolderProgress(10);
    EXPECT_TRUE(published.mNames.empty());
    plugin->SetDataFolderSize(200);
    // Setting the size sends notices of its own, which are dropped so the count below covers
    // progress alone.
    published.mNames.clear();
    struct Row {
        uint64_t moved;
        const char* progress;
    };
    // The share is rounded down: 1 of 200 gives 0, and both 50 and 51 give 25. More than the whole
    // stays at 100. The largest 64-bit value is there because multiplying it by a hundred would
    // overflow. The last row shows that progress may also fall.
    const Row rows[] = {{1, "0"},     {50, "25"},          {51, "25"}, {200, "100"},
                        {400, "100"}, {UINT64_MAX, "100"}, {100, "50"}};
    for (const Row& row : rows) {
        plugin->SetMovingDataFolderProgress(row.moved);
        EXPECT_EQ(Read(*plugin, "plugin_moving_df_progress"), row.progress) << row.moved;
    }
    // Seven calls but three changes: to 25, to 100 and to 50. The first row's 0 is the value it
    // already had.
    EXPECT_EQ(
        std::count(published.mNames.begin(), published.mNames.end(), "plugin_moving_df_progress"),
        3);
}

TEST_F(PluginObjectsTest, ADownloadStartsOnlyWhenAvailableAndResting)
{
    struct Row {
        bool available;
        Zov::EInstallState state;
        bool canStart;
    };
    // Install counts as a resting state just like None, while a queued, completed or
    // dependency-installing item cannot start. Without availability even None is not enough.
    const Row rows[] = {
        {true, Zov::eInstallState_None, true},
        {true, Zov::eInstallState_Install, true},
        {true, Zov::eInstallState_InstallingDependencies, false},
        {true, Zov::eInstallState_Queued, false},
        {true, Zov::eInstallState_Complete, false},
        {false, Zov::eInstallState_None, false},
    };
    for (const Row& row : rows) {
        const auto item = Made<Auth_SrvCloudPlugin>("p");
        // Set for each row, so the rows that can start also show that being a system plug-in does
        // not stop a download.
        item->SetSystemPlugin(true);
        item->SetDownloadAvailable(row.available);
        item->SetPluginState(row.state);
        EXPECT_EQ(item->CanStartDownload(), row.canStart) << row.state;
    }

    const auto item = Made<Auth_SrvCloudPlugin>("p");
    Published published;
    published.Watch(*item);
    // There is no failure to clear yet, so this must publish nothing. The single failure notice
    // comes from the first of the two equal calls after it.
    item->ClearDownloadFailure();
    item->SetDownloadFailure("disk full");
    item->SetDownloadFailure("disk full");
    item->SetBuyable(true);
    item->SetBuyable(true);
    EXPECT_EQ(published.mNames, (std::vector<std::string>{"download_failure", "buyable"}));
    EXPECT_EQ(mLog.Count("SetDownloadFailure - download_failure is now disk full"), 1);
    // GetProgress hands out a weak reference, which is empty until a progress is created. After
    // that the item itself must keep it alive, as nothing in the test does.
    EXPECT_TRUE(item->GetProgress().expired());
    item->CreateProgress();
    EXPECT_FALSE(item->GetProgress().expired());
    EXPECT_EQ(Read(*item, "estimate_time"), "0");
}

TEST_F(PluginObjectsTest, AlgorithmArchitecturesComeFromTheBundlesExecutable)
{
    // An algorithm bundle whose executable is the given bytes.
    auto bundle = [&](const std::string& name, const std::string& bytes) {
        // The name keeps the two bundles in separate folders, so the second does not overwrite the
        // first one's executable.
        const fs::path root = mHome.Path() / name / "Algo.app";
        fs::create_directories(root / "Contents" / "MacOS");
        // The property list names the executable, and the file below must have that same name to
        // be found.
        std::ofstream(root / "Contents" / "Info.plist")
            << "<plist><dict><key>CFBundleExecutable</key><string>Algo</string></dict></plist>";
        std::ofstream(root / "Contents" / "MacOS" / "Algo", std::ios::binary) << bytes;
        return root.string();
    };
    std::string elf;
    // The running test program serves as a real executable of this machine's architecture. Reading
    // it this way works on Linux, where /proc exists.
    ASSERT_TRUE(ZovFileUtils::ReadFile("/proc/self/exe", elf));
    // The start of the file is enough to tell the architecture, so the whole program is not
    // copied.
    elf.resize(4096);
    // The length is given because the bytes include zeros, at the first of which the string would
    // otherwise end.
    std::string thinArm("\xCF\xFA\xED\xFE\x0C\x00\x00\x01", 8);
    thinArm.resize(64, '\0');

    // The machine is declared to be x86_64, so the arm64 bundle is foreign on whatever machine the
    // test runs.
    SetMachineArchitectureForTesting("x86_64");
    const auto plugin = Made<Auth_SrvDiskPlugin>("p");
    plugin->SetAlgoPath(bundle("arm", thinArm));
    plugin->UpdateAlgoArchitectures();
    EXPECT_EQ(plugin->GetAlgoArchitectures(), std::vector<std::string>{"arm64"});
    // The same list a second time is no change, so the message about the foreign architecture is
    // still logged only once.
    plugin->UpdateAlgoArchitectures();
    EXPECT_EQ(mLog.Count("SetAlgoArchitectures - plugin p is installed for arm64 only, not this "
                         "machine's x86_64"),
              1);

    // The pretended x86_64 is withdrawn before the next bundle, whose architecture is compared
    // with what GetMachineArchitecture then reports.
    SetMachineArchitectureForTesting("");
    plugin->SetAlgoPath(bundle("elf", elf));
    plugin->UpdateAlgoArchitectures();
    EXPECT_EQ(plugin->GetAlgoArchitectures(), std::vector<std::string>{GetMachineArchitecture()});
    // Without a path there is no executable to look at, and the architectures found earlier must
    // be cleared and not kept.
    plugin->SetAlgoPath("");
    plugin->UpdateAlgoArchitectures();
    EXPECT_TRUE(plugin->GetAlgoArchitectures().empty());
    EXPECT_EQ(mLog.Count("is installed for"), 1) << "neither this machine's nor an empty list";
}
