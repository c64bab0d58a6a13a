#pragma once
// The log's environment in the service process: the well-known folders of
// ZovFileUtils (the logs folder, the application's settings file) and the
// identity of the running daemon (ZovDaemon::sCurrent), and the system facts
// of ZovSystemUtils. The application installs it before it creates the log,
// so that the first log file already follows the settings file; every daemon
// installs it when it is constructed.

#include "foundation/log/ZovLogEnvironment.h"

class ZovDaemonLogEnvironment : public ZovLogEnvironment {
public:
    std::string GetLogsFolder() const override;
    std::string GetAppSettingsPath(const std::string& appName) const override;
    std::string GetDaemonName() const override;
    std::string GetVersion() const override;
    std::string GetBuildDate() const override;
    // The machine's facts as ZovSystemUtils reports them.
    ZovLogSystemFacts GetSystemFacts() const override;

    // Makes this the log's environment.
    static void Install();
};
