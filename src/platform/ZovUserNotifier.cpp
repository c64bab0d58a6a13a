/*
 * Keeps the process's one notifier behind a mutex; when none is held, Get asks the platform
 * defaults and falls back to the silent one.
 */
#include "platform/ZovUserNotifier.h"

#include "platform/ZovPlatformDefaults.h"

#include <mutex>

namespace {

std::mutex sMutex;
std::shared_ptr<ZovUserNotifier> sNotifier;

class SilentUserNotifier : public ZovUserNotifier {
public:
    void Show(const std::string&, const std::string&) override {}
    void SetActivationHandler(Activation) override {}
};

} // namespace

std::shared_ptr<ZovUserNotifier> ZovUserNotifier::Get()
{
    // Held while the notifier is made, so concurrent first callers share one; making it must not
    // call Get or Set.
    std::lock_guard lock(sMutex);
    if (!sNotifier) {
        sNotifier = ZovPlatformDefaults::MakeUserNotifier();
        if (!sNotifier)
            sNotifier = CreateSilent();
    }
    return sNotifier;
}

void ZovUserNotifier::Set(std::shared_ptr<ZovUserNotifier> notifier)
{
    std::lock_guard lock(sMutex);
    sNotifier = std::move(notifier);
}

std::shared_ptr<ZovUserNotifier> ZovUserNotifier::CreateSilent()
{
    return std::make_shared<SilentUserNotifier>();
}
