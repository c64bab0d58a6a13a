#pragma once
// The folders that installs, placements and removals may change with the
// privileged helper tool's help: every check of a downloaded, scripted or
// stored path against them uses this one list.
//
// The setting `install_roots` (local only: remote values never carry it)
// holds absolute folders separated by ":"; an element that is not absolute
// is dropped with a warning (once per configured value), empty elements are
// skipped. When it is empty,
// the built-in folders are resolved at every call (so a redirected home or
// system prefix moves them): the maker's shared folder, the maker's
// applications folder, the applications folder, the VST, VST3, AU and AAX
// system folders, the outside installers' plug-ins folder, the user's presets
// folder of the maker, the tag databases of the music applications, the
// service centre of the other host, and the kernel-module folder.

#include <filesystem>
#include <string>
#include <vector>

namespace ZovInstallRoots {

using Path = std::filesystem::path;

// The list, every entry lexically normal without a trailing separator.
std::vector<Path> Get();

// The elements of a configured value, as Get reads it.
std::vector<Path> Parse(const std::string& configured);

// True when the path lies below one of the roots (ZovPathGuards::IsInside).
[[nodiscard]] bool IsUnderRoot(const Path& path);

} // namespace ZovInstallRoots
