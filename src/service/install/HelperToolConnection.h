#pragma once
// One request's connection to the helper tool's socket: made on the caller's
// thread (socket()), then connected, checked and written on a thread of its
// own, which reads the tool's frames until the reply, the end of the stream
// or a malformed frame. What it reads is posted to the main context in
// batches, one call per read; a failure is posted once as an error. Nothing
// is sent before the peer's credentials (SO_PEERCRED) show the expected uid.
// Close (main context) ends the thread and waits for it; no event is posted
// after Close returns that was not posted before.

#include "ZovHelperMessage.h"

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class HelperToolConnection {
public:
    struct Handlers {
        // The frames of one read, in order (main context).
        std::function<void(std::vector<ZovHelper::Value>)> mOnMessages;
        // Refused, missing, wrong peer, end of stream or malformed frame
        // before a reply (main context); `what` is for the log.
        std::function<void(const std::string& what)> mOnError;
    };

    // Null when no socket can be made (the caller answers "no_connection").
    static std::unique_ptr<HelperToolConnection> Open(const std::string& socketPath,
                                                      uid_t expectedPeerUid, std::string frame,
                                                      Handlers handlers);
    ~HelperToolConnection();
    HelperToolConnection(const HelperToolConnection&) = delete;
    HelperToolConnection& operator=(const HelperToolConnection&) = delete;

    void Close();

private:
    HelperToolConnection(int fd, std::string socketPath, uid_t expectedPeerUid, std::string frame,
                         Handlers handlers);
    void Run();

    std::mutex mMutex; // guards mFd against Close while the thread ends
    int mFd;
    std::atomic<bool> mClosed{false};
    std::string mSocketPath;
    uid_t mExpectedPeerUid;
    std::string mFrame;
    std::shared_ptr<Handlers> mHandlers;
    std::thread mThread;
};
