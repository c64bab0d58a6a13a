#pragma once
// Watches one folder tree and calls its owner back on the main thread when
// something in it changed: at most one call per batch of changes (the
// latency, 3 s, gathers them), without saying what changed; the owner rescans
// the folder itself. Changes to the folder itself (renamed, moved, deleted)
// count too. Create, start and destroy it on the main thread; destroying it
// (its last shared pointer) stops watching, and a batch still pending then
// does nothing.
//
//     mMonitor = std::make_shared<ZovFlatDirMonitor>(
//         [](const std::shared_ptr<ZovFlatDirMonitor>&) { Rescan(); });
//     mMonitor->StartMonitor(folder);

#include "foundation/ZovEnableSharedFromThis.h"

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class ZovFlatDirMonitor : public ZovEnableSharedFromThis<ZovFlatDirMonitor> {
public:
    using Callback = std::function<void(const std::shared_ptr<ZovFlatDirMonitor>&)>;
    static constexpr std::chrono::microseconds kLatency = std::chrono::seconds(3);

    explicit ZovFlatDirMonitor(Callback callback);
    ~ZovFlatDirMonitor();
    ZovFlatDirMonitor(const ZovFlatDirMonitor&) = delete;
    ZovFlatDirMonitor& operator=(const ZovFlatDirMonitor&) = delete;

    // Starts, or restarts on another folder (the earlier watch stops first).
    // An empty path is refused and leaves a running watch as it is. The
    // monitor must be owned by a shared pointer.
    void StartMonitor(boost::filesystem::path path);

    // The time that gathers changes into one batch, for the next start.
    void SetLatency(std::chrono::microseconds latency) { mLatency = latency; }
    const boost::filesystem::path& GetPath() const { return mPath; }
    // True while a watch runs.
    [[nodiscard]] bool IsRunning() const;

    class Impl;

private:
    std::shared_ptr<Impl> mImpl;
    boost::filesystem::path mPath;
    Callback mCallback;
    std::chrono::microseconds mLatency = kLatency;
};
