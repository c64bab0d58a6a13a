#pragma once
// The Linux implementation behind each platform interface. An interface's
// Get/Create/Shared falls back to these when no test installed another; this
// is the one place that knows the implementations, so no interface includes
// its own backing.

#include "platform/ZovReachabilityTarget.h"

#include <memory>
#include <string>

class ZovActivityInhibitor;
class ZovAudioHAL;
class ZovServicePublisher;
class ZovSleepWakeSource;
class ZovTerminal;
class ZovUserNotifier;
class ZovVolumeSource;
class ZovWorkspace;

namespace ZovPlatformDefaults {

std::shared_ptr<ZovActivityInhibitor> MakeActivityInhibitor();
std::shared_ptr<ZovAudioHAL> MakeAudioHAL();
std::shared_ptr<ZovReachabilityTarget>
MakeReachabilityTarget(const std::string& host, ZovReachabilityTarget::Resolver resolver);
std::unique_ptr<ZovServicePublisher> MakeServicePublisher();
// Null when the system bus cannot be opened.
std::unique_ptr<ZovSleepWakeSource> MakeSleepWakeSource();
// Null when the user's session bus cannot be opened.
std::shared_ptr<ZovUserNotifier> MakeUserNotifier();
std::shared_ptr<ZovTerminal> MakeTerminal();
std::shared_ptr<ZovVolumeSource> MakeVolumeSource();
std::shared_ptr<ZovWorkspace> MakeWorkspace();

} // namespace ZovPlatformDefaults
