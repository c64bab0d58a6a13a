/*
 * Ties the platform interfaces to their Linux classes, so that callers handle interface types
 * alone. The functions keep no state between calls. The sleep/wake source and the user notifier
 * need a D-Bus connection first and give null without one, while the others go straight to their
 * implementation.
 */
#include "platform/ZovPlatformDefaults.h"

#include "platform/ZovActivityInhibitorLogind.h"
#include "platform/ZovAudioHALAlsa.h"
#include "platform/ZovDBusConnection.h"
#include "platform/ZovReachabilityTargetLinux.h"
#include "platform/ZovServicePublisherAvahi.h"
#include "platform/ZovSleepWakeSourceLogind.h"
#include "platform/ZovTerminalPosix.h"
#include "platform/ZovUserNotifierFreedesktop.h"
#include "platform/ZovVolumeSourceLinux.h"
#include "platform/ZovWorkspaceLinux.h"

namespace ZovPlatformDefaults {

std::shared_ptr<ZovActivityInhibitor> MakeActivityInhibitor()
{
    return std::make_shared<ZovActivityInhibitorLogind>();
}

std::shared_ptr<ZovAudioHAL> MakeAudioHAL()
{
    return std::make_shared<ZovAudioHALAlsa>();
}

std::shared_ptr<ZovReachabilityTarget>
MakeReachabilityTarget(const std::string& host, ZovReachabilityTarget::Resolver resolver)
{
    // The resolver is moved on, so whatever it captured is not copied again.
    return ZovReachabilityTargetLinux::Create(host, std::move(resolver));
}

std::unique_ptr<ZovServicePublisher> MakeServicePublisher()
{
    return std::make_unique<ZovServicePublisherAvahi>();
}

std::unique_ptr<ZovSleepWakeSource> MakeSleepWakeSource()
{
    // The opened connection is moved into the source, and this function keeps no hold on it.
    if (auto bus = ZovDBusConnection::OpenSystem())
        return std::make_unique<ZovSleepWakeSourceLogind>(std::move(bus));
    return nullptr;
}

std::shared_ptr<ZovUserNotifier> MakeUserNotifier()
{
    // This uses the user's bus, unlike the sleep/wake source, so one can be missing while the
    // other works.
    if (auto bus = ZovDBusConnection::OpenUser())
        return ZovUserNotifierFreedesktop::Create(std::move(bus));
    return nullptr;
}

std::shared_ptr<ZovTerminal> MakeTerminal()
{
    return std::make_shared<ZovTerminalPosix>();
}

std::shared_ptr<ZovVolumeSource> MakeVolumeSource()
{
    return std::make_shared<ZovVolumeSourceLinux>();
}

std::shared_ptr<ZovWorkspace> MakeWorkspace()
{
    return std::make_shared<ZovWorkspaceLinux>();
}

} // namespace ZovPlatformDefaults
