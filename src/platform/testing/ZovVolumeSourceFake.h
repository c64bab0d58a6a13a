#pragma once
// A volume source whose volumes the test sets. NotifyChanged posts the change
// callbacks of every live watch to the main run loop, as the system does.

#include "platform/ZovVolumeSource.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

class ZovVolumeSourceFake : public ZovVolumeSource,
                            public std::enable_shared_from_this<ZovVolumeSourceFake> {
public:
    struct Volume {
        std::string mMountPath;
        std::optional<ZovVolumeDescription> mDescription;
        std::optional<uint64_t> mAvailable;
        std::optional<ZovVolumeFileSystemInfo> mFileSystem;
        std::string mIcon;
    };

    void SetVolumes(std::vector<Volume> volumes);
    void NotifyChanged();
    int IconRequests() const { return mIconRequests.load(); }
    int DescribeRequests() const { return mDescribeRequests.load(); }
    // From then on MountGeneration answers a count that NotifyChanged moves
    // on (none before: describe anew every time).
    void TrackMountGeneration() { mTracksGeneration = true; }
    std::optional<uint64_t> MountGeneration() override;
    size_t LiveWatches() const;
    // While held, each capacity query waits (on its own thread) until the
    // hold is released; CapacityRequests counts the queries asked, the
    // waiting ones included.
    void HoldCapacity();
    void ReleaseCapacity();
    int CapacityRequests() const { return mCapacityRequests.load(); }

    std::vector<std::string> MountedVolumePaths() override;
    std::optional<ZovVolumeDescription> Describe(const std::string& mountPath) override;
    std::optional<uint64_t> AvailableCapacity(const std::string& mountPath) override;
    std::optional<ZovVolumeFileSystemInfo> FileSystemInfo(const std::string& mountPath) override;
    std::string IconPNG(const std::string& mountPath) override;
    std::unique_ptr<ZovVolumeWatch> WatchMounts(std::function<void()> changed) override;

private:
    class Watch;
    std::optional<Volume> Find(const std::string& mountPath) const;
    void Unregister(uint64_t id);

    mutable std::mutex mMutex;
    std::mutex mHoldMutex;
    std::condition_variable mHoldReleased;
    bool mHeld = false;
    std::atomic<int> mCapacityRequests{0};
    std::vector<Volume> mVolumes;
    std::map<uint64_t, std::shared_ptr<std::function<void()>>> mWatches;
    uint64_t mNextWatch = 1;
    std::atomic<int> mIconRequests{0};
    std::atomic<int> mDescribeRequests{0};
    std::atomic<bool> mTracksGeneration{false};
    std::atomic<uint64_t> mGeneration{1};
};
