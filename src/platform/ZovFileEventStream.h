#pragma once
// A stream of file-system events for one folder tree, delivered in batches on
// the main run loop: the first change after a quiet spell starts a batch,
// every change within the latency joins it, and the callback runs once per
// batch without saying what changed. Changes in every sub-folder count
// (folders made later are watched as they appear), and so do the folder
// itself being renamed, moved or deleted.
//
// Linux backing: one inotify descriptor with a watch per folder of the tree,
// read on the main run loop's I/O context. Create, Start and the destructor
// belong on the main thread.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class ZovFileEventStream {
public:
    using Callback = std::function<void()>;

    // Null when the system gives no event queue.
    static std::unique_ptr<ZovFileEventStream>
    Create(const std::string& path, std::chrono::microseconds latency, Callback batch);
    ~ZovFileEventStream();
    ZovFileEventStream(const ZovFileEventStream&) = delete;
    ZovFileEventStream& operator=(const ZovFileEventStream&) = delete;

    // Watches the tree; false when the folder cannot be watched.
    [[nodiscard]] bool Start();
    // Ends the watch; a pending batch is dropped.
    void Stop();

    // Folders watched now (for tests and logs).
    size_t WatchedFolderCount() const;

private:
    struct State;
    explicit ZovFileEventStream(std::shared_ptr<State> state);
    std::shared_ptr<State> mState;
};
