#pragma once
// The machine's mounted volumes: the listing (GetAllVolumesData) and a
// notifier that calls its owner back on the main thread whenever a volume was
// mounted, unmounted or renamed. The callback only says that something
// changed; the owner lists the volumes again.
//
//     auto notifier = std::make_shared<ZovDiskChangeNotifier>([this] { Rescan(); });

#include "runtime/files/ZovVolumeData.h"

#include "foundation/ZovEnableSharedFromThis.h"

#include <functional>
#include <memory>
#include <vector>

class ZovDiskChangeNotifier : public ZovEnableSharedFromThis<ZovDiskChangeNotifier> {
public:
    using Callback = std::function<void()>;

    // Starts watching at once.
    explicit ZovDiskChangeNotifier(Callback callback);
    // Stops watching: no callback follows.
    ~ZovDiskChangeNotifier();
    ZovDiskChangeNotifier(const ZovDiskChangeNotifier&) = delete;
    ZovDiskChangeNotifier& operator=(const ZovDiskChangeNotifier&) = delete;

    // Appends one record per mounted, visible volume that has a name. Keeps
    // no state; any thread. Blocks while it asks the system about each volume
    // and may write icon files, so keep it off paths that must be quick.
    static void GetAllVolumesData(std::vector<VolumeData>& out);

    class Impl;

private:
    Callback mCallback;
    std::shared_ptr<Impl> mImpl;
};
