#pragma once
// The running applications: the applications that registered by bundle path
// with their pid, published as "running_version" on the served applications
// (through the served tree's door), and the check every
// `Auth_Service::kRunningAppsInterval` that drops the ones whose process
// ended. An application the served folders do not know asks for the
// installed-software pass. Main context only.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

class Auth_Service;

class Auth_RunningApps {
public:
    explicit Auth_RunningApps(Auth_Service& service);

    void Register(const std::string& path, int32_t pid, bool running);
    // Drops the applications whose process ended.
    void Check();
    std::map<std::string, int32_t> Get() const;

    // The periodic check on the context's dispatch; it does nothing once the
    // service has gone.
    void StartTimer();
    void StopTimer();
    bool IsTimerRunning() const { return mTimer != 0; }

private:
    Auth_Service& mService;
    // Registered applications by bundle path, in path order.
    std::map<std::filesystem::path, int32_t> mApps;
    uint32_t mTimer = 0;
};
