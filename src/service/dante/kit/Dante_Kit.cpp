#include "service/dante/kit/Dante_Kit.h"

#include "service/dante/kit/Dante_KitAbsent.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace {

struct Installed {
    std::mutex mutex;
    std::shared_ptr<Dante_Kit> kit;
};

Installed& TheInstalled()
{
    static Installed* installed = new Installed; // outlives every static user
    return *installed;
}

Dante_Kit& Absent()
{
    static Dante_KitAbsent* absent = new Dante_KitAbsent;
    return *absent;
}

} // namespace

Dante_Kit& Dante_Kit::Get()
{
    Installed& installed = TheInstalled();
    std::lock_guard lock(installed.mutex);
    return installed.kit ? *installed.kit : Absent();
}

void Dante_Kit::Install(std::shared_ptr<Dante_Kit> kit)
{
    std::shared_ptr<Dante_Kit> old;
    {
        Installed& installed = TheInstalled();
        std::lock_guard lock(installed.mutex);
        old = std::exchange(installed.kit, std::move(kit));
    }
}

char* Dante_Kit::Id64ToHex(const dante_id64_t* id, char* buffer)
{
    if (!buffer)
        return buffer;
    buffer[0] = '\0';
    if (!id)
        return buffer;
    for (int i = 0; i < 8; ++i)
        std::snprintf(buffer + 2 * i, 3, "%02x", id->data[i]);
    return buffer;
}
