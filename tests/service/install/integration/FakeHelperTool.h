/*
 * Plays the helper tool's side of the socket from one background thread, started by the
 * constructor and joined by the destructor. For each connection the thread decodes one request,
 * records it, and runs a copy of the current script on it. It then closes the connection or, if
 * the script asked to hold it, keeps the descriptor for the test to use. The test thread and the
 * server thread share the script, the recorded requests and the held descriptors under one mutex.
 * Set the script before the client sends anything that depends on it.
 */
#pragma once
// A scripted stand-in for the helper tool on the same socket and frames: it
// accepts connections on a socket of its own, reads one request from each
// and lets the test's script answer it (replies, progress, a second reply,
// progress after the reply, silence, a dropped connection, raw bytes). A
// silent connection stays open until the fake goes or the test closes it.

#include "ZovHelperMessage.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace installtest {

using ZovHelper::Value;

class FakeHelperTool {
public:
    // One connection as the script sees it.
    class Peer {
    public:
        // Does not own the descriptor: nothing here closes it, so a test may wrap a held
        // descriptor in a new Peer to send more later.
        explicit Peer(int fd) : mFd(fd) {}
        void Send(const Value& message) { SendBytes(ZovHelper::EncodeFrame(message)); }
        void SendBytes(const std::string& bytes)
        {
            std::size_t sent = 0;
            while (sent < bytes.size()) {
                // A stream socket may take only part of the bytes, hence the loop. MSG_NOSIGNAL
                // turns a write to a closed client into an error return; without it SIGPIPE would
                // end the test process.
                const ssize_t n = send(mFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                sent += static_cast<std::size_t>(n);
            }
        }
        void Reply(int64_t code, const char* message = nullptr)
        {
            // The code is a 64-bit value, so a script can send one that does not fit the caller's
            // 32 bits. A null message leaves the key out, which is not the same as sending an
            // empty text.
            Value v = Value::MakeDictionary();
            v.Set("code", Value::Int64(code));
            if (message != nullptr)
                v.Set("message", Value::String(message));
            Send(v);
        }
        void Progress(double percent)
        {
            Value v = Value::MakeDictionary();
            v.Set("refnum", Value::Int64(0));
            v.Set("percent", Value::Double(percent));
            Send(v);
        }
        // Keeps the connection open after the script returns.
        void Hold() { mHold = true; }
        int Fd() const { return mFd; }
        // Read by Run after the script returns; true hands the descriptor to mHeld instead of
        // closing it.
        bool mHold = false;

    private:
        int mFd;
    };
    using Script = std::function<void(Peer&, const Value& request)>;

    explicit FakeHelperTool(std::string path) : mPath(std::move(path))
    {
        mListen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The struct was zeroed, so copying at most size - 1 bytes leaves a terminating NUL in
        // place.
        std::strncpy(addr.sun_path, mPath.c_str(), sizeof addr.sun_path - 1);
        // A socket file left at this path would make bind fail.
        unlink(mPath.c_str());
        mListening = bind(mListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     listen(mListen, 64) == 0;
        mThread = std::thread([this] { Run(); });
    }
    ~FakeHelperTool()
    {
        // The order matters: shutdown wakes the blocked accept4, and the thread must then find
        // mStop set to leave its loop. The listener is closed only after the join, so its number
        // cannot be reused while the thread still accepts on it.
        mStop = true;
        shutdown(mListen, SHUT_RDWR);
        mThread.join();
        close(mListen);
        std::lock_guard lock(mMutex);
        for (int fd : mHeld)
            close(fd);
        unlink(mPath.c_str());
    }

    bool Listening() const { return mListening; }
    const std::string& Path() const { return mPath; }

    // Answers "version" with 4.1.1 and everything else with code 0 unless
    // the script is set.
    void SetScript(Script script)
    {
        std::lock_guard lock(mMutex);
        mScript = std::move(script);
    }
    std::vector<Value> Requests() const
    {
        std::lock_guard lock(mMutex);
        return mRequests;
    }
    std::vector<std::string> Commands() const
    {
        std::vector<std::string> out;
        for (const Value& r : Requests())
            out.push_back(r.GetString("command") ? r.GetString("command") : "");
        return out;
    }
    int Connections() const { return mConnections; }
    // Connections the script held that the client has closed since.
    int ClosedByClient() const
    {
        std::lock_guard lock(mMutex);
        int n = 0;
        for (int fd : mHeld) {
            // A zero timeout keeps this from blocking. A peek returning 0 means end of stream;
            // unread bytes would return 1 and not count, and they stay in the socket.
            pollfd p{fd, POLLIN, 0};
            char c;
            if (poll(&p, 1, 0) == 1 && recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
                ++n;
        }
        return n;
    }
    std::vector<int> HeldFds() const
    {
        // The numbers stay owned by the fake and are valid only until CloseHeld or the destructor.
        std::lock_guard lock(mMutex);
        return mHeld;
    }
    void CloseHeld()
    {
        std::lock_guard lock(mMutex);
        for (int fd : mHeld)
            close(fd);
        // Without this the destructor would close the same numbers again.
        mHeld.clear();
    }

    static void Default(Peer& peer, const Value& request)
    {
        const char* command = request.GetString("command");
        if (command && std::string(command) == "version")
            peer.Reply(0, "4.1.1");
        else
            peer.Reply(0);
    }

private:
    void Run()
    {
        while (!mStop) {
            const int fd = accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (mStop)
                    return;
                continue;
            }
            // Counted before reading, so a connection that brings no whole request shows up here
            // but not in Requests().
            ++mConnections;
            Value request;
            if (!Read(fd, request)) {
                close(fd);
                continue;
            }
            Script script;
            {
                // The script is copied under the lock and run outside it, so it can take its time
                // while the test calls Requests() or SetScript(). The request is recorded before
                // it is answered.
                std::lock_guard lock(mMutex);
                mRequests.push_back(request);
                script = mScript;
            }
            Peer peer(fd);
            (script ? script : Script(&Default))(peer, request);
            if (peer.mHold) {
                std::lock_guard lock(mMutex);
                mHeld.push_back(fd);
            } else {
                close(fd);
            }
        }
    }
    static bool Read(int fd, Value& out)
    {
        std::string in;
        char buf[4096];
        for (;;) {
            // Decoding comes first on each pass; an incomplete frame falls through to read more
            // bytes.
            std::size_t used = 0;
            const auto status = ZovHelper::DecodeFrame(in, out, used);
            if (status == ZovHelper::FrameStatus::eComplete)
                return true;
            if (status == ZovHelper::FrameStatus::eMalformed)
                return false;
            pollfd p{fd, POLLIN, 0};
            // Ten seconds of silence gives the connection up; each received piece starts the wait
            // again.
            if (poll(&p, 1, 10000) != 1)
                return false;
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            in.append(buf, static_cast<std::size_t>(n));
        }
    }

    std::string mPath;
    int mListen = -1;
    bool mListening = false;
    std::atomic<bool> mStop{false};
    std::atomic<int> mConnections{0};
    mutable std::mutex mMutex;
    Script mScript;
    std::vector<Value> mRequests;
    std::vector<int> mHeld;
    std::thread mThread;
};

} // namespace installtest
