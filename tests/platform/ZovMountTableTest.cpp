/*
 * Turns literal mount table text into ZovMountEntry values and checks which entries count as
 * volumes to show. ZovMountTable::Parse splits each line at the lone dash, undoes octal escapes
 * and drops lines it cannot read. ZovVolumeSourceLinux::IsVisibleMount then judges an entry, here
 * filled in by hand with just a mount point and a type. No test looks at the machine's real
 * mounts.
 */
#include "platform/ZovMountTable.h"
#include "platform/ZovVolumeSourceLinux.h"

#include <gtest/gtest.h>

TEST(ZovMountTable, ParsesFieldsOptionalTagsAndEscapes)
{
    // The number of tags before the dash varies, here one, two and none, so the fields after it
    // have no fixed index. The file's \040 is an octal space and \134 a backslash.
    const std::string text =
        "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw,discard\n"
        "40 27 8:17 / /media/My\\040Disk ro,nosuid master:3 shared:7 - vfat /dev/sdb1 ro\n"
        "41 27 0:45 /sub /mnt/back\\134slash rw - tmpfs tmpfs\n";
    const std::vector<ZovMountEntry> entries = ZovMountTable::Parse(text);
    ASSERT_EQ(entries.size(), 3u);

    EXPECT_EQ(entries[0].mMountID, 27);
    EXPECT_EQ(entries[0].mParentID, 1);
    EXPECT_EQ(entries[0].mMajor, 254u);
    EXPECT_EQ(entries[0].mMountPoint, "/");
    EXPECT_EQ(entries[0].mFileSystem, "ext4");
    EXPECT_EQ(entries[0].mSource, "/dev/vda");
    EXPECT_EQ(entries[0].mSuperOptions, "rw,discard");
    EXPECT_FALSE(entries[0].IsReadOnly());

    EXPECT_EQ(entries[1].mMountPoint, "/media/My Disk");
    EXPECT_EQ(entries[1].mMinor, 17u);
    EXPECT_EQ(entries[1].mFileSystem, "vfat");
    EXPECT_TRUE(entries[1].IsReadOnly());

    EXPECT_EQ(entries[2].mRoot, "/sub");
    EXPECT_EQ(entries[2].mMountPoint, "/mnt/back\\slash");
    // The third line ends after its source. That leaves the super options empty but does not
    // reject the line.
    EXPECT_TRUE(entries[2].mSuperOptions.empty());
}

TEST(ZovMountTable, MalformedLinesAreLeftOut)
{
    // Each bad line is skipped by itself: seven of them, one blank, come before the good one,
    // which still parses.
    const std::string text = "garbage\n"
                             "1 2 3:4 / /a rw shared:1 ext4 /dev/x rw\n" // no separator
                             "x 1 0:1 / /b rw - tmpfs tmpfs rw\n"        // id not a number
                             "5 1 01 / /c rw - tmpfs tmpfs rw\n"         // no major:minor
                             "6 1 0:1 / relative rw - tmpfs tmpfs rw\n"  // not absolute
                             "7 1 0:1 / /d rw -\n"                       // no type
                             "\n"
                             "8 1 0:9 / /ok rw - tmpfs none rw\n";
    const std::vector<ZovMountEntry> entries = ZovMountTable::Parse(text);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].mMountPoint, "/ok");
    EXPECT_TRUE(ZovMountTable::Parse("").empty());
    // An escape needs three octal digits, so a backslash followed by two at the end of the text
    // stays as it is.
    EXPECT_EQ(ZovMountTable::Unescape("trailing\\04"), "trailing\\04");
}

TEST(ZovVolumeSourceLinux, VisibleMountsLeaveOutKernelFileSystemsAndSystemFolders)
{
    struct Case {
        const char* mountPoint;
        const char* type;
        bool visible;
    };
    // A hidden folder matches only as a whole path component: /dev/shm is hidden but /devices is
    // not, /run is hidden but /running is not. /run/media is an exception below /run, and /tmp/x
    // shows that tmpfs alone does not hide a mount.
    const Case cases[] = {
        {"/", "ext4", true},          {"/", "overlay", true},
        {"/home", "btrfs", true},     {"/mnt/Data", "xfs", true},
        {"/tmp/x", "tmpfs", true},    {"/run/media/u/USB", "vfat", true},
        {"/proc", "proc", false},     {"/sys/fs/cgroup", "tmpfs", false},
        {"/dev/shm", "tmpfs", false}, {"/run/user/1000", "tmpfs", false},
        {"/run", "tmpfs", false},     {"/mnt/x", "debugfs", false},
        {"/devices", "ext4", true},   {"/running", "ext4", true},
    };
    for (const Case& c : cases) {
        ZovMountEntry e;
        e.mMountPoint = c.mountPoint;
        e.mFileSystem = c.type;
        EXPECT_EQ(ZovVolumeSourceLinux::IsVisibleMount(e), c.visible)
            << c.mountPoint << " " << c.type;
    }
}
