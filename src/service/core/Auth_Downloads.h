#pragma once
// The download manager's door: what the core and the rooms below ask of the
// queue of plug-in downloads. The downloads room implements it and opens it
// when the service is made. Main context only.

#include <functional>

class Auth_Downloads {
public:
    // The NKS-support switch handed to the recording application's
    // component installs; off until the "nks_support" command sets it.
    [[nodiscard]] virtual bool GetNksSupport() const = 0;
    virtual void SetNksSupport(bool enabled) = 0;
    // Cancels the plug-in download at the head of the queue; the completion
    // runs once, on the main context, when it has stopped (at once when
    // nothing is downloading).
    virtual void CancelCurDownload(std::function<void()> completion) = 0;

protected:
    ~Auth_Downloads() = default;
};
