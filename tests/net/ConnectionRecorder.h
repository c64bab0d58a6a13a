/*
 * Turns connection callbacks into a log that a test on another thread can read or wait for. Events
 * are kept as a string of letters, M for made and L for lost, in order of arrival, and messages as
 * a list of tagged strings. Each addition happens under one mutex and wakes WaitUntil, and the
 * readers return copies, so a test never looks at data a callback is changing. Frame and Nul build
 * input bytes for such tests.
 */
#pragma once
// A connection for tests that records what its owner would be told: the
// made/lost events (with the thread each came on) and every delivered
// message, as "T:" text or frame bytes, "J:" a JSON-RPC document's text and
// "H:" an HTTP request's method, target and body.

#include "foundation/ZovThread.h"
#include "foundation/ZovVar.h"
#include "net/Ntwk_Connection.h"
#include "runtime/dispatch/ZovDispatch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace conntest {

class ConnectionRecorder : public Ntwk_Connection {
public:
    static std::shared_ptr<ConnectionRecorder> Make()
    {
        return std::make_shared<ConnectionRecorder>();
    }

    using Ntwk_Connection::SetMaxHeldBytes;
    using Ntwk_Connection::SetType;

    void ConnectionMade() override { Note('M'); }
    void ConnectionLost() override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Stored under the same lock as the L event, so whoever has seen the L reads the matching
        // thread details.
        mLostOnMain = ZovDispatch::IsMainThread();
        mLostThread = ZovThread::GetThreadNameString(ZovThread::GetCurrentThreadID());
        mEvents.push_back('L');
        mChanged.notify_all();
    }
    void TextMessageReceived(const char* bytes, uint64_t length) override
    {
        // The base class goes first, then mAnswer, then the record, so a test that sees the T:
        // entry knows the answer has already been made. mAnswer runs without the mutex and may
        // call the readers.
        Ntwk_Connection::TextMessageReceived(bytes, length);
        if (mAnswer)
            mAnswer(*this, bytes, length);
        Deliver("T:" + std::string(bytes, length));
    }
    // Called inside each delivery of a text message, on the I/O thread (set
    // before any arrive).
    std::function<void(ConnectionRecorder&, const char*, uint64_t)> mAnswer;
    void DeliverJsonRCPInt(const ZovJsonDocumentPtr& document) override
    {
        Deliver("J:" + (document->HasParseError() ? std::string("unreadable")
                                                  : ZovVar::ToJSONString(*document)));
    }
    void HTTPRequestReceived(const std::string& method, const std::string& target,
                             const std::string& body) override
    {
        Deliver("H:" + method + " " + target + " " + body);
    }

    std::string Events() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEvents;
    }
    int Count(char event) const
    {
        const std::string events = Events();
        return static_cast<int>(std::count(events.begin(), events.end(), event));
    }
    std::vector<std::string> Deliveries() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mDeliveries;
    }
    std::string Received() const
    {
        // Joins without separators: "T:ab" and "T:c" become "T:abT:c".
        std::string all;
        for (const std::string& d : Deliveries())
            all += d;
        return all;
    }
    bool LostOnMain() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLostOnMain;
    }
    std::string LostThread() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLostThread;
    }

    // Waits (without running the main loop) until the predicate holds.
    bool WaitUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(20)) const
    {
        // The mutex is released around done(), because predicates may call readers such as
        // Events(), which lock it themselves. The predicate is tried at least once, even with a
        // zero limit.
        std::unique_lock<std::mutex> lock(mMutex);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            lock.unlock();
            const bool ok = done();
            lock.lock();
            if (ok)
                return true;
            // A change made between done() and lock() notifies nobody, so each wait is cut to 5
            // ms. This also covers predicates on state that never signals mChanged.
            if (mChanged.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                                 std::chrono::milliseconds(5))) ==
                    std::cv_status::timeout &&
                std::chrono::steady_clock::now() >= deadline)
                return false;
        }
    }

private:
    void Note(char event)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mEvents.push_back(event);
        mChanged.notify_all();
    }
    void Deliver(std::string text)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mDeliveries.push_back(std::move(text));
        mChanged.notify_all();
    }

    // Guards the fields below, but not mAnswer.
    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::string mEvents;
    std::vector<std::string> mDeliveries;
    bool mLostOnMain = false;
    std::string mLostThread;
};

// Bytes of a tagged frame: tag, 32-bit little-endian length, body.
inline std::string Frame(const char* tag, const std::string& body)
{
    // Copies exactly four bytes, so tag must have that many. A body of 300 bytes (0x12C) gets the
    // length bytes 2C 01 00 00.
    std::string out(tag, 4);
    const auto n = static_cast<uint32_t>(body.size());
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((n >> shift) & 0xFF);
    return out + body;
}

inline std::string Nul(const std::string& text)
{
    // Built with a count, since appending the literal "\0" would add nothing.
    return text + std::string(1, '\0');
}

} // namespace conntest
