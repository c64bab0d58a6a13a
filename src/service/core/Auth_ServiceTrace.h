#pragma once
// A hook that hears the service core's start-up and shutdown steps by name,
// as the singletons and stand-ins the service acquires start and stop. None
// is installed in a running service; a test installs one to check the order.
// Main context only.

#include <functional>
#include <string>

namespace Auth_ServiceTrace {
using Hook = std::function<void(const std::string& step)>;
// Replaces the hook; an empty one removes it.
void SetHook(Hook hook);
// Tells the hook, if any, that the step ran.
void Step(const char* step);
} // namespace Auth_ServiceTrace
