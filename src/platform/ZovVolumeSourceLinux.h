#pragma once
// Volumes from the kernel's mount table (/proc/self/mountinfo): every mount
// of a real file system at a folder, leaving out the kernel's own file
// systems and the mounts under /proc, /sys, /dev and /run (except
// /run/media, where desktops mount removable media). Sizes and writability
// come from statvfs, UUIDs and labels from libblkid (devices the process may
// read) or the file system's own UUID (FS_IOC_GETFSUUID), the ejectable flag
// from the disk's "removable" attribute in sysfs, icons from the desktop
// icon theme. Mount changes are noticed by reading the mount table again on
// a timer of the main run loop; the mount generation follows the kernel's
// own signal (the mount table polls with POLLPRI after each change in the
// process's mount namespace), checked at each call.

#include "platform/ZovMountTable.h"
#include "platform/ZovVolumeSource.h"

#include <chrono>
#include <mutex>
#include <sys/types.h>

class ZovVolumeSourceLinux : public ZovVolumeSource {
public:
    explicit ZovVolumeSourceLinux(std::chrono::microseconds pollInterval = std::chrono::seconds(2),
                                  std::string mountInfoFile = ZovMountTable::kSelfMountInfo);

    std::vector<std::string> MountedVolumePaths() override;
    std::optional<ZovVolumeDescription> Describe(const std::string& mountPath) override;
    std::optional<uint64_t> AvailableCapacity(const std::string& mountPath) override;
    std::optional<ZovVolumeFileSystemInfo> FileSystemInfo(const std::string& mountPath) override;
    std::string IconPNG(const std::string& mountPath) override;
    std::unique_ptr<ZovVolumeWatch> WatchMounts(std::function<void()> changed) override;
    // None for a mount table that is not the kernel's (a test's file).
    std::optional<uint64_t> MountGeneration() override;
    ~ZovVolumeSourceLinux() override;

    // True for a mount a user would see as a volume.
    [[nodiscard]] static bool IsVisibleMount(const ZovMountEntry& entry);

private:
    // The entry that is mounted at the path now (the last one, when several
    // were mounted on top of each other).
    std::optional<ZovMountEntry> FindMount(const std::string& mountPath) const;

    std::chrono::microseconds mPollInterval;
    std::string mMountInfoFile;

    // The mount table kept open for its change signal, for the process and
    // the mount namespace it was opened in (a forked child or a changed
    // namespace opens its own).
    std::mutex mGenerationMutex;
    int mMountsFd = -1;
    pid_t mMountsPid = 0;
    ino_t mMountsNamespace = 0;
    uint64_t mGeneration = 0;
};
