#pragma once
// What the volume listing asks of the system: the mounted, visible volumes,
// a description of each (as a disk-arbitration description: ejectable flag,
// name, path, UUID, media size, each present only when known), the bytes
// available to the user, the file-system type and writability of the mount,
// a volume icon, and a notification when volumes are mounted, unmounted or
// renamed.
//
// The process uses one source, the Linux one unless a test set another:
//
//     ZovVolumeSource::Set(std::make_shared<ZovVolumeSourceFake>());
//     ...
//     ZovVolumeSource::Set(nullptr); // back to the Linux source

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct ZovVolumeDescription {
    std::optional<bool> mEjectable;
    std::optional<std::string> mName;
    std::optional<std::string> mPath;
    std::optional<std::string> mUUID;
    std::optional<int64_t> mMediaSize;
};

struct ZovVolumeFileSystemInfo {
    std::string mType;
    bool mWritable = false;
};

// A running notification; destroying it stops the callbacks.
class ZovVolumeWatch {
public:
    virtual ~ZovVolumeWatch() = default;
};

class ZovVolumeSource {
public:
    virtual ~ZovVolumeSource() = default;

    // Mount paths of the mounted volumes a user would see, in mount order.
    virtual std::vector<std::string> MountedVolumePaths() = 0;
    // Nothing when the volume cannot be described.
    virtual std::optional<ZovVolumeDescription> Describe(const std::string& mountPath) = 0;
    virtual std::optional<uint64_t> AvailableCapacity(const std::string& mountPath) = 0;
    virtual std::optional<ZovVolumeFileSystemInfo> FileSystemInfo(const std::string& mountPath) = 0;
    // PNG bytes of an icon for the volume at about 256 by 256 points; empty
    // when the system has none.
    virtual std::string IconPNG(const std::string& mountPath) = 0;
    // Calls changed on the main run loop's thread after every change of the
    // mounted volumes, until the returned watch is destroyed.
    virtual std::unique_ptr<ZovVolumeWatch> WatchMounts(std::function<void()> changed) = 0;
    // A count that moves on whenever volumes may have been mounted or
    // unmounted since the last call, so that a caller may keep what it
    // described while the count stays; none when the source cannot tell
    // (describe anew every time). Any thread.
    virtual std::optional<uint64_t> MountGeneration() { return std::nullopt; }

    // The process's source; the Linux one when none was set. Any thread.
    static std::shared_ptr<ZovVolumeSource> Get();
    // Replaces the process's source; null goes back to the Linux one.
    static void Set(std::shared_ptr<ZovVolumeSource> source);
};
