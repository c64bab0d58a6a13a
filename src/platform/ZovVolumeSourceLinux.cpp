/*
 * Answers questions about mounted volumes from the mount table, statvfs, sysfs, libblkid and icon
 * files. The lookups by path read the table anew, so they keep no cache that could go stale;
 * Describe then goes from the table entry to its device node and on to label, UUID and size, with
 * a fallback for each. Changes are found in two independent ways: WatchMounts compares the table's
 * text on a main-loop timer, while MountGeneration polls an open descriptor whenever it is called.
 * Only the latter keeps changing state in the source, under its own mutex.
 */
#include "platform/ZovVolumeSourceLinux.h"

#include "platform/ZovRunLoop.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <linux/types.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

namespace {

// The file-system UUID ioctl (Linux 6.5); older kernel headers lack it.
struct ZovFsUuid2 {
    __u8 len;
    __u8 uuid[16];
};
// The struct's size is encoded in the request number, so its layout must stay at 17 bytes for the
// kernel to recognise the call.
constexpr unsigned long kGetFsUuid = _IOR(0x15, 0, ZovFsUuid2);

// Names are matched exactly; a type not listed, such as tmpfs, is judged by its mount point alone.
const std::set<std::string>& KernelFileSystems()
{
    static const std::set<std::string> types = {
        "autofs",
        "binfmt_misc",
        "bpf",
        "cgroup",
        "cgroup2",
        "configfs",
        "debugfs",
        "devpts",
        "devtmpfs",
        "efivarfs",
        "fusectl",
        "hugetlbfs",
        "mqueue",
        "nsfs",
        "proc",
        "pstore",
        "ramfs",
        "rpc_pipefs",
        "securityfs",
        "selinuxfs",
        "sysfs",
        "tracefs",
        "overlay_internal",
    };
    return types;
}

// Compares whole path components: "/run/media" is below "/run", but "/running" is not, because the
// character after the prefix is "n" and not a slash.
bool IsBelow(const std::string& path, const std::string& folder)
{
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == '/');
}

// Gives the first line without its newline. A file that cannot be opened gives an empty string,
// which callers take as "not known".
std::string ReadSmallFile(const std::string& file)
{
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    return text;
}

std::string SysBlock(const ZovMountEntry& e)
{
    return "/sys/dev/block/" + std::to_string(e.mMajor) + ":" + std::to_string(e.mMinor);
}

// The device node of a mount on a block device, empty for other mounts.
std::string DeviceNode(const ZovMountEntry& e)
{
    // The source name is believed only if the node now there has the mount's device numbers;
    // otherwise the node is looked up by number. A mount without a block device, such as tmpfs
    // with major 0, ends up with an empty string.
    struct stat st {};
    if (e.mSource.rfind("/dev/", 0) == 0 && ::stat(e.mSource.c_str(), &st) == 0 &&
        S_ISBLK(st.st_mode) && major(st.st_rdev) == e.mMajor && minor(st.st_rdev) == e.mMinor)
        return e.mSource;
    const std::string byNumber =
        "/dev/block/" + std::to_string(e.mMajor) + ":" + std::to_string(e.mMinor);
    if (::stat(byNumber.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
        return byNumber;
    return {};
}

struct BlkidTags {
    std::string mUUID;
    std::string mLabel;
};

// Either tag stays empty when the device cannot be opened or the probe finds no single clear
// answer.
BlkidTags ProbeDevice(const std::string& device)
{
    BlkidTags tags;
    if (device.empty())
        return tags;
    blkid_probe probe = blkid_new_probe_from_filename(device.c_str());
    if (!probe)
        return tags;
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID);
    if (blkid_do_safeprobe(probe) == 0) {
        // The value points into the probe's memory, so it is copied before the probe is freed.
        const char* value = nullptr;
        size_t length = 0;
        if (blkid_probe_lookup_value(probe, "UUID", &value, &length) == 0 && value)
            tags.mUUID = value;
        if (blkid_probe_lookup_value(probe, "LABEL", &value, &length) == 0 && value)
            tags.mLabel = value;
    }
    blkid_free_probe(probe);
    return tags;
}

// Writes 16 bytes as 36 characters in groups of 8-4-4-4-12, upper case. A byte 0x3F gives hex[3]
// and hex[15], so "3F".
std::string UuidText(const __u8* bytes)
{
    static const char* hex = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back('-');
        text.push_back(hex[bytes[i] >> 4]);
        text.push_back(hex[bytes[i] & 15]);
    }
    return text;
}

// The UUID the file system keeps in its superblock; empty when it has none.
std::string FileSystemUUID(const std::string& mountPath)
{
    const int fd = ::open(mountPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return {};
    ZovFsUuid2 uuid{};
    uuid.len = 16;
    const int rc = ::ioctl(fd, kGetFsUuid, &uuid);
    ::close(fd);
    // A kernel or file system without this ioctl fails here, which counts as having no UUID.
    if (rc != 0 || uuid.len != 16)
        return {};
    bool allZero = true;
    for (__u8 b : uuid.uuid)
        allZero = allZero && b == 0;
    return allZero ? std::string() : UuidText(uuid.uuid);
}

// Each path returns a value: a mount with no disk, or one whose attribute cannot be read, counts
// as not removable.
std::optional<bool> Removable(const ZovMountEntry& e)
{
    if (e.mMajor == 0)
        return false;
    // This path is a symbolic link into the device tree, so "/.." leads from a partition's real
    // folder to its disk, not back to /sys/dev/block.
    const std::string base = SysBlock(e);
    std::string flag = ReadSmallFile(base + "/removable");
    if (flag.empty())
        flag = ReadSmallFile(base + "/../removable"); // a partition: ask its disk
    if (flag.empty())
        return false;
    return flag == "1";
}

// Compares the whole text of the table at each tick, so several changes between two ticks give one
// call, and a change to a hidden mount gives one too. The text read in the constructor is the
// baseline; mounts already there are not reported.
class PollingWatch : public ZovVolumeWatch {
public:
    PollingWatch(std::chrono::microseconds interval, std::string file,
                 std::function<void()> changed)
        : mState(std::make_shared<State>())
    {
        mState->mFile = std::move(file);
        mState->mLast = ZovMountTable::ReadText(mState->mFile);
        mState->mChanged = std::move(changed);
        // The timer must not own the State: once the watch is destroyed, a late tick finds nothing
        // and returns. During a tick the locked reference keeps the State alive, even if the
        // callback destroys the watch.
        std::weak_ptr<State> weak = mState;
        mTimer = ZovRunLoop::GetMain().AddTimer(interval, [weak] {
            const std::shared_ptr<State> state = weak.lock();
            if (!state)
                return;
            std::string now = ZovMountTable::ReadText(state->mFile);
            if (now == state->mLast)
                return;
            state->mLast = std::move(now);
            if (state->mChanged)
                state->mChanged();
        });
    }

    ~PollingWatch() override { ZovRunLoop::GetMain().RemoveTimer(mTimer); }

private:
    struct State {
        std::string mFile;
        std::string mLast;
        std::function<void()> mChanged;
    };
    std::shared_ptr<State> mState;
    ZovRunLoop::TimerID mTimer = 0;
};

} // namespace

ZovVolumeSourceLinux::ZovVolumeSourceLinux(std::chrono::microseconds pollInterval,
                                           std::string mountInfoFile)
    : mPollInterval(pollInterval), mMountInfoFile(std::move(mountInfoFile))
{
}

// The type is checked before the path, so a kernel file system is hidden wherever it is mounted.
// "/run/user/1000" is left out, while "/run/media/usb" is below both prefixes and stays.
bool ZovVolumeSourceLinux::IsVisibleMount(const ZovMountEntry& e)
{
    if (KernelFileSystems().count(e.mFileSystem))
        return false;
    if (e.mMountPoint == "/")
        return true;
    for (const char* hidden : {"/proc", "/sys", "/dev"})
        if (IsBelow(e.mMountPoint, hidden))
            return false;
    if (IsBelow(e.mMountPoint, "/run") && !IsBelow(e.mMountPoint, "/run/media"))
        return false;
    return true;
}

// Runs through the whole table without stopping at the first match, because a later mount at the
// same path covers the earlier ones.
std::optional<ZovMountEntry> ZovVolumeSourceLinux::FindMount(const std::string& mountPath) const
{
    std::optional<ZovMountEntry> found;
    for (ZovMountEntry& e : ZovMountTable::Read(mMountInfoFile))
        if (e.mMountPoint == mountPath)
            found = std::move(e);
    return found;
}

std::vector<std::string> ZovVolumeSourceLinux::MountedVolumePaths()
{
    std::vector<std::string> paths;
    // Mounts stacked on one folder are listed once, at the place of the first that qualifies.
    std::set<std::string> seen;
    for (const ZovMountEntry& e : ZovMountTable::Read(mMountInfoFile)) {
        if (!IsVisibleMount(e) || seen.count(e.mMountPoint))
            continue;
        struct stat st {};
        // Files bound over files (containers do this for /etc/hosts) are no volumes.
        if (::stat(e.mMountPoint.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        seen.insert(e.mMountPoint);
        paths.push_back(e.mMountPoint);
    }
    return paths;
}

std::optional<ZovVolumeDescription> ZovVolumeSourceLinux::Describe(const std::string& mountPath)
{
    const std::optional<ZovMountEntry> entry = FindMount(mountPath);
    struct statvfs vfs {};
    // The only failures that leave the volume undescribed; past this point a missing detail gets a
    // fallback or stays unset.
    if (!entry || ::statvfs(mountPath.c_str(), &vfs) != 0)
        return std::nullopt;

    ZovVolumeDescription d;
    d.mPath = mountPath;
    d.mEjectable = Removable(*entry);

    const std::string device = DeviceNode(*entry);
    const BlkidTags tags = ProbeDevice(device);
    // The file system is asked only when the probe gave no UUID, for instance because the process
    // may not read the device.
    d.mUUID = !tags.mUUID.empty() ? tags.mUUID : FileSystemUUID(mountPath);
    if (d.mUUID->empty())
        d.mUUID.reset();

    // The label comes first. For the root, a source "/dev/sda2" gives "sda2", and one with no
    // slash is kept whole, since npos + 1 wraps to 0. Elsewhere the mount folder's own name is
    // used.
    if (!tags.mLabel.empty())
        d.mName = tags.mLabel;
    else if (mountPath == "/")
        d.mName = entry->mSource.substr(entry->mSource.find_last_of('/') + 1);
    else
        d.mName = mountPath.substr(mountPath.find_last_of('/') + 1);

    // The kernel counts this size in 512-byte sectors whatever the device's own block size: 2048
    // means 1048576 bytes. Without it, the file system's total size stands in, which can be
    // smaller than the medium.
    const std::string sectors =
        device.empty() ? std::string() : ReadSmallFile(SysBlock(*entry) + "/size");
    if (!sectors.empty())
        d.mMediaSize = static_cast<int64_t>(std::stoull(sectors) * 512ULL);
    else
        d.mMediaSize = static_cast<int64_t>(static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize);
    return d;
}

std::optional<uint64_t> ZovVolumeSourceLinux::AvailableCapacity(const std::string& mountPath)
{
    struct statvfs vfs {};
    if (::statvfs(mountPath.c_str(), &vfs) != 0)
        return std::nullopt;
    // f_bavail leaves out blocks reserved for root, and it counts in units of f_frsize, not
    // f_bsize.
    return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

std::optional<ZovVolumeFileSystemInfo>
ZovVolumeSourceLinux::FileSystemInfo(const std::string& mountPath)
{
    const std::optional<ZovMountEntry> entry = FindMount(mountPath);
    struct statvfs vfs {};
    if (!entry || ::statvfs(mountPath.c_str(), &vfs) != 0)
        return std::nullopt;
    ZovVolumeFileSystemInfo info;
    info.mType = entry->mFileSystem;
    // Read-only in either view is enough to report the volume as not writable.
    info.mWritable = (vfs.f_flag & ST_RDONLY) == 0 && !entry->IsReadOnly();
    return info;
}

std::string ZovVolumeSourceLinux::IconPNG(const std::string& mountPath)
{
    const std::optional<ZovMountEntry> entry = FindMount(mountPath);
    if (!entry)
        return {};
    const std::string name =
        Removable(*entry).value_or(false) ? "drive-removable-media" : "drive-harddisk";
    // The first theme in this order that has the file wins; the user's chosen theme is not
    // consulted.
    for (const char* theme : {"hicolor", "Adwaita", "gnome", "breeze", "oxygen"}) {
        const std::string file =
            std::string("/usr/share/icons/") + theme + "/256x256/devices/" + name + ".png";
        std::ifstream in(file, std::ios::binary);
        if (!in)
            continue;
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    return {};
}

std::unique_ptr<ZovVolumeWatch> ZovVolumeSourceLinux::WatchMounts(std::function<void()> changed)
{
    return std::make_unique<PollingWatch>(mPollInterval, mMountInfoFile, std::move(changed));
}

ZovVolumeSourceLinux::~ZovVolumeSourceLinux()
{
    if (mMountsFd >= 0)
        ::close(mMountsFd);
}

std::optional<uint64_t> ZovVolumeSourceLinux::MountGeneration()
{
    // Only the kernel's table signals changes through poll; an ordinary file would not.
    if (mMountInfoFile.rfind("/proc/", 0) != 0)
        return std::nullopt;
    std::lock_guard lock(mGenerationMutex);
    struct stat ns {};
    if (::stat("/proc/self/ns/mnt", &ns) != 0)
        return std::nullopt; // a change of namespace could not be seen
    const ino_t space = ns.st_ino;
    const pid_t pid = ::getpid();
    // An open descriptor stays tied to the namespace it was opened in, so a forked child or a
    // moved process must open its own. The count moves on as well, because changes before the new
    // descriptor was opened cannot be seen through it.
    if (mMountsFd < 0 || pid != mMountsPid || space != mMountsNamespace) {
        if (mMountsFd >= 0)
            ::close(mMountsFd);
        mMountsFd = ::open(mMountInfoFile.c_str(), O_RDONLY | O_CLOEXEC);
        mMountsPid = pid;
        mMountsNamespace = space;
        ++mGeneration;
        if (mMountsFd < 0)
            return std::nullopt;
        return mGeneration;
    }
    // A zero timeout makes this a check that does not wait. The kernel reports a change once per
    // descriptor, so the count must record it for later callers: from 4, three mounts before the
    // next call give 5, and a further call with no change gives 5 again.
    pollfd changed{mMountsFd, POLLPRI, 0};
    const int ready = ::poll(&changed, 1, 0);
    if (ready < 0)
        return std::nullopt;
    if (ready > 0 && (changed.revents & (POLLPRI | POLLERR)) != 0)
        ++mGeneration;
    return mGeneration;
}
