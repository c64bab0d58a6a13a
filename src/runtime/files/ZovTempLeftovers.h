#pragma once
// Temporary files that a writer killed mid-write leaves beside its file. Two
// writers make them: the JSON writer ("NAME.tmp-PID-N", ZovVar::ToFile) and
// the private-file writer of the account's preferences ("NAME.tmp-" and
// eight hex digits). A file of the first kind belongs to a live writer while
// its process runs; one of the second kind while it is newer than this
// process.

#include <cstddef>
#include <filesystem>
#include <string>

namespace ZovTempLeftovers {

// Whether the file name is a leftover of a writer of `target` (any target
// when empty) that no live writer is still working on.
[[nodiscard]] bool IsLeftover(const std::filesystem::path& file, const std::string& target);

// Removes the leftovers in the folder (not below it); `target` as above.
// Returns how many went.
std::size_t Remove(const std::filesystem::path& folder, const std::string& target = {});

// Removes every temporary file of the two patterns for `target`, live
// writer or not: for a caller that knows no write of its own is under way
// (a sign-out clearing credentials).
std::size_t RemoveAll(const std::filesystem::path& folder, const std::string& target);

} // namespace ZovTempLeftovers
