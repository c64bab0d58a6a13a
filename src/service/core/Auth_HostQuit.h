#pragma once
// The host application's quit hook: the application installs the handler
// that quits it at its start; the service asks for a quit through Request.
// Any thread.

#include <cstdint>
#include <functional>

namespace Auth_HostQuit {
void SetHandler(std::function<void()> handler);
// The handler installed, or an empty one.
std::function<void()> GetHandler();
// True while a non-empty handler is installed.
[[nodiscard]] bool HasHandler();
// With a handler: logs the reason (a null one as empty) and posts a copy of
// the handler to the main context to run after delayMs, even for 0; true.
// Without one: a warning, false. A later SetHandler does not change a quit
// already scheduled.
[[nodiscard]] bool Request(const char* reason, int64_t delayMs);
} // namespace Auth_HostQuit
