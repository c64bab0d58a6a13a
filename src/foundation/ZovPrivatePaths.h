#pragma once
// Folders and files the service makes for itself are the user's alone,
// whatever the umask: folders it creates are 0700, files it creates 0600.
// Folders that already exist keep their mode.

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace ZovPrivatePaths {

inline constexpr unsigned kFolderMode = 0700;
inline constexpr unsigned kFileMode = 0600;

// Creates the folder and every missing parent with kFolderMode. True when
// the folder exists afterwards.
bool CreateDirectories(const std::filesystem::path& folder, std::error_code& error);
// One level: false when it could not be made (or exists as something else).
bool CreateDirectory(const std::filesystem::path& folder, std::error_code& error);

// fopen with a mode of "wb", "ab" or "wbx" (one that may create the file),
// a created file getting kFileMode. Null with errno set on failure.
std::FILE* OpenStream(const char* path, const char* mode);

} // namespace ZovPrivatePaths
