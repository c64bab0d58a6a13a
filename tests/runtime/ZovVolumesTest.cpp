#include "runtime/files/ZovByteSize.h"
#include "runtime/files/ZovDiskChangeNotifier.h"
#include "runtime/files/ZovVolumeLookup.h"

#include "foundation/ZovProcessMode.h"
#include "platform/testing/ZovVolumeSourceFake.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

ZovVolumeSourceFake::Volume MakeVolume(const std::string& path, const std::string& name,
                                       const std::string& uuid, bool writable = true)
{
    ZovVolumeSourceFake::Volume v;
    v.mMountPath = path;
    ZovVolumeDescription d;
    d.mEjectable = false;
    d.mName = name;
    d.mPath = path;
    if (!uuid.empty())
        d.mUUID = uuid;
    d.mMediaSize = 1000;
    v.mDescription = d;
    v.mAvailable = 400;
    v.mFileSystem = ZovVolumeFileSystemInfo{"ext4", writable};
    return v;
}

// A fake volume source for the process and a temporary folder for icons.
class VolumesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("TMPDIR");
        mOldTmp = old ? old : "";
        mHadTmp = old != nullptr;
        ::setenv("TMPDIR", mTmp.Path().c_str(), 1);
        ZovVolumeSource::Set(mFake);
    }

    void TearDown() override
    {
        ZovVolumeSource::Set(nullptr);
        Zov::SetRunningUnderUnitTest(false);
        if (mHadTmp)
            ::setenv("TMPDIR", mOldTmp.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    static std::vector<VolumeData> List()
    {
        std::vector<VolumeData> out;
        ZovDiskChangeNotifier::GetAllVolumesData(out);
        return out;
    }

    std::shared_ptr<ZovVolumeSourceFake> mFake = std::make_shared<ZovVolumeSourceFake>();
    zovtest::TempDir mTmp;
    std::string mOldTmp;
    bool mHadTmp = false;
};

} // namespace

TEST(FormatByteSize, DecimalUnitsWithTheirDecimals)
{
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 Bytes"},
        {999, "999 Bytes"},
        {1000, "1 KB"},
        {999999, "1000 KB"},
        {1234567, "1.2 MB"},
        {1500000000, "1.50 GB"},
        {1ULL << 40, "1.10 TB"},
        {999999999999999, "1000.00 TB"},
        {1000000000000000, "1.00 PB"},
        {2000000000000000, "2.00 PB"},
        {1234567890123456789, "1234.57 PB"},
        {UINT64_MAX, "18446.74 PB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(FormatByteSize(bytes), text) << bytes;
}

TEST(VolumeData, EmptyRecordAndInequalityFieldByField)
{
    const VolumeData empty;
    EXPECT_TRUE(empty.mName.empty());
    EXPECT_TRUE(empty.mIsWritable);
    EXPECT_FALSE(empty.mIsSystem || empty.mIsExternal || empty.mIsDefault);
    EXPECT_EQ(empty.mSize, 0);
    EXPECT_EQ(empty.mFreeSpace, 0u);

    VolumeData a;
    a.mPath = "/mnt/Data";
    VolumeData b = a;
    EXPECT_FALSE(a != b);
    b.mPath = "/mnt//Data";
    EXPECT_FALSE(a != b) << "paths compare by element";
    b = a;
    b.mFreeSpace = 1;
    EXPECT_TRUE(a != b);
    b = a;
    b.mIsDefault = true;
    EXPECT_TRUE(a != b);
    b = a;
    b.mUUID = "x";
    EXPECT_TRUE(a != b);
}

TEST_F(VolumesTest, ListingMapsDescriptionsAndLeavesOutWhatCannotBeShown)
{
    auto root = MakeVolume("/", "Root", "U-ROOT", /*writable=*/false);
    auto usb = MakeVolume("/media/USB", "USB", "U-USB");
    usb.mDescription->mEjectable = true;
    usb.mAvailable.reset(); // unreadable free space counts as 0
    usb.mFileSystem = ZovVolumeFileSystemInfo{"vfat", false};
    auto nameless = MakeVolume("/mnt/nameless", "", "U-N");
    nameless.mDescription->mName.reset();
    ZovVolumeSourceFake::Volume undescribed;
    undescribed.mMountPath = "/mnt/gone";
    auto pathless = MakeVolume("/mnt/pathless", "Pathless", "");
    pathless.mDescription->mPath.reset();
    pathless.mDescription->mMediaSize.reset();
    mFake->SetVolumes({root, usb, nameless, undescribed, pathless});

    const std::vector<VolumeData> list = List();
    ASSERT_EQ(list.size(), 3u);

    EXPECT_EQ(list[0].mName, "Root");
    EXPECT_EQ(list[0].mPath, "/");
    EXPECT_TRUE(list[0].mIsSystem);
    EXPECT_TRUE(list[0].mIsWritable) << "the boot volume counts as writable";
    EXPECT_EQ(list[0].mFreeSpace, 400u);
    EXPECT_EQ(list[0].mSize, 1000);
    EXPECT_EQ(list[0].mUUID, "U-ROOT");
    EXPECT_EQ(list[0].mFileSystem, "ext4");
    EXPECT_FALSE(list[0].mIsDefault);

    EXPECT_TRUE(list[1].mIsExternal);
    EXPECT_FALSE(list[1].mIsSystem);
    EXPECT_FALSE(list[1].mIsWritable);
    EXPECT_EQ(list[1].mFreeSpace, 0u);
    EXPECT_EQ(list[1].mFileSystem, "vfat");

    EXPECT_EQ(list[2].mName, "Pathless");
    EXPECT_TRUE(list[2].mPath.empty());
    EXPECT_TRUE(list[2].mIsWritable);
    EXPECT_TRUE(list[2].mFileSystem.empty());
    EXPECT_EQ(list[2].mSize, 0);
    EXPECT_TRUE(list[2].mUUID.empty());
}

TEST_F(VolumesTest, IconsAreWrittenOnceAndReusedFromTheTemporaryFolder)
{
    auto withIcon = MakeVolume("/media/USB", "USB", "U1");
    withIcon.mIcon = "\x89PNG fake bytes";
    auto without = MakeVolume("/mnt/plain", "Plain", "U2");
    mFake->SetVolumes({withIcon, without});

    const std::vector<VolumeData> first = List();
    ASSERT_EQ(first.size(), 2u);
    ASSERT_FALSE(first[0].mIcon.empty());
    // In the user's own 0700 folder, never loose in the shared one.
    const std::filesystem::path privateFolder = first[0].mIcon.parent_path();
    EXPECT_EQ(privateFolder, mTmp.Path() / ("zov-" + std::to_string(::geteuid())));
    struct stat st {};
    ASSERT_EQ(::stat(privateFolder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(first[0].mIcon.extension(), ".png");
    std::ifstream in(first[0].mIcon.string(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, withIcon.mIcon);
    EXPECT_TRUE(first[1].mIcon.empty());
    EXPECT_EQ(mFake->IconRequests(), 2);

    const std::vector<VolumeData> second = List();
    EXPECT_EQ(second[0].mIcon, first[0].mIcon);
    EXPECT_EQ(mFake->IconRequests(), 3) << "only the volume without a cached icon asks again";
}

TEST_F(VolumesTest, NoIconWhenThePrivateFolderIsOpenToOthers)
{
    // A folder of the private name that others may write to is not trusted:
    // the volume is listed without an icon and nothing lands in either folder.
    const std::filesystem::path shared = mTmp.Path() / ("zov-" + std::to_string(::geteuid()));
    std::filesystem::create_directory(shared);
    ::chmod(shared.c_str(), 0777);
    auto withIcon = MakeVolume("/media/USB", "USB", "U1");
    withIcon.mIcon = "\x89PNG fake bytes";
    mFake->SetVolumes({withIcon});

    const std::vector<VolumeData> list = List();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].mIcon.empty());
    EXPECT_TRUE(std::filesystem::is_empty(shared));
    for (const auto& entry : std::filesystem::directory_iterator(mTmp.Path()))
        EXPECT_EQ(entry.path(), shared) << "nothing written to the shared folder";
}

TEST_F(VolumesTest, VolumeForPathTakesTheLongestMountOfWholeElements)
{
    Zov::SetRunningUnderUnitTest(true); // the paths below need not exist
    mFake->SetVolumes({MakeVolume("/", "Root", "U-ROOT"), MakeVolume("/mnt/Data", "Data", "U-DATA"),
                       MakeVolume("/mnt/Data/Inner", "Inner", "U-INNER"),
                       MakeVolume("/mnt/Data/Inner2", "Inner2", "U-INNER2"),
                       MakeVolume("/mnt/NoUUID", "NoUUID", "")});
    const std::pair<const char*, const char*> cases[] = {
        {"/mnt/Data", "Data"},      // exact
        {"/mnt/Data/", "Data"},     // exact, trailing separator
        {"/mnt/Data/file", "Data"}, // below
        {"/mnt/Data/Inner/deep/file", "Inner"},
        {"/mnt/Data/Inner2x/file", "Data"}, // "Inner" and "Inner2" are no prefixes of "Inner2x"
        {"/mnt/Data2/file", "Root"},        // "/mnt/Data" is no prefix of "/mnt/Data2"
        {"/mnt/NoUUID/file", "Root"},       // a best candidate without UUID gives way
        {"/mnt/NoUUID", "NoUUID"},          // ...but an exact mount is returned as it is
        {"/usr/lib", "Root"},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(GetVolumeDataForPath(path).mName, name) << path;

    mFake->SetVolumes({MakeVolume("/mnt/Data", "Data", "U-DATA"), MakeVolume("/mnt/X", "X", "")});
    EXPECT_TRUE(GetVolumeDataForPath("/mnt/X/file").mName.empty()) << "no boot volume listed";
    EXPECT_TRUE(GetVolumeDataForPath("/mnt/X/file").mIsWritable);
    mFake->SetVolumes({});
    EXPECT_TRUE(GetVolumeDataForPath("/mnt/Data/file").mName.empty());
}

TEST_F(VolumesTest, VolumeForPathChecksExistenceOutsideUnitTestModeAndFollowsOneLink)
{
    const std::string base = mTmp.Path().string();
    mFake->SetVolumes(
        {MakeVolume("/", "Root", "U-ROOT"), MakeVolume(base + "/vol", "Vol", "U-VOL")});
    std::filesystem::create_directories(base + "/vol/existing");
    std::filesystem::create_symlink(base + "/vol/existing", base + "/link");

    EXPECT_EQ(GetVolumeDataForPath(base + "/vol/existing/new-file").mName, "Vol")
        << "a missing file whose parent exists is matched by its text";
    EXPECT_TRUE(GetVolumeDataForPath(base + "/vol/missing/new-file").mName.empty())
        << "neither the path nor its parent exists";
    EXPECT_EQ(GetVolumeDataForPath(base + "/link").mName, "Vol")
        << "the link's target is looked up";

    Zov::SetRunningUnderUnitTest(true);
    EXPECT_EQ(GetVolumeDataForPath(base + "/vol/missing/new-file").mName, "Vol");
}

TEST_F(VolumesTest, BootVolumeIsTheFirstAtRoot)
{
    mFake->SetVolumes({MakeVolume("/mnt/a", "A", "1"), MakeVolume("/", "Root", "2"),
                       MakeVolume("/", "Root2", "3")});
    EXPECT_EQ(GetBootVolumeData().mName, "Root");
    mFake->SetVolumes({MakeVolume("/mnt/a", "A", "1")});
    const VolumeData none = GetBootVolumeData();
    EXPECT_TRUE(none.mName.empty());
    EXPECT_TRUE(none.mIsWritable);
}

TEST(IsPathWithin, WholeElementsOnly)
{
    EXPECT_TRUE(IsPathWithin("/mnt/Data/x", "/mnt/Data"));
    EXPECT_TRUE(IsPathWithin("/mnt/Data", "/mnt/Data/"));
    EXPECT_TRUE(IsPathWithin("/anything", "/"));
    EXPECT_FALSE(IsPathWithin("/mnt/Data2", "/mnt/Data"));
    EXPECT_FALSE(IsPathWithin("/mnt", "/mnt/Data"));
    EXPECT_FALSE(IsPathWithin("/mnt", ""));
    EXPECT_FALSE(IsPathWithin("mnt/Data/x", "/mnt/Data"));
}

class DiskChangeNotifierTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        MainLoopFixture::SetUp();
        ZovVolumeSource::Set(mFake);
    }
    void TearDown() override
    {
        ZovVolumeSource::Set(nullptr);
        MainLoopFixture::TearDown();
    }
    std::shared_ptr<ZovVolumeSourceFake> mFake = std::make_shared<ZovVolumeSourceFake>();
};

TEST_F(DiskChangeNotifierTest, EachChangeCallsBackOnTheMainThreadUntilDestroyed)
{
    int calls = 0;
    bool onMain = false;
    auto notifier = std::make_shared<ZovDiskChangeNotifier>([&] {
        ++calls;
        onMain = ZovDispatch::IsMainThread();
    });
    EXPECT_EQ(mFake->LiveWatches(), 1u);
    mFake->NotifyChanged();
    mFake->NotifyChanged();
    ASSERT_TRUE(RunMainUntil([&] { return calls == 2; }));
    EXPECT_TRUE(onMain);

    mFake->NotifyChanged(); // queued, then the notifier goes
    notifier.reset();
    EXPECT_EQ(mFake->LiveWatches(), 0u);
    DrainMainLoop();
    EXPECT_EQ(calls, 2);
}
