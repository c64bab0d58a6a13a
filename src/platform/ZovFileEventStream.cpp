/*
 * Watches a folder tree with inotify and reports changes as delayed batches. Start walks the tree,
 * adding a watch per folder, and then arms a read wait that renews itself after each read.
 * ReadEvents drains the descriptor, extends the watches to new sub-folders and calls NoteChange,
 * which starts the latency timer unless one is already running. The handlers share ownership of
 * State, so it can outlive the stream object; Stop cancels them and sets the flag they check.
 */
#include "platform/ZovFileEventStream.h"

#include "platform/ZovRunLoop.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

namespace asio = boost::asio;

namespace {

// The last two flags make the watch fail for anything but a real folder, a symbolic link included.
constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                 IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                 IN_ONLYDIR | IN_DONT_FOLLOW;

// lstat does not follow a symbolic link, so a link to a folder does not count as one. This keeps
// the walk inside the tree and free of link cycles.
bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

struct ZovFileEventStream::State : std::enable_shared_from_this<State> {
    State(asio::io_context& io, std::string root, std::chrono::microseconds latency, Callback batch)
        : mRoot(std::move(root)), mLatency(latency), mBatch(std::move(batch)), mDescriptor(io),
          mTimer(io)
    {
    }

    // Adds a watch for the folder and every folder below it.
    void WatchTree(const std::string& folder)
    {
        // The watch comes before the listing: a child made in between then shows up in the
        // listing, as an event, or both. Seeing it twice is harmless, since inotify returns the
        // same watch number for the same folder.
        const int wd =
            ::inotify_add_watch(mDescriptor.native_handle(), folder.c_str(), kFolderMask);
        if (wd < 0)
            return;
        mFolders[wd] = folder;
        DIR* dir = ::opendir(folder.c_str());
        if (!dir)
            return;
        // Children are collected first so that the directory is closed before the recursion; a
        // deep tree then does not hold one open descriptor per level.
        std::vector<std::string> children;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            // Some file systems do not report the entry type, so those entries are checked by
            // lstat.
            if (entry->d_type == DT_DIR ||
                (entry->d_type == DT_UNKNOWN && IsFolder(folder + "/" + name)))
                children.push_back(folder + "/" + name);
        }
        ::closedir(dir);
        for (const std::string& child : children)
            WatchTree(child);
    }

    void WaitForEvents()
    {
        mDescriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                               [self = shared_from_this()](const boost::system::error_code& ec) {
                                   if (ec || self->mStopped)
                                       return;
                                   self->ReadEvents();
                                   self->WaitForEvents();
                               });
    }

    void ReadEvents()
    {
        alignas(inotify_event) char buffer[16384];
        bool changed = false;
        // The descriptor is non-blocking: the loop ends when the queue is empty and read fails.
        // The kernel returns whole events, so none is split between two reads.
        for (;;) {
            const ssize_t n = ::read(mDescriptor.native_handle(), buffer, sizeof(buffer));
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // The length covers the name with its padding, so this lands on the next event
                // header.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                changed = true;
                // The kernel sends this when a watch is gone, for example after its folder was
                // deleted; the number no longer stands for that folder.
                if (event->mask & IN_IGNORED) {
                    mFolders.erase(event->wd);
                    continue;
                }
                const auto folder = mFolders.find(event->wd);
                // A folder created or moved in may already have contents, so its whole tree is
                // walked.
                if (folder != mFolders.end() && event->len > 0 && (event->mask & IN_ISDIR) &&
                    (event->mask & (IN_CREATE | IN_MOVED_TO)))
                    WatchTree(folder->second + "/" + event->name);
            }
        }
        if (changed)
            NoteChange();
    }

    // The timer is not restarted by later changes, so a steady stream of them cannot postpone the
    // callback for ever. With a latency of 500 ms, changes at 0, 200 and 400 ms give one callback
    // at about 500 ms, and a change at 600 ms starts the next batch.
    void NoteChange()
    {
        if (mBatchPending)
            return;
        mBatchPending = true;
        mTimer.expires_after(mLatency);
        mTimer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            // Cleared before the callback, so that a later change can start a new batch.
            self->mBatchPending = false;
            if (ec || self->mStopped)
                return;
            const Callback batch = self->mBatch; // the callback may stop the stream
            if (batch)
                batch();
        });
    }

    // Closing the inotify descriptor drops all its watches at once. A second call returns early,
    // which lets the destructor follow an explicit Stop.
    void Stop()
    {
        if (mStopped)
            return;
        mStopped = true;
        boost::system::error_code ec;
        mTimer.cancel();
        mDescriptor.cancel(ec);
        mDescriptor.close(ec);
        mFolders.clear();
    }

    std::string mRoot;
    std::chrono::microseconds mLatency;
    Callback mBatch;
    asio::posix::stream_descriptor mDescriptor;
    asio::steady_timer mTimer;
    std::map<int, std::string> mFolders;
    bool mBatchPending = false;
    bool mStopped = false;
};

std::unique_ptr<ZovFileEventStream> ZovFileEventStream::Create(const std::string& path,
                                                               std::chrono::microseconds latency,
                                                               Callback batch)
{
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto state = std::make_shared<State>(*ZovRunLoop::GetMain().GetIOContext(), path, latency,
                                         std::move(batch));
    // From here the descriptor object owns fd and closes it.
    state->mDescriptor.assign(fd);
    return std::unique_ptr<ZovFileEventStream>(new ZovFileEventStream(std::move(state)));
}

ZovFileEventStream::ZovFileEventStream(std::shared_ptr<State> state) : mState(std::move(state)) {}

ZovFileEventStream::~ZovFileEventStream()
{
    Stop();
}

// A stopped stream cannot be started again, because its descriptor is closed. An empty folder map
// after the walk means that even the root could not be watched.
bool ZovFileEventStream::Start()
{
    if (mState->mStopped || !IsFolder(mState->mRoot))
        return false;
    mState->WatchTree(mState->mRoot);
    if (mState->mFolders.empty())
        return false;
    mState->WaitForEvents();
    return true;
}

void ZovFileEventStream::Stop()
{
    mState->Stop();
}

size_t ZovFileEventStream::WatchedFolderCount() const
{
    return mState->mFolders.size();
}
