#include "webapi/Auth_CloudLink.h"

#include <mutex>

namespace {

std::mutex& SlotMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<Auth_CloudLink>& Slot()
{
    static std::shared_ptr<Auth_CloudLink> link;
    return link;
}

} // namespace

std::shared_ptr<Auth_CloudLink> Auth_CloudLink::GetCurrent()
{
    std::lock_guard lock(SlotMutex());
    return Slot();
}

void Auth_CloudLink::SetCurrent(std::shared_ptr<Auth_CloudLink> link)
{
    std::lock_guard lock(SlotMutex());
    Slot() = std::move(link);
}
