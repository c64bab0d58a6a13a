/*
 * Records notifications in order and simulates clicks by running the activation handler on the
 * main run loop.
 */
#include "platform/testing/ZovUserNotifierFake.h"

#include "platform/ZovRunLoop.h"

void ZovUserNotifierFake::Show(const std::string& title, const std::string& text)
{
    std::lock_guard lock(mMutex);
    mShown.push_back({title, text});
}

void ZovUserNotifierFake::SetActivationHandler(Activation handler)
{
    std::lock_guard lock(mMutex);
    mHandler = std::move(handler);
}

std::vector<ZovUserNotifierFake::Shown> ZovUserNotifierFake::ShownNotifications() const
{
    std::lock_guard lock(mMutex);
    return mShown;
}

void ZovUserNotifierFake::Click(size_t index)
{
    Activation handler;
    {
        std::lock_guard lock(mMutex);
        if (index >= mShown.size())
            return;
        // The handler is copied at the click, so replacing it later does not change a queued
        // click; it is not told the index.
        handler = mHandler;
    }
    ZovRunLoop::GetMain().PerformBlock([handler] {
        if (handler)
            handler();
    });
}
