#pragma once
// Notifications through the desktop notification service
// (org.freedesktop.Notifications): Notify with a "default" action and the
// "sound-name" hint "message-new-instant"; a click is the service's
// ActionInvoked signal for one of the ids this notifier was given. Signals
// count only from the owner of the service's name.

#include "platform/ZovUserNotifier.h"

class ZovDBusConnection;

class ZovUserNotifierFreedesktop : public ZovUserNotifier {
public:
    static constexpr const char* kAppName = "Zov Cloud Helper";

    static std::shared_ptr<ZovUserNotifierFreedesktop>
    Create(std::shared_ptr<ZovDBusConnection> bus);
    ~ZovUserNotifierFreedesktop() override;

    void Show(const std::string& title, const std::string& text) override;
    void SetActivationHandler(Activation handler) override;

    struct State;

private:
    explicit ZovUserNotifierFreedesktop(std::shared_ptr<ZovDBusConnection> bus);
    std::shared_ptr<ZovDBusConnection> mBus;
    std::shared_ptr<State> mState;
};
