/*
 * Checks the two-way link between broadcasters and listeners: who is told, in what order the hooks
 * run, and what happens when either side is destroyed or changes the list in the middle of a
 * notification. Source and BroadcasterRecorder can write into one shared log, so a test sees the
 * order of hooks across both sides. Values passed to Change end up in the recorder's mValues.
 */
#include "foundation/ZovBroadcaster.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class ChangeListener : public ZovListener<ChangeListener> {
public:
    virtual void OnChange(int value) = 0;
};

class BroadcasterRecorder : public ChangeListener {
public:
    // Without a log the hooks leave no trace and only the values are recorded.
    explicit BroadcasterRecorder(std::vector<std::string>* log = nullptr) : mLog(log) {}
    void OnChange(int value) override { mValues.push_back(value); }
    void OnBroadcasterAttached(ZovBroadcasterBase*) override { Note("attached"); }
    void OnBroadcasterDetached(ZovBroadcasterBase*) override { Note("detached"); }
    void Note(const std::string& what)
    {
        if (mLog)
            mLog->push_back(what);
    }
    std::vector<int> mValues;
    std::vector<std::string>* mLog;
};

class Source : public ZovBroadcaster<ChangeListener> {
public:
    explicit Source(std::vector<std::string>* log = nullptr) : mLog(log) {}
    void Change(int value)
    {
        // The value is captured by copy and handed to each listener that is still registered when
        // its turn comes.
        ForEachListener([value](ChangeListener* l) { l->OnChange(value); });
    }
    void OnListenerAdded(ZovListener<ChangeListener>*) override { Note("added"); }
    void OnListenerRemoved(ZovListener<ChangeListener>*) override { Note("removed"); }
    void Note(const std::string& what)
    {
        if (mLog)
            mLog->push_back(what);
    }
    std::vector<std::string>* mLog;
};

using Log = std::vector<std::string>;

} // namespace

TEST(Broadcaster, AddingTwiceAttachesOnceAndTellsTheHookTwice)
{
    Log log;
    Source source(&log);
    BroadcasterRecorder listener(&log);
    source.AddListener(&listener);
    source.AddListener(&listener);
    EXPECT_EQ(source.GetListenerCount(), 1u);
    EXPECT_EQ(listener.GetBroadcasters().size(), 1u);
    // The listener hears of the link before the broadcaster's own hook runs. The second add
    // changes no list, yet OnListenerAdded runs again, so that hook can't be used to count
    // listeners.
    EXPECT_EQ(log, (Log{"attached", "added", "added"}));
    source.Change(7);
    EXPECT_EQ(listener.mValues, std::vector<int>{7});
    EXPECT_EQ(source.GetBroadcasterValue(), 0);
}

TEST(Broadcaster, RemovingAnUnknownListenerStillRunsBothHooks)
{
    Log log;
    Source source(&log);
    BroadcasterRecorder stranger(&log);
    source.RemoveListener(&stranger);
    // On removal the order is the other way round: the broadcaster's hook comes first, then the
    // listener's.
    EXPECT_EQ(log, (Log{"removed", "detached"}));
    EXPECT_EQ(source.GetListenerCount(), 0u);
    // Removing null runs no hook, while adding null still runs OnListenerAdded although nothing is
    // stored.
    source.RemoveListener(static_cast<ChangeListener*>(nullptr));
    source.AddListener(nullptr);
    EXPECT_EQ(log, (Log{"removed", "detached", "added"}));
    EXPECT_EQ(source.GetListenerCount(), 0u);
}

TEST(Broadcaster, DestroyingTheBroadcasterDetachesEveryListener)
{
    BroadcasterRecorder a, b;
    {
        // The inner scope destroys the source while both listeners live on. A link left in them
        // would point to a dead broadcaster.
        Source source;
        source.AddListener(&a);
        source.AddListener(&b);
        EXPECT_EQ(a.GetBroadcasters().size(), 1u);
    }
    EXPECT_TRUE(a.GetBroadcasters().empty());
    EXPECT_TRUE(b.GetBroadcasters().empty());
}

TEST(Broadcaster, DestroyingAListenerRemovesItFromEveryBroadcaster)
{
    Log log;
    Source first(&log), second;
    auto listener = std::make_unique<BroadcasterRecorder>();
    first.AddListener(listener.get());
    second.AddListener(listener.get());
    // Drops the notes from the two adds, so that the log shows only what the destruction causes.
    log.clear();
    listener.reset();
    EXPECT_EQ(first.GetListenerCount(), 0u);
    EXPECT_EQ(second.GetListenerCount(), 0u);
    // Only the first source has a log, hence one entry. No "detached" appears: the unlinking
    // happens in a base destructor, where the recorder's override can no longer be reached.
    EXPECT_EQ(log, Log{"removed"});
    first.Change(1); // must not touch the destroyed listener
}

TEST(Broadcaster, ListenerRemovedDuringANotificationIsSkipped)
{
    // Two listeners in one array: the first in address order is told first
    // and removes the other, which must then not be told.
    struct Remover : ChangeListener {
        Source* mSource = nullptr;
        Remover* mOther = nullptr;
        int mCalls = 0;
        void OnChange(int) override
        {
            ++mCalls;
            mSource->RemoveListener(mOther);
        }
    };
    Source source;
    // Array elements have rising addresses, so pair[0] is told first whatever the order of adding.
    Remover pair[2];
    pair[0].mSource = pair[1].mSource = &source;
    pair[0].mOther = &pair[1];
    pair[1].mOther = &pair[0];
    // Added in reverse on purpose: if insertion order decided, pair[1] would be told first and the
    // counts below would be swapped.
    source.AddListener(&pair[1]);
    source.AddListener(&pair[0]);
    source.Change(3);
    EXPECT_EQ(pair[0].mCalls, 1);
    EXPECT_EQ(pair[1].mCalls, 0);
    EXPECT_FALSE(source.HasListener(&pair[1]));
    EXPECT_TRUE(source.HasListener(&pair[0]));
}
