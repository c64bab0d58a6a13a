/*
 * Holds the process's one volume source behind a mutex; Get makes the platform default whenever
 * none is held, so Set(nullptr) takes effect at the next Get.
 */
#include "platform/ZovVolumeSource.h"

#include "platform/ZovPlatformDefaults.h"

#include <mutex>

namespace {

std::mutex sMutex;
std::shared_ptr<ZovVolumeSource> sSource;

} // namespace

std::shared_ptr<ZovVolumeSource> ZovVolumeSource::Get()
{
    std::lock_guard lock(sMutex);
    if (!sSource)
        sSource = ZovPlatformDefaults::MakeVolumeSource();
    return sSource;
}

void ZovVolumeSource::Set(std::shared_ptr<ZovVolumeSource> source)
{
    std::lock_guard lock(sMutex);
    sSource = std::move(source);
}
