// The volumes folder over a fake volume source: mounts, unmounts and
// renames, the default volume and the content location that follows from
// it, the queries of the download and install code, the free-space refresh
// and the read-only flag.

#include "service/served/Auth_SrvVolumeFolder.h"

#include "service/core/Auth_Service.h"
#include "service/served/Auth_SrvVolume.h"

#include "ServedTreeTestSupport.h"
#include "platform/testing/ZovVolumeSourceFake.h"
#include "runtime/files/ZovFileUtils.h"
#include "support/AssertRecorder.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_Root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using servedtest::PropertyLog;
using servedtest::Read;
using servedtest::Volume;

namespace {

// Runs the folder against a fake volume source that starts with a system volume at "/" and an
// external one in a temporary directory. SetUp installs the source, Start brings the folder to
// life under a root, and Remount or Refresh then push changes through the main loop. mLog records
// what listeners are told and mCapture the errors logged. Settings and other starting volumes have
// to be in place before Start, which is why each test calls it itself.
class VolumeFolderTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        zovtest::MainLoopFixture::SetUp();
        std::filesystem::create_directories(mExternalPath);
        mSystem = Volume("/", "System", "SYS-UUID");
        mExternal = Volume(mExternalPath, "Data", "EXT-UUID", true);
        mFake->SetVolumes({mSystem, mExternal});
        // The source is installed globally, so it must be in place before Start initializes the
        // folder, and TearDown has to take it out again.
        ZovVolumeSource::Set(mFake);
    }

    void TearDown() override
    {
        // The listener goes first, so that removing the children no longer writes to mLog. The
        // folder is released before the settings and the source, since it uses both.
        mRoot->RemovePropertyListener(ZovSrv_Object::kAllRecursiveProperties, &mLog);
        mRoot->RemoveAllChildren();
        mFolder.reset();
        // Deletes until no instance is left, so that no settings carry over into the next test.
        // Tests that never created any pass straight through.
        while (Auth_Settings::Instance())
            Auth_Settings::DeleteInstance();
        ZovVolumeSource::Set(nullptr);
        zovtest::MainLoopFixture::TearDown();
    }

    void Start()
    {
        // The listener is added last, so the volumes found at the start leave no lines and mLog
        // begins empty. Tests can then compare it with exact lists.
        mFolder->Init();
        mRoot->AddChild(mFolder.get());
        mRoot->AddPropertyListener(ZovSrv_Object::kAllRecursiveProperties, &mLog);
    }

    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (int i = 0; i < mFolder->GetNumChildren(); ++i)
            names.push_back(mFolder->GetChild(i)->GetName());
        return names;
    }

    Auth_SrvVolume& Vol(const std::string& id)
    {
        // The id must be that of a mounted volume, because the result of the lookup is
        // dereferenced. An unmount takes the object out of the folder, so look it up again after
        // one.
        return *dynamic_cast<Auth_SrvVolume*>(mFolder->FindChild(id));
    }

    void Remount(std::vector<ZovVolumeSourceFake::Volume> volumes)
    {
        // Setting the list changes only what the source would answer. The folder hears of it
        // through NotifyChanged and has caught up once the main loop is drained. Tests that need
        // the folder to lag behind call SetVolumes alone.
        mFake->SetVolumes(std::move(volumes));
        mFake->NotifyChanged();
        DrainMainLoop();
    }

    // One free-space refresh, to its answer.
    const char* Refresh()
    {
        // The callback writes to these locals by reference, so the loop is run until the answer
        // has arrived before returning. The result is the error key, or null for a refresh that
        // went well.
        bool answered = false;
        const char* error = nullptr;
        mFolder->UpdateFreeSpace([&](const char* key) {
            answered = true;
            error = key;
        });
        EXPECT_TRUE(RunMainUntil([&] { return answered; }));
        return error;
    }

    // The content location expected whenever no external volume is the default.
    static std::string Shared() { return ZovFileUtils::GetCompanyPlugInsFolder().string(); }

    zovtest::TempHome mHome;
    zovtest::TempDir mMounts;
    // Built from mMounts, so it must stay declared after it.
    std::string mExternalPath = mMounts.Path().string() + "/Data";
    ZovVolumeSourceFake::Volume mSystem;
    ZovVolumeSourceFake::Volume mExternal;
    std::shared_ptr<ZovVolumeSourceFake> mFake = std::make_shared<ZovVolumeSourceFake>();
    std::shared_ptr<ZovSrv_Root> mRoot = std::make_shared<ZovSrv_Root>(false, false, false);
    // The service pointer is empty in all these tests. The settings are fetched through a function
    // and not handed over, so a test can create them after this member is built, or not at all.
    std::shared_ptr<Auth_SrvVolumeFolder> mFolder = std::make_shared<Auth_SrvVolumeFolder>(
        "disk_volumes", std::weak_ptr<Auth_Service>(), [] { return Auth_Settings::Instance(); });
    PropertyLog mLog;
    zovtest::LogCapture mCapture{eZovLog_Severity_Error};
};

} // namespace

TEST_F(VolumeFolderTest, MountUnmountAndRenameFollowTheSource)
{
    Start();
    ASSERT_EQ(Names(), (std::vector<std::string>{"SYS-UUID", "EXT-UUID"}));
    Auth_SrvVolume& external = Vol("EXT-UUID");
    EXPECT_EQ(external.GetType(), "volume");
    const std::pair<const char*, std::string> expected[] = {
        {"volume_name", "\"Data\""},     {"volume_path", "\"" + mExternalPath + "\""},
        {"volume_uuid", "\"EXT-UUID\""}, {"volume_is_external", "true"},
        {"volume_is_system", "false"},   {"volume_is_default", "false"},
        {"volume_size", "1000"},         {"volume_free_space", "400"},
        {"volume_writable", "true"},     {"volume_filesystem", "\"ext4\""},
    };
    // Values are compared as JSON text, which is why strings carry quotes and numbers and flags
    // don't.
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(Read(external, name), value) << name;
        EXPECT_TRUE(external.IsPropertyReadOnly(name)) << name;
    }
    EXPECT_EQ(Read(Vol("SYS-UUID"), "volume_is_system"), "true");
    // Follows from the empty service pointer: the folder logs that it can't reach the service, yet
    // the volumes above are served all the same.
    EXPECT_TRUE(
        mCapture.Contains("VolumesConditionChanged - Auth_Service::Instance() is not ready"));

    // An unchanged list tells nothing.
    Remount({mSystem, mExternal});
    EXPECT_TRUE(mLog.mLines.empty());

    // A rename changes the name of the same object.
    ZovVolumeSourceFake::Volume renamed = mExternal;
    renamed.mDescription->mName = "Archive";
    Remount({mSystem, renamed});
    // Same address and a single line for volume_name: the object is matched by its UUID and only
    // the property that differs is reported.
    EXPECT_EQ(&Vol("EXT-UUID"), &external);
    EXPECT_EQ(mLog.mLines, std::vector<std::string>{"/disk_volumes/EXT-UUID volume_name"});

    // Unmounted, then mounted again as a new object.
    mLog.mLines.clear();
    Remount({mSystem});
    EXPECT_EQ(Names(), std::vector<std::string>{"SYS-UUID"});
    EXPECT_EQ(mLog.mLines, std::vector<std::string>{"- /disk_volumes/EXT-UUID"});
    Remount({mSystem, mExternal});
    EXPECT_EQ(Names(), (std::vector<std::string>{"SYS-UUID", "EXT-UUID"}));
    EXPECT_EQ(Read(Vol("EXT-UUID"), "volume_is_default"), "false");
}

TEST_F(VolumeFolderTest, VolumesWithoutAUUIDGetIdsOfTheirOwn)
{
    const std::string other = mMounts.Path().string() + "/Other";
    // Both volumes lack a UUID and share the name "tmpfs", so only the mount path can tell them
    // apart.
    mFake->SetVolumes(
        {mSystem, Volume(mExternalPath, "tmpfs", nullptr), Volume(other, "tmpfs", nullptr)});
    Start();
    const std::vector<std::string> names = Names();
    ASSERT_EQ(names.size(), 3u);
    EXPECT_NE(names[1], names[2]);
    for (size_t i = 1; i < 3; ++i) {
        // The text form of a UUID has 32 digits and 4 hyphens, 36 characters. Its groups are
        // 8-4-4-4-12 long, so index 14 (8 + 1 + 4 + 1) is the first digit of the third group, the
        // version; 3 means derived from a name.
        EXPECT_EQ(names[i].size(), 36u);
        EXPECT_EQ(names[i][14], '3') << "a name-based id";
        EXPECT_EQ(Read(Vol(names[i]), "volume_uuid"), "\"" + names[i] + "\"");
    }
    EXPECT_EQ(Read(Vol(names[1]), "volume_path"), "\"" + mExternalPath + "\"");
    // The id stays with its mount path.
    Remount({mSystem, Volume(other, "tmpfs", nullptr)});
    // The first of the two is gone and this one has moved up a place, yet it keeps its id, so the
    // id doesn't depend on the position in the list.
    EXPECT_EQ(Names(), (std::vector<std::string>{"SYS-UUID", names[2]}));
}

TEST_F(VolumeFolderTest, TheDefaultVolumeDecidesTheContentLocation)
{
    const auto settings = Auth_Settings::CreateInstance();
    settings->UserChanged("alice");
    Start();
    // With nothing chosen the id reads empty, while the system volume carries the default flag.
    EXPECT_EQ(Read(*mFolder, "default_volume"), "\"\"");
    EXPECT_EQ(Read(Vol("SYS-UUID"), "volume_is_default"), "true");
    EXPECT_EQ(mFolder->GetDefaultContentLocation(), Shared());

    struct Step {
        const char* mID;
        bool mResult;
        const char* mDefaultVolume;
        const char* mDefaultObject; // the volume marked default, "" for none
        std::string mLocation;
        std::string mExternalPath;
    };
    const std::string onExternal = mExternalPath + "/Zovra/Plug-Ins/";
    // The steps build on each other. "NO-SUCH" is refused and leaves the external volume from the
    // step before in force. Choosing the system volume by id and clearing the choice with "" give
    // the same flag and location, but the stored id differs: "SYS-UUID" against "".
    const Step steps[] = {
        {"EXT-UUID", true, "EXT-UUID", "EXT-UUID", onExternal, mExternalPath},
        {"NO-SUCH", false, "EXT-UUID", "EXT-UUID", onExternal, mExternalPath},
        {"SYS-UUID", true, "SYS-UUID", "SYS-UUID", Shared(), ""},
        {"", true, "", "SYS-UUID", Shared(), ""},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(mFolder->SetDefaultVolume(step.mID), step.mResult) << step.mID;
        EXPECT_EQ(mFolder->GetDefaultVolumeID(), step.mDefaultVolume) << step.mID;
        // Checks both volumes at each step, so an old default that kept its flag would show up
        // next to the new one.
        for (const char* id : {"SYS-UUID", "EXT-UUID"})
            EXPECT_EQ(Vol(id).IsDefault(), std::string(id) == step.mDefaultObject) << step.mID;
        EXPECT_EQ(mFolder->GetDefaultContentLocation(), step.mLocation) << step.mID;
        EXPECT_EQ(mFolder->GetDefaultExternalVolumePath(), step.mExternalPath) << step.mID;
        // The settings must agree with the folder after every step, also after the refused one,
        // which must not overwrite the stored id.
        EXPECT_EQ(settings->GetDefaultVolumeUUID(), step.mDefaultVolume) << step.mID;
    }

    // An existing plug-ins folder is served in its canonical form.
    std::filesystem::create_directories(mExternalPath + "/Zovra/Plug-Ins");
    ASSERT_TRUE(mFolder->SetDefaultVolume("EXT-UUID"));
    // Until now the folder didn't exist and the location was the plain joined path with a trailing
    // slash. Once it exists the canonical path is expected, which has no trailing slash and has
    // symbolic links resolved.
    EXPECT_EQ(mFolder->GetDefaultContentLocation(),
              std::filesystem::canonical(mExternalPath + "/Zovra/Plug-Ins").string());
}

// The choice must outlast a restart: a save that fails is a failed call,
// and the change stays pending until a later save goes through.
TEST_F(VolumeFolderTest, AChoiceThatCannotBeSavedFailsTheCall)
{
    const auto settings = Auth_Settings::CreateInstance();
    settings->UserChanged("alice");
    Start();
    // The settings folder turns into a file: nothing can be written into it.
    const std::filesystem::path folder =
        std::filesystem::path(settings->GetSettingsPath()).parent_path();
    // The folder is moved aside, not deleted, so that it can be put back for the save that must
    // succeed.
    const std::filesystem::path aside = folder.string() + ".aside";
    std::filesystem::rename(folder, aside);
    // The temporary stream closes at the end of the statement and leaves a regular file under the
    // folder's name. Opening a path below a file fails for any user, which removed write
    // permission would not ensure for root.
    std::ofstream(folder) << "in the way";

    EXPECT_FALSE(mFolder->SetDefaultVolume("EXT-UUID"));
    // The call reports failure, but the choice is already in effect in memory; only the write to
    // disk is outstanding.
    EXPECT_TRUE(Vol("EXT-UUID").IsDefault());
    EXPECT_TRUE(settings->IsDirty()) << "kept pending";

    std::filesystem::remove(folder);
    std::filesystem::rename(aside, folder);
    EXPECT_TRUE(mFolder->SetDefaultVolume("SYS-UUID"));
    EXPECT_FALSE(settings->IsDirty());
    std::ifstream in(settings->GetSettingsPath());
    // The extra parentheses around the first argument are needed: without them the line would
    // declare a function and not a string.
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(saved.find("SYS-UUID"), std::string::npos) << saved;
}

TEST_F(VolumeFolderTest, AStoredIdOfAnUnmountedVolumeLeavesNoDefault)
{
    const auto settings = Auth_Settings::CreateInstance();
    settings->UserChanged("alice");
    settings->SetDefaultVolumeUUID("GONE-UUID");
    Start();
    // Unlike an empty choice, a stored id that matches no mounted volume doesn't fall back to the
    // system volume: neither one gets the flag.
    for (const char* id : {"SYS-UUID", "EXT-UUID"})
        EXPECT_FALSE(Vol(id).IsDefault()) << id;
    EXPECT_EQ(mFolder->GetDefaultVolumeID(), "");
    EXPECT_EQ(mFolder->GetDefaultContentLocation(), Shared());
    EXPECT_EQ(settings->GetDefaultVolumeUUID(), "GONE-UUID") << "the choice is kept";

    // A settings change to a mounted volume applies it.
    settings->SetDefaultVolumeUUID("EXT-UUID");
    // Neither Remount nor a drained loop comes before this check: the folder applies a settings
    // change within the setter call.
    EXPECT_TRUE(Vol("EXT-UUID").IsDefault());
    EXPECT_EQ(mFolder->GetDefaultContentLocation(), mExternalPath + "/Zovra/Plug-Ins/");
}

TEST_F(VolumeFolderTest, PathQueriesAndTheSystemFlag)
{
    Start();
    const std::pair<bool, std::vector<std::string>> cases[] = {
        {false, {"/", mExternalPath}},
        {true, {mExternalPath}},
    };
    for (const auto& [withoutSystem, expected] : cases) {
        // The entry put in beforehand shows that the paths are appended and the caller's list is
        // not cleared.
        std::vector<std::string> paths = {"kept"};
        mFolder->GetVolumePaths(paths, withoutSystem);
        std::vector<std::string> all = {"kept"};
        all.insert(all.end(), expected.begin(), expected.end());
        EXPECT_EQ(paths, all) << withoutSystem;
    }
    EXPECT_TRUE(mFolder->IsSystemVolume("/"));
    EXPECT_FALSE(mFolder->IsSystemVolume(mExternalPath));
    // A plain text comparison would tell "//" and "/" apart.
    EXPECT_TRUE(mFolder->IsSystemVolume("//")) << "compared as paths";
    // The query is about mount points, not about which volume a path lies on: this path is below
    // "/" and still gives false.
    EXPECT_FALSE(mFolder->IsSystemVolume(mMounts.Path().string() + "/Nowhere"));
    EXPECT_FALSE(mFolder->IsSystemVolume(""));
}

TEST_F(VolumeFolderTest, FreeSpaceRefreshReportsVolumesItHasNoObjectFor)
{
    Start();
    mExternal.mAvailable = 300;
    const std::string late = mMounts.Path().string() + "/Late";
    // NotifyChanged is left out here, so the source lists three volumes while the folder has
    // objects for two.
    mFake->SetVolumes({mSystem, mExternal, Volume(late, "Late", "LATE-UUID")});
    // Not yet told of the mount: the new volume has no object.
    EXPECT_STREQ(Refresh(), ZovSrv_ErrorKeys::kAuthVolumeCommandError);
    // The error doesn't cut the refresh short: the known volume still goes from 400 to 300.
    EXPECT_EQ(Read(Vol("EXT-UUID"), "volume_free_space"), "300");
    EXPECT_EQ(mFolder->FindChild("LATE-UUID"), nullptr);

    mFake->NotifyChanged();
    DrainMainLoop();
    EXPECT_EQ(Refresh(), nullptr);

    zovtest::AssertRecorder asserts;
    mFake->SetVolumes({});
    // An empty list, without even a system volume, counts as a failed refresh, although there is
    // no volume left to report on.
    EXPECT_STREQ(Refresh(), ZovSrv_ErrorKeys::kAuthVolumeCommandError);
}

TEST_F(VolumeFolderTest, FreeSpaceRefreshesDescribeTheVolumesOncePerMountChange)
{
    mFake->TrackMountGeneration();
    Start();
    // Taken after Start, so the descriptions asked for while the folder was set up aren't counted
    // as the refresh's own.
    const int before = mFake->DescribeRequests();
    EXPECT_EQ(Refresh(), nullptr); // the first lists them
    const int listed = mFake->DescribeRequests();
    EXPECT_GT(listed, before);
    // Only the free space changes from round to round. The last one sets 1000 + 999 = 1999, the
    // value expected below, while the count of descriptions must stand still.
    for (int i = 0; i < 1000; ++i) {
        mExternal.mAvailable = 1000 + i;
        mFake->SetVolumes({mSystem, mExternal});
        ASSERT_EQ(Refresh(), nullptr);
    }
    EXPECT_EQ(mFake->DescribeRequests(), listed) << "no volume was described again";
    EXPECT_EQ(Read(Vol("EXT-UUID"), "volume_free_space"), "1999") << "the free space is read anew";

    // A mount moves the listing on.
    const std::string late = mMounts.Path().string() + "/Late";
    mFake->SetVolumes({mSystem, mExternal, Volume(late, "Late", "LATE-UUID")});
    mFake->NotifyChanged();
    DrainMainLoop();
    EXPECT_EQ(Refresh(), nullptr);
    EXPECT_GT(mFake->DescribeRequests(), listed);
}

TEST_F(VolumeFolderTest, FreeSpaceQueriesRunOffTheMainContextAndLaterRequestsJoinTheRunningOne)
{
    // The query needs a context besides the main one: it is held in the source below, and on the
    // main context it would block the loop this test runs on.
    mDispatch->CreateContext(1, 2);
    mFake->TrackMountGeneration();
    Start();
    // Gets the listing out of the way, so that the requests below only ask for capacities and the
    // description count stays fixed.
    ASSERT_EQ(Refresh(), nullptr); // lists the volumes
    const int described = mFake->DescribeRequests();

    mFake->HoldCapacity();
    const int asked = mFake->CapacityRequests();
    std::vector<std::string> answers;
    // The answers come after this function has returned, so the name is captured by value. An
    // error would be appended to it, and the exact comparison below would then fail.
    const auto request = [&](const std::string& name) {
        mFolder->UpdateFreeSpace([&answers, name](const char* error) {
            answers.push_back(name + (error ? std::string(" ") + error : std::string()));
        });
    };
    request("first");
    // The query waits in the source while the main loop goes on.
    ASSERT_TRUE(RunMainUntil([&] { return mFake->CapacityRequests() > asked; }));
    EXPECT_TRUE(mFolder->IsQueryingFreeSpace());
    // Both are made while the first query is held in the source, so they should share its result
    // and start nothing.
    request("second");
    request("third");
    // Gives an early answer or an additional query time to appear before the checks that there is
    // none.
    RunMainFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(mFake->CapacityRequests(), asked + 1) << "the second volume waits its turn";

    // Changed while the first volume's query is held. The external volume hasn't been asked yet,
    // so its new value must reach the answer.
    mExternal.mAvailable = 123;
    mFake->SetVolumes({mSystem, mExternal});
    mFake->ReleaseCapacity();
    ASSERT_TRUE(RunMainUntil([&] { return answers.size() == 3; }));
    EXPECT_EQ(answers, (std::vector<std::string>{"first", "second", "third"}));
    // Two volumes with one query each make 2; three separate refreshes would have made 6. The
    // request after the end adds two more, hence asked + 4 below.
    EXPECT_EQ(mFake->CapacityRequests(), asked + 2) << "one query of each volume for the three";
    EXPECT_EQ(Read(Vol("EXT-UUID"), "volume_free_space"), "123");
    EXPECT_FALSE(mFolder->IsQueryingFreeSpace());
    EXPECT_EQ(mFake->DescribeRequests(), described);

    // A request after the end runs a query of its own.
    EXPECT_EQ(Refresh(), nullptr);
    EXPECT_EQ(mFake->CapacityRequests(), asked + 4);
}

TEST_F(VolumeFolderTest, RunningFromAReadOnlyVolumeIsReported)
{
    mFolder->Init();
    EXPECT_EQ(Read(*mFolder, "running_from_readonly_volume"), "false");
    // A fresh folder is needed: the first was initialized with the ordinary volumes, and Start
    // will initialize this one with the read-only volume in the list.
    mFolder = std::make_shared<Auth_SrvVolumeFolder>("disk_volumes", std::weak_ptr<Auth_Service>(),
                                                     [] { return Auth_Settings::Instance(); });

    // The volume that holds this program, mounted read-only (the system
    // volume always counts as writable).
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    mFake->SetVolumes({mSystem, Volume(program, "Image", "IMAGE-UUID", true, false)});
    Start();
    // Both "/" and the fake volume contain the program. The result shows that the deeper mount
    // decides, as the system volume counts as writable.
    EXPECT_EQ(Read(*mFolder, "running_from_readonly_volume"), "true");
    for (const char* name :
         {"default_volume", "default_content_location", "running_from_readonly_volume"})
        EXPECT_TRUE(mFolder->IsPropertyReadOnly(name)) << name;
}
