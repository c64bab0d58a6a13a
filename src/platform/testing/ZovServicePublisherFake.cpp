/*
 * Keeps the announcements of publishers in a shared record list instead of sending them to a
 * daemon. Install ties the factory and the returned pointer to one state, so the test can still
 * read the records after the publishers are gone or Uninstall has run.
 */
#include "platform/testing/ZovServicePublisherFake.h"

ZovServicePublisherFake::ZovServicePublisherFake(std::shared_ptr<State> state)
    : mState(std::move(state))
{
}

ZovServicePublisherFake::~ZovServicePublisherFake()
{
    std::lock_guard lock(mState->mMutex);
    // Marked, not erased: other publishers hold indexes into the same list. An index of -1 means
    // nothing was published.
    if (mIndex >= 0)
        mState->mRecords[static_cast<size_t>(mIndex)].mWithdrawn = true;
}

ZovServicePublisher::EResult ZovServicePublisherFake::Publish(const std::string& serviceType,
                                                              const std::string& serviceName,
                                                              int port)
{
    std::lock_guard lock(mState->mMutex);
    if (!mState->mDaemonRunning)
        return eResult_NoDaemon;
    mIndex = static_cast<int>(mState->mRecords.size());
    mState->mRecords.push_back({serviceType, serviceName, port, false});
    return eResult_Published;
}

std::string ZovServicePublisherFake::GetComputerName() const
{
    std::lock_guard lock(mState->mMutex);
    return mState->mComputerName;
}

std::shared_ptr<ZovServicePublisherFake::State> ZovServicePublisherFake::Install()
{
    auto state = std::make_shared<State>();
    SetFactory([state] { return std::make_unique<ZovServicePublisherFake>(state); });
    return state;
}

void ZovServicePublisherFake::Uninstall()
{
    SetFactory(nullptr);
}
