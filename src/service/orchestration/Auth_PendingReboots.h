#pragma once
// Auth_PendingReboots: the reboot statuses of installed items that wait for
// the machine to restart, kept in "zovc_pending_reboots.json" in the
// preferences folder ({"<item>": {"status": "...", "boot_session": "..."}},
// in the order recorded) together with the boot session they were recorded
// in, and read back only while the machine is still in that boot session:
// an entry of an earlier boot is dropped when it is read. Each call reads the
// file anew; writes go beside the file and are moved over it. Main context.

#include <filesystem>
#include <string>

class Auth_PendingReboots {
public:
    // The kernel's id of the current boot (a UUID and a newline).
    static constexpr const char* kBootIdFile = "/proc/sys/kernel/random/boot_id";
    static constexpr const char* kFileName = "zovc_pending_reboots.json";

    // Tests give a boot id file of their own.
    explicit Auth_PendingReboots(std::filesystem::path bootIdFile = kBootIdFile);

    // The current boot session id; empty when it cannot be read.
    std::string GetBootSessionID() const;
    // In the preferences folder, which is created when missing.
    static std::string GetFilePath();
    // Keeps the status of the item under the current boot session (moved to
    // the end when already there); nothing for an empty name, status or
    // boot session id.
    void Record(const std::string& name, const std::string& status) const;
    // The status recorded for the item in the current boot session, with
    // that session's id in recordedSession when given; empty when nothing is
    // pending. A stale entry is dropped (the file deleted with its last one);
    // an unreadable file is left alone.
    std::string Restore(const std::string& name, std::string* recordedSession = nullptr) const;
    // Neither empty, and equal, or both "boot:<n>" with n at most 30 apart.
    [[nodiscard]] static bool SessionsMatch(const std::string& a, const std::string& b);

private:
    std::filesystem::path mBootIdFile;
};
