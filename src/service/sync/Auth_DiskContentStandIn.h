#pragma once
// TEMPORARY stand-in of the installed content packages' scan and of the
// VST3 bundle match, until their own units land (Auth_DiskContent.h,
// Auth_Vst3Match.h). Delete this file and Auth_DiskContentStandIn.cpp then,
// and include those headers in Auth_DiskScan.cpp instead.

#include "foundation/json/ZovJsonDocument.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Auth_Service;

struct DiskContentInfo {
    std::string mID;
};
using DiskContentMap = std::map<std::string, DiskContentInfo>;

namespace Auth_DiskContent {
// Stand-in: the content folder is not read; no package gets a record.
void ScanContentFolder(Auth_Service& service, const std::filesystem::path& contentFolder,
                       const std::string& context, DiskContentMap& contents);
// A pretty-printed JSON object of the pairs, in order, every value a text.
std::string
MakeLogDetails(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);
} // namespace Auth_DiskContent

namespace Auth_Vst3Match {
// The ".vst3" bundle names below the folder, without entering a bundle.
std::vector<std::string> CollectBundleNames(const std::filesystem::path& vst3Folder);
// Stand-in rule: the normalised bundle name equals the normalised plug-in
// name.
bool Matches(const std::string& pluginName, const std::vector<std::string>& bundleNames);
bool HasMatchingVst3Bundle(const std::string& pluginName, const std::filesystem::path& vst3Folder);
} // namespace Auth_Vst3Match
