#pragma once
// Where the parts of an application bundle lie. A bundle is a folder laid out
// as "Contents/MacOS/<name>" (the executable), "Contents/Resources" and
// "Contents/PlugIns"; a folder without "Contents" is a flat bundle whose
// executable, resources and "PlugIns" lie in the folder itself. The main
// bundle is the bundle around the running executable (/proc/self/exe): the
// folder above "Contents/MacOS" when the program sits there, else the
// program's own folder. Results are empty when the part does not exist.
// Never throws.

#include <filesystem>

namespace ZovBundleLayout {

std::filesystem::path MainBundlePath();
// The running program for the main bundle; else the executable that the
// bundle's Contents/Info.plist declares, else "<name>" after the layout,
// <name> being the bundle folder's name without its extension.
std::filesystem::path ExecutablePath(const std::filesystem::path& bundle);
std::filesystem::path ResourcePath(const std::filesystem::path& bundle);
std::filesystem::path PlugInsPath(const std::filesystem::path& bundle);

} // namespace ZovBundleLayout
