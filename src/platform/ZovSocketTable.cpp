/*
 * Hands out one shared socket table under a mutex; the Linux one is made on the first Get, and
 * again on the first Get after Install(null).
 */
#include "platform/ZovSocketTable.h"

#include "platform/ZovSocketTableLinux.h"

#include <mutex>

namespace {

std::mutex sMutex;
std::shared_ptr<ZovSocketTable> sInstalled;

} // namespace

std::shared_ptr<ZovSocketTable> ZovSocketTable::Get()
{
    std::lock_guard lock(sMutex);
    if (!sInstalled)
        sInstalled = std::make_shared<ZovSocketTableLinux>();
    return sInstalled;
}

void ZovSocketTable::Install(std::shared_ptr<ZovSocketTable> table)
{
    std::lock_guard lock(sMutex);
    sInstalled = std::move(table);
}
