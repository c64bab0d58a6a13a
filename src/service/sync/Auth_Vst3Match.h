#pragma once
// Auth_Vst3Match: whether a plug-in that an outside vendor's installer put
// on the machine is installed, by a loose match of its name against the
// names of the VST3 bundles in a folder tree. Vendors add edition,
// architecture and format words to the product name, so one significant
// word is enough; words match whole, so a short bundle name inside a
// longer word of the plug-in's name ("eve" in "reverb") is no match.

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace Auth_Vst3Match {

// The names of the ".vst3" entries below the folder, normalised for search
// (letters and digits lower-cased, other runs one blank), in walk order;
// the walk descends into other folders but never into a bundle. Empty
// names and entries whose status cannot be read are left out.
// A folder that cannot be opened (gone since it was listed, out of
// descriptors, ...) is skipped and the walk goes on with the next entry.
std::vector<std::string> CollectBundleNames(const std::filesystem::path& vst3Folder);

// How the walk opens each folder of the tree, the top one first; the walk
// above opens them with the permission-denied ones read as empty. Tests give
// their own to fail a folder the file system would open.
using OpenFolder = std::function<std::filesystem::directory_iterator(
    const std::filesystem::path& folder, std::error_code& error)>;
std::vector<std::string> CollectBundleNames(const std::filesystem::path& vst3Folder,
                                            const OpenFolder& open);

// True when, for one of the bundle names, the normalised plug-in name holds
// the bundle name as a sequence of whole words, or a bundle word of at
// least three characters that is no stop word ("vst3", "plugin", "x64",
// ...) equals one of its words.
[[nodiscard]] bool Matches(const std::string& pluginName,
                           const std::vector<std::string>& bundleNames);

// Matches against the bundles of the folder tree.
[[nodiscard]] bool HasMatchingVst3Bundle(const std::string& pluginName,
                                         const std::filesystem::path& vst3Folder);

} // namespace Auth_Vst3Match
