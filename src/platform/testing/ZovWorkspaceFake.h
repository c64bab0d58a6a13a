#pragma once
// A workspace for tests: the running applications are the ones the test
// adds; every request is recorded and answered as the test chose.

#include "platform/ZovWorkspace.h"

#include <mutex>

class ZovWorkspaceFake : public ZovWorkspace {
public:
    struct Call {
        std::string what; // "terminate", "force", "activate", "launch", "openURLWith",
                          // "openURL", "openFile", "select"
        int64_t pid = 0;
        std::vector<std::string> args;
    };

    void AddApp(const ZovRunningApp& app);
    void RemoveApp(int32_t pid);
    std::vector<Call> Calls() const;

    // Answers of the requests (all succeed by default).
    bool mActivateAnswer = true;
    bool mLaunchAnswer = true;
    bool mOpenAnswer = true;
    std::string mError;
    // A quit request ends the application (as a polite application does).
    bool mQuitEndsApp = true;

    std::vector<ZovRunningApp> RunningApplications(const std::string& bundleId) override;
    std::optional<ZovRunningApp> RunningApplication(int32_t pid) override;
    [[nodiscard]] bool Terminate(int32_t pid, bool force) override;
    [[nodiscard]] bool Activate(int32_t pid) override;
    [[nodiscard]] bool LaunchApplication(const std::string& bundlePath, const std::vector<std::string>& args,
                           int64_t& pid, std::string& error) override;
    [[nodiscard]] bool OpenURLWithApplication(const std::string& url, const std::string& bundlePath,
                                std::string& error) override;
    [[nodiscard]] bool OpenURL(const std::string& url) override;
    [[nodiscard]] bool OpenFile(const std::string& path) override;
    [[nodiscard]] bool SelectFile(const std::string& path) override;

private:
    void Record(Call call);

    mutable std::mutex mMutex;
    std::vector<ZovRunningApp> mApps;
    std::vector<Call> mCalls;
};
