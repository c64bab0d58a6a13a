/*
 * Begin appends a record and hands out an activity that knows its index; ending the activity marks
 * that record, under the fake's own mutex.
 */
#include "platform/testing/ZovActivityInhibitorFake.h"

class ZovActivityInhibitorFake::FakeActivity : public ZovActivityInhibitor::Activity {
public:
    FakeActivity(ZovActivityInhibitorFake& owner, size_t index) : mOwner(owner), mIndex(index) {}
    void End() override
    {
        std::lock_guard lock(mOwner.mMutex);
        mOwner.mRecords[mIndex].ended = true;
    }

private:
    // A plain reference: the fake must outlive an activity on which End is called.
    ZovActivityInhibitorFake& mOwner;
    size_t mIndex;
};

std::shared_ptr<ZovActivityInhibitor::Activity>
ZovActivityInhibitorFake::Begin(const std::string& reason)
{
    std::lock_guard lock(mMutex);
    mRecords.push_back({reason, false});
    // Records are never removed, so the index stays valid as the vector grows.
    return std::make_shared<FakeActivity>(*this, mRecords.size() - 1);
}

std::vector<ZovActivityInhibitorFake::Record> ZovActivityInhibitorFake::Records() const
{
    std::lock_guard lock(mMutex);
    return mRecords;
}
