#pragma once
// Shows notifications in the desktop's notification centre, with the default
// sound, and tells its activation handler (on the main run loop) when the
// user clicked one of the notifications it showed.
//
// Get gives the process's notifier: what a test set, else the desktop's
// org.freedesktop.Notifications service on the session bus when there is
// one, else a silent stand-in that shows nothing.

#include <functional>
#include <memory>
#include <string>

class ZovUserNotifier {
public:
    using Activation = std::function<void()>;

    virtual ~ZovUserNotifier() = default;
    virtual void Show(const std::string& title, const std::string& text) = 0;
    // Replaces the handler of clicks; null removes it.
    virtual void SetActivationHandler(Activation handler) = 0;

    // The process's notifier, made on first use. Any thread.
    static std::shared_ptr<ZovUserNotifier> Get();
    // Replaces it; null makes Get choose again.
    static void Set(std::shared_ptr<ZovUserNotifier> notifier);
    static std::shared_ptr<ZovUserNotifier> CreateSilent();
};
