/*
 * Looks the desktop application up anew for each question or quit request and considers just the
 * first listed instance, even when that one has ended.
 */
#include "zov_vadazid_linux.h"

#include "zov_addon_codes.h"

#include <optional>

namespace ZovVadazid {

namespace {

std::optional<ZovRunningApp> FirstInstance(ZovWorkspace& workspace)
{
    const std::vector<ZovRunningApp> apps = workspace.RunningApplications(kBundleIdentifier);
    if (apps.empty() || apps.front().terminated)
        return std::nullopt;
    return apps.front();
}

} // namespace

bool IsRunning(ZovWorkspace& workspace)
{
    return FirstInstance(workspace).has_value();
}

int Terminate(ZovWorkspace& workspace)
{
    const std::optional<ZovRunningApp> app = FirstInstance(workspace);
    if (!app)
        return ZovAddon::eNotRunning;
    // The forced request is sent only if the plain one was refused, because || stops at the first
    // acceptance.
    if (workspace.Terminate(app->pid, false) || workspace.Terminate(app->pid, true))
        return ZovAddon::eSuccess;
    return ZovAddon::eTerminateFailed;
}

} // namespace ZovVadazid
