/*
 * Imitates the desktop's application control with a list of running applications and a log of
 * requests, both under one mutex. Queries search the list; requests first go through Record and
 * then return their answer, so refused requests show up in Calls too. Of the requests, only
 * Terminate changes the list.
 */
#include "platform/testing/ZovWorkspaceFake.h"

#include <algorithm>

void ZovWorkspaceFake::AddApp(const ZovRunningApp& app)
{
    std::lock_guard lock(mMutex);
    mApps.push_back(app);
}

void ZovWorkspaceFake::RemoveApp(int32_t pid)
{
    std::lock_guard lock(mMutex);
    std::erase_if(mApps, [pid](const ZovRunningApp& a) { return a.pid == pid; });
}

std::vector<ZovWorkspaceFake::Call> ZovWorkspaceFake::Calls() const
{
    std::lock_guard lock(mMutex);
    return mCalls;
}

// Takes the mutex itself, so no caller may hold it already.
void ZovWorkspaceFake::Record(Call call)
{
    std::lock_guard lock(mMutex);
    mCalls.push_back(std::move(call));
}

std::vector<ZovRunningApp> ZovWorkspaceFake::RunningApplications(const std::string& bundleId)
{
    std::lock_guard lock(mMutex);
    std::vector<ZovRunningApp> found;
    for (const ZovRunningApp& a : mApps)
        if (a.bundleId == bundleId)
            found.push_back(a);
    return found;
}

std::optional<ZovRunningApp> ZovWorkspaceFake::RunningApplication(int32_t pid)
{
    std::lock_guard lock(mMutex);
    for (const ZovRunningApp& a : mApps)
        if (a.pid == pid)
            return a;
    return std::nullopt;
}

bool ZovWorkspaceFake::Terminate(int32_t pid, bool force)
{
    Record({force ? "force" : "terminate", pid, {}});
    // With mQuitEndsApp false, Terminate(7, false) leaves application 7 in the list, while
    // Terminate(7, true) still removes it.
    if (force || mQuitEndsApp)
        RemoveApp(pid);
    return true;
}

bool ZovWorkspaceFake::Activate(int32_t pid)
{
    Record({"activate", pid, {}});
    return mActivateAnswer;
}

bool ZovWorkspaceFake::LaunchApplication(const std::string& bundlePath,
                                         const std::vector<std::string>& args, int64_t& pid,
                                         std::string& error)
{
    std::vector<std::string> all{bundlePath};
    all.insert(all.end(), args.begin(), args.end());
    Record({"launch", 0, all});
    if (!mLaunchAnswer) {
        error = mError;
        return false;
    }
    // The same pid for each launch. The application is not added to the list, so a test that looks
    // it up must call AddApp.
    pid = 4242;
    return true;
}

bool ZovWorkspaceFake::OpenURLWithApplication(const std::string& url, const std::string& bundlePath,
                                              std::string& error)
{
    Record({"openURLWith", 0, {url, bundlePath}});
    // Handed over whatever the answer, unlike in LaunchApplication, which sets error only on
    // failure.
    error = mError;
    return mOpenAnswer;
}

bool ZovWorkspaceFake::OpenURL(const std::string& url)
{
    Record({"openURL", 0, {url}});
    return mOpenAnswer;
}

bool ZovWorkspaceFake::OpenFile(const std::string& path)
{
    Record({"openFile", 0, {path}});
    return mOpenAnswer;
}

bool ZovWorkspaceFake::SelectFile(const std::string& path)
{
    Record({"select", 0, {path}});
    return mOpenAnswer;
}
