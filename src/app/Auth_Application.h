#pragma once
// The service's daemon: creates the process-wide services in a fixed order at
// start-up and deletes them in a fixed order at shutdown. The application
// framework runs the main loop; the application object calls Initialize from
// its initialise and Shutdown from its shutdown.
//
// Start-up: dispatcher, root (with its built-in children), cloud account
// service attached to the root, the mode flags, the service core, outside
// command-line mode the server (started at once), the service attached to the
// root (which builds the tree), Dante last. Shutdown: service core, cloud
// account service, server, root, Dante, dispatcher.

#include "runtime/system/ZovDaemon.h"

#include <memory>
#include <string>

class AuthApp_ServiceRoot;

class Auth_Application : public ZovDaemon {
public:
    static constexpr int kDefaultPort = 4793;

    explicit Auth_Application(int singleInstance);
    ~Auth_Application() override;

    [[nodiscard]] bool Initialize(int argc, char** argv) override;
    void Shutdown() override;
    std::string GetDaemonName() override { return "zorir"; }
    [[nodiscard]] bool GetSingleInstancePort(uint16_t& port) override;
    // The default log severities (the table the service ships with).
    virtual void SetDefaultLogSeverities();

    void SetCliMode(bool cliMode) { mCliMode = cliMode; }
    void SetPort(int port) { mPort = port; }
    [[nodiscard]] bool IsCliMode() const { return mCliMode; }
    int GetPort() const { return mPort; }

protected:
    bool mDefaultsApplied = false;
    bool mCliMode = false;
    int mPort = 0;

private:
    bool mCreatedLog = false;
    bool mStarted = false;
    // The service and its rooms, from the start-up to the shutdown.
    std::unique_ptr<AuthApp_ServiceRoot> mServiceRoot;
};

class Auth_LauncherDaemon : public Auth_Application {
public:
    explicit Auth_LauncherDaemon(std::string appName);
    std::string GetDaemonName() override { return mAppName; }
    [[nodiscard]] bool GetSingleInstancePort(uint16_t& port) override;

private:
    std::string mAppName;
};
