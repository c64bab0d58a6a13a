#pragma once
// The command line's saved sign-in: one JSON file, "credentials.json", in the
// launcher's per-user settings folder ($ZOVCHCLI_CONFIG_DIR when set and not
// empty, else ~/.zovchcli), holding the user name and the password as the
// base64 text of its data envelope, never in plain text:
//
//     {"version": 1, "username": "...", "credential_type": "password",
//      "credential": "<envelope in base64>"}
//
// The folder is made owner-only (0700) when it is created; the record is
// written to a fresh owner-only (0600) temporary file beside it, never
// through a link, synced, and renamed over the old file. Main thread only;
// lines go to the log under AuthApp, nothing is printed for the user.

#include <string>

namespace AuthApp_SavedCredentials {

struct SavedCredentials {
    std::string username;   // lower case once loaded
    std::string credential; // still in its envelope
};

std::string GetConfigDir();
std::string GetPath();

// True when a usable record was read. Parse, version and credential-type
// failures are logged; warning is set when the file is open to other users.
[[nodiscard]] bool Load(SavedCredentials& credentials, std::string& warning);
// False with error "could not create directory <folder>", "could not
// encrypt the credential" or "could not write <path>".
[[nodiscard]] bool Save(const std::string& username, const std::string& password,
                        std::string& error);
// True when no file is left; existed tells whether there was one.
[[nodiscard]] bool Remove(bool& existed);
// 0700 on a folder, 0600 on a file; a failure is logged and the caller goes on.
void RestrictToOwner(const std::string& path, bool isDirectory);

} // namespace AuthApp_SavedCredentials
