#pragma once
// Temporary files of this user kept out of the shared temporary folder's
// reach: a folder "zov-UID" in the system temporary folder (TMPDIR, TMP,
// TEMP, TEMPDIR, else /tmp) that this user owns and only this user may enter
// (0700), and unique folders made inside it with mkdtemp.

#include <string>

namespace ZovPrivateTemp {

// The user's private folder, made when missing. A folder of that name that
// is a link, belongs to someone else or is open to others is not used: the
// answer is then empty.
std::string UserFolder();

// A new folder with a unique unpredictable name ("prefix" and six random
// characters), 0700, inside the user's private folder (or, when that cannot
// be had, directly in the system temporary folder); empty on failure.
std::string MakeFolder(const std::string& prefix);

} // namespace ZovPrivateTemp
