#pragma once
// A notifier that records what it was asked to show; Click posts a click on
// one of them to the main run loop, as the notification centre does.

#include "platform/ZovUserNotifier.h"

#include <mutex>
#include <vector>

class ZovUserNotifierFake : public ZovUserNotifier {
public:
    struct Shown {
        std::string mTitle;
        std::string mText;
    };

    void Show(const std::string& title, const std::string& text) override;
    void SetActivationHandler(Activation handler) override;

    std::vector<Shown> ShownNotifications() const;
    // A click on the notification with this index (any shown one).
    void Click(size_t index);

private:
    mutable std::mutex mMutex;
    std::vector<Shown> mShown;
    Activation mHandler;
};
