// One ordered set of due expiries and one deadline timer per I/O context,
// kept as a service of that context so that it lives and goes with it.

#include "net/Ntwk_ActivitySweep.h"

#include "net/Ntwk_Socket.h"
#include "runtime/dispatch/ZovClock.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace asio = boost::asio;

namespace {

constexpr int64_t kNanosPerMs = 1000000;
constexpr int64_t kUnarmed = std::numeric_limits<int64_t>::max();

std::chrono::steady_clock::time_point AtNanos(int64_t nanos)
{
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::nanoseconds(nanos)));
}

class Sweep final : public asio::execution_context::service {
public:
    using key_type = Sweep;
    static asio::execution_context::id id;

    explicit Sweep(asio::io_context& io) : service(io), mIO(io), mTimer(io) {}

    void Start(Ntwk_ActivitySweep::Slot& slot, const std::shared_ptr<asio::io_context>& io,
               std::weak_ptr<Ntwk_Socket> socket, int64_t timeoutMs)
    {
        bool post = false;
        {
            std::lock_guard lock(mLock);
            EraseLocked(slot);
            mWeakIO = io;
            slot.mSerial = ++mLastSerial;
            slot.mDue = ZovClock::NowNanos() + timeoutMs * kNanosPerMs;
            mEntries.emplace(Key{slot.mDue, slot.mSerial},
                             Entry{std::move(socket), &slot, timeoutMs, true});
            post = ArmLocked(false);
        }
        if (post)
            asio::post(mIO, [this] { Rearm(); });
    }

    void Stop(Ntwk_ActivitySweep::Slot& slot)
    {
        std::lock_guard lock(mLock);
        EraseLocked(slot);
    }

private:
    // Due time (steady nanoseconds) and the serial of the check's start.
    using Key = std::pair<int64_t, uint64_t>;
    struct Entry {
        std::weak_ptr<Ntwk_Socket> mSocket;
        // The socket's slot: read only while the socket is held.
        Ntwk_ActivitySweep::Slot* mSlot;
        int64_t mTimeoutMs;
        bool mFirst;
    };

    void shutdown() override
    {
        std::lock_guard lock(mLock);
        mEntries.clear();
    }

    void EraseLocked(Ntwk_ActivitySweep::Slot& slot)
    {
        if (slot.mSerial == 0)
            return;
        mEntries.erase(Key{slot.mDue, slot.mSerial});
        slot.mSerial = 0;
    }

    // Makes the wait cover the earliest expiry. With a manual clock that is
    // an entry of the clock; otherwise the timer, which only the I/O thread
    // touches: true when a caller elsewhere must post Rearm there.
    bool ArmLocked(bool onIOThread)
    {
        if (mEntries.empty())
            return false;
        const int64_t first = mEntries.begin()->first.first;
        if (ZovManualClock* clock = ZovClock::GetManual()) {
            if (mManualDue.insert(first).second)
                ScheduleOnManualClock(*clock, first);
            return false;
        }
        // A wait for a later time is left to wake early and find nothing.
        if (first >= mArmedDue)
            return false;
        if (!onIOThread) {
            const bool post = !mRearmPosted;
            mRearmPosted = true;
            return post;
        }
        mArmedDue = first;
        mTimer.expires_at(AtNanos(first));
        mTimer.async_wait([this](const boost::system::error_code& error) {
            if (!error)
                Fired(false, 0);
        });
        return false;
    }

    void ScheduleOnManualClock(ZovManualClock& clock, int64_t due)
    {
        clock.Schedule(AtNanos(due), [weakIO = mWeakIO, due] {
            const auto io = weakIO.lock();
            if (!io)
                return;
            Sweep& sweep = asio::use_service<Sweep>(*io);
            ZovManualClock::HandOverAndWait(
                [&](std::function<void()> wrapped) { asio::post(*io, std::move(wrapped)); },
                [&sweep, due] { sweep.Fired(true, due); }, [&] { return io->stopped(); });
        });
    }

    void Rearm()
    {
        std::lock_guard lock(mLock);
        mRearmPosted = false;
        ArmLocked(true);
    }

    // I/O thread: the wait for due ended.
    void Fired(bool manual, int64_t due)
    {
        {
            std::lock_guard lock(mLock);
            if (manual)
                mManualDue.erase(due);
            else
                mArmedDue = kUnarmed;
        }
        Expire(ZovClock::NowNanos());
        std::lock_guard lock(mLock);
        ArmLocked(true);
    }

    // Each check due by now has its expiry; those that go on are due again
    // a time-out from now.
    void Expire(int64_t now)
    {
        std::vector<std::pair<Key, Entry>> due;
        {
            std::lock_guard lock(mLock);
            while (!mEntries.empty() && mEntries.begin()->first.first <= now) {
                auto node = mEntries.extract(mEntries.begin());
                due.emplace_back(node.key(), std::move(node.mapped()));
            }
        }
        if (due.empty())
            return;
        // Held outside the lock: the last reference to a socket may go here,
        // and its destructor stops its check.
        std::vector<std::shared_ptr<Ntwk_Socket>> held;
        held.reserve(due.size());
        for (const auto& [key, entry] : due)
            held.push_back(entry.mSocket.lock());
        std::lock_guard lock(mLock);
        for (size_t i = 0; i < due.size(); ++i) {
            auto& [key, entry] = due[i];
            // Gone, stopped or restarted since it was taken.
            if (!held[i] || entry.mSlot->mSerial != key.second)
                continue;
            if (!held[i]->ActivityExpiry(now, entry.mFirst, entry.mTimeoutMs)) {
                entry.mSlot->mSerial = 0;
                continue;
            }
            entry.mFirst = false;
            key.first = now + entry.mTimeoutMs * kNanosPerMs;
            entry.mSlot->mDue = key.first;
            mEntries.emplace(key, std::move(entry));
        }
    }

    asio::io_context& mIO;
    asio::steady_timer mTimer;
    std::mutex mLock;
    std::weak_ptr<asio::io_context> mWeakIO;
    std::map<Key, Entry> mEntries;
    uint64_t mLastSerial = 0;
    // What the timer waits for (kUnarmed: nothing), and whether a Rearm is
    // posted to the I/O thread.
    int64_t mArmedDue = kUnarmed;
    bool mRearmPosted = false;
    // The due times with an entry on the manual clock.
    std::set<int64_t> mManualDue;
};

asio::execution_context::id Sweep::id;

} // namespace

void Ntwk_ActivitySweep::Start(Slot& slot, std::shared_ptr<asio::io_context> io,
                               std::weak_ptr<Ntwk_Socket> socket, int64_t timeoutMs)
{
    if (slot.mIO != io)
        Stop(slot);
    if (!io)
        return;
    asio::use_service<Sweep>(*io).Start(slot, io, std::move(socket), timeoutMs);
    slot.mIO = std::move(io);
}

void Ntwk_ActivitySweep::Stop(Slot& slot)
{
    if (!slot.mIO)
        return;
    asio::use_service<Sweep>(*slot.mIO).Stop(slot);
    slot.mIO.reset();
}
