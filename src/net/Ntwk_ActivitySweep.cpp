// One heap of due expiries and one deadline timer per I/O context,
// kept as a service of that context so that it lives and goes with it.

#include "net/Ntwk_ActivitySweep.h"

#include "net/Ntwk_Socket.h"
#include "runtime/dispatch/ZovClock.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <limits>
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
    using Slot = Ntwk_ActivitySweep::Slot;
    static asio::execution_context::id id;

    explicit Sweep(asio::io_context& io) : service(io), mIO(io), mTimer(io) {}

    void Start(Slot& slot, const std::shared_ptr<asio::io_context>& io,
               std::weak_ptr<Ntwk_Socket> socket, int64_t timeoutMs)
    {
        bool post = false;
        {
            std::lock_guard lock(mLock);
            RemoveLocked(slot);
            mWeakIO = io;
            slot.mTimeoutMs = timeoutMs;
            slot.mFirst = true;
            slot.mIndex = static_cast<uint32_t>(mHeap.size());
            mHeap.push_back(
                Entry{ZovClock::NowNanos() + timeoutMs * kNanosPerMs, &slot, std::move(socket)});
            SiftUp(slot.mIndex);
            post = ArmLocked(false);
        }
        if (post)
            asio::post(mIO, [this] { Rearm(); });
    }

    void Stop(Slot& slot)
    {
        std::lock_guard lock(mLock);
        RemoveLocked(slot);
    }

private:
    // One check: its next expiry (steady nanoseconds), the socket's slot
    // (valid while the entry is in the heap: the socket's destructor takes
    // it out) and the socket.
    struct Entry {
        int64_t mDue;
        Slot* mSlot;
        std::weak_ptr<Ntwk_Socket> mSocket;
    };

    void shutdown() override
    {
        std::lock_guard lock(mLock);
        for (Entry& entry : mHeap)
            entry.mSlot->mIndex = Slot::kNone;
        mHeap.clear();
    }

    // The heap, earliest expiry first; each move keeps the slot's index.
    void Place(uint32_t index, Entry&& entry)
    {
        entry.mSlot->mIndex = index;
        mHeap[index] = std::move(entry);
    }
    void SiftUp(uint32_t index)
    {
        Entry entry = std::move(mHeap[index]);
        while (index > 0) {
            const uint32_t parent = (index - 1) / 2;
            if (mHeap[parent].mDue <= entry.mDue)
                break;
            Place(index, std::move(mHeap[parent]));
            index = parent;
        }
        Place(index, std::move(entry));
    }
    void SiftDown(uint32_t index)
    {
        Entry entry = std::move(mHeap[index]);
        const auto size = static_cast<uint32_t>(mHeap.size());
        for (;;) {
            uint32_t child = 2 * index + 1;
            if (child >= size)
                break;
            if (child + 1 < size && mHeap[child + 1].mDue < mHeap[child].mDue)
                ++child;
            if (entry.mDue <= mHeap[child].mDue)
                break;
            Place(index, std::move(mHeap[child]));
            index = child;
        }
        Place(index, std::move(entry));
    }
    void RemoveLocked(Slot& slot)
    {
        const uint32_t index = slot.mIndex;
        if (index == Slot::kNone)
            return;
        slot.mIndex = Slot::kNone;
        const auto last = static_cast<uint32_t>(mHeap.size() - 1);
        if (index != last) {
            Place(index, std::move(mHeap[last]));
            mHeap.pop_back();
            SiftDown(index);
            SiftUp(index);
        } else {
            mHeap.pop_back();
        }
        // The room of a burst of connections goes back once they have gone.
        if (mHeap.empty())
            std::vector<Entry>().swap(mHeap);
    }

    // Makes the wait cover the earliest expiry. With a manual clock that is
    // an entry of the clock; otherwise the timer, which only the I/O thread
    // touches: true when a caller elsewhere must post Rearm there.
    bool ArmLocked(bool onIOThread)
    {
        if (mHeap.empty())
            return false;
        const int64_t first = mHeap.front().mDue;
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

    // I/O thread: the wait for due ended. Each check due by now has its
    // expiry; those that go on are due again a time-out from now.
    void Fired(bool manual, int64_t due)
    {
        const int64_t now = ZovClock::NowNanos();
        // Let go once the lock is: the last reference to a socket may go
        // here, and its destructor stops its check.
        std::vector<std::shared_ptr<Ntwk_Socket>> held;
        std::lock_guard lock(mLock);
        if (manual)
            mManualDue.erase(due);
        else
            mArmedDue = kUnarmed;
        while (!mHeap.empty() && mHeap.front().mDue <= now) {
            Slot& slot = *mHeap.front().mSlot;
            std::shared_ptr<Ntwk_Socket> socket = mHeap.front().mSocket.lock();
            if (!socket || !socket->ActivityExpiry(now, slot.mFirst, slot.mTimeoutMs)) {
                RemoveLocked(slot);
            } else {
                slot.mFirst = false;
                mHeap.front().mDue = now + slot.mTimeoutMs * kNanosPerMs;
                SiftDown(0);
            }
            if (socket)
                held.push_back(std::move(socket));
        }
        ArmLocked(true);
    }

    asio::io_context& mIO;
    asio::steady_timer mTimer;
    std::mutex mLock;
    std::weak_ptr<asio::io_context> mWeakIO;
    std::vector<Entry> mHeap;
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
