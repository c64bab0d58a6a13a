#pragma once
// Stand-in of the quit hook: whoever may end the application (an uninstall of
// the service itself, say) calls RequestQuit; the application registers the
// handler that turns it into a quit. Any thread.

#include <functional>

namespace Auth_HostQuit {
void SetQuitHandler(std::function<void()> handler);
void ClearQuitHandler();
// Runs the handler when one is set; false when none is.
bool RequestQuit();
} // namespace Auth_HostQuit
