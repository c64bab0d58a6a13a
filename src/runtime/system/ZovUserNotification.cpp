#include "runtime/system/ZovUserNotification.h"

#include "platform/ZovUserNotifier.h"

#include <memory>
#include <mutex>

namespace {

// The process's delegate of the notification centre: it holds the click
// function, replaced by every notification and read under a lock, since
// notifications are shown from any thread while clicks arrive on the main
// thread.
class NotificationDelegate {
public:
    void SetOnClickCallback(std::function<void()> fn)
    {
        std::lock_guard lock(mMutex);
        mOnClick = std::move(fn);
    }

    void DidActivateNotification()
    {
        std::function<void()> fn;
        {
            std::lock_guard lock(mMutex);
            fn = mOnClick;
        }
        if (fn)
            fn();
    }

private:
    std::mutex mMutex;
    std::function<void()> mOnClick;
};

NotificationDelegate& Delegate()
{
    static NotificationDelegate* delegate = new NotificationDelegate;
    return *delegate;
}

} // namespace

void ShowUserNotification(const std::string& title, const std::string& text,
                          std::function<void()> onClick)
{
    NotificationDelegate& delegate = Delegate();
    delegate.SetOnClickCallback(std::move(onClick));
    const std::shared_ptr<ZovUserNotifier> notifier = ZovUserNotifier::Get();
    notifier->SetActivationHandler([&delegate] { delegate.DidActivateNotification(); });
    notifier->Show(title, text);
}
