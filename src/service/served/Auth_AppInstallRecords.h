#pragma once
// What an application object reads of the install records kept by the
// install orchestration: the installed DSP system software version and the
// reboots still pending from the current boot. Until that orchestration
// exists the records hold nothing. Main context only.

#include <string>

class Auth_AppInstallRecords {
public:
    virtual ~Auth_AppInstallRecords() = default;
    // The installed DSP system software version in sortable form; empty when
    // none is recorded.
    virtual std::string ReadSoftwareVersion() { return {}; }
    // The reboot status text recorded for the item in the current boot
    // session (empty when none); session receives that session's id.
    virtual std::string RestorePendingReboot(const std::string& item, std::string& session)
    {
        static_cast<void>(item);
        session.clear();
        return {};
    }
};
