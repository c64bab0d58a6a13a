/*
 * Serves volume queries from a list the test replaces whole, and counts some of the queries.
 * WatchMounts stores the callback in a shared holder under an id and returns a handle whose
 * destruction removes it; NotifyChanged posts blocks holding weak pointers, so a watch dropped
 * before its block runs is not called. Capacity queries can be held back under a mutex of their
 * own, which leaves the rest of the source usable meanwhile.
 */
#include "platform/testing/ZovVolumeSourceFake.h"

#include "platform/ZovRunLoop.h"

class ZovVolumeSourceFake::Watch : public ZovVolumeWatch {
public:
    Watch(std::weak_ptr<ZovVolumeSourceFake> source, uint64_t id)
        : mSource(std::move(source)), mID(id)
    {
    }
    ~Watch() override
    {
        if (const auto source = mSource.lock())
            source->Unregister(mID);
    }

private:
    std::weak_ptr<ZovVolumeSourceFake> mSource;
    uint64_t mID;
};

void ZovVolumeSourceFake::SetVolumes(std::vector<Volume> volumes)
{
    std::lock_guard lock(mMutex);
    mVolumes = std::move(volumes);
}

std::optional<uint64_t> ZovVolumeSourceFake::MountGeneration()
{
    // The count starts at 1 and moves even before tracking is on, so two changes and then
    // TrackMountGeneration give 3.
    return mTracksGeneration.load() ? std::optional<uint64_t>(mGeneration.load()) : std::nullopt;
}

void ZovVolumeSourceFake::NotifyChanged()
{
    // Moved on before the callbacks are posted, so a callback that asks for the generation sees
    // the new one.
    ++mGeneration;
    std::lock_guard lock(mMutex);
    for (const auto& [id, callback] : mWatches) {
        std::weak_ptr<std::function<void()>> weak = callback;
        ZovRunLoop::GetMain().PerformBlock([weak] {
            if (const auto fn = weak.lock(); fn && *fn)
                (*fn)();
        });
    }
}

size_t ZovVolumeSourceFake::LiveWatches() const
{
    std::lock_guard lock(mMutex);
    return mWatches.size();
}

std::optional<ZovVolumeSourceFake::Volume>
ZovVolumeSourceFake::Find(const std::string& mountPath) const
{
    std::lock_guard lock(mMutex);
    for (const Volume& v : mVolumes)
        if (v.mMountPath == mountPath)
            return v;
    return std::nullopt;
}

void ZovVolumeSourceFake::Unregister(uint64_t id)
{
    std::lock_guard lock(mMutex);
    mWatches.erase(id);
}

std::vector<std::string> ZovVolumeSourceFake::MountedVolumePaths()
{
    std::lock_guard lock(mMutex);
    std::vector<std::string> paths;
    for (const Volume& v : mVolumes)
        paths.push_back(v.mMountPath);
    return paths;
}

std::optional<ZovVolumeDescription> ZovVolumeSourceFake::Describe(const std::string& mountPath)
{
    ++mDescribeRequests;
    const auto v = Find(mountPath);
    return v ? v->mDescription : std::nullopt;
}

void ZovVolumeSourceFake::HoldCapacity()
{
    std::lock_guard lock(mHoldMutex);
    mHeld = true;
}

void ZovVolumeSourceFake::ReleaseCapacity()
{
    {
        std::lock_guard lock(mHoldMutex);
        mHeld = false;
    }
    mHoldReleased.notify_all();
}

std::optional<uint64_t> ZovVolumeSourceFake::AvailableCapacity(const std::string& mountPath)
{
    // Counted before the wait, so a test can tell that a query has arrived and is held.
    ++mCapacityRequests;
    {
        std::unique_lock lock(mHoldMutex);
        mHoldReleased.wait(lock, [this] { return !mHeld; });
    }
    // Looked up after the wait, so volumes set during the hold count.
    const auto v = Find(mountPath);
    return v ? v->mAvailable : std::nullopt;
}

std::optional<ZovVolumeFileSystemInfo>
ZovVolumeSourceFake::FileSystemInfo(const std::string& mountPath)
{
    const auto v = Find(mountPath);
    return v ? v->mFileSystem : std::nullopt;
}

std::string ZovVolumeSourceFake::IconPNG(const std::string& mountPath)
{
    ++mIconRequests;
    const auto v = Find(mountPath);
    return v ? v->mIcon : std::string();
}

std::unique_ptr<ZovVolumeWatch> ZovVolumeSourceFake::WatchMounts(std::function<void()> changed)
{
    std::lock_guard lock(mMutex);
    const uint64_t id = mNextWatch++;
    mWatches[id] = std::make_shared<std::function<void()>>(std::move(changed));
    // weak_from_this needs the source to be owned by a shared_ptr; otherwise the handle could not
    // unregister.
    return std::make_unique<Watch>(weak_from_this(), id);
}
