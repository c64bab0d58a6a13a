#pragma once
// What an application object reads of the install records kept by the
// install orchestration: the installed DSP system software version and the
// reboots still pending from the current boot. The composition root installs
// the orchestration's records; the defaults hold nothing. Main context only.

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
    // Keeps a reboot status text ("reboot_required", ...) under the item for
    // the current boot session.
    virtual void RecordPendingReboot(const std::string& item, const std::string& status)
    {
        static_cast<void>(item);
        static_cast<void>(status);
    }
    // The current boot session's id; empty when unknown.
    virtual std::string GetBootSessionID() { return {}; }
};
