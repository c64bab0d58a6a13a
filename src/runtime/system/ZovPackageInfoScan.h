#pragma once
// What the package reader takes from one PackageInfo text of an installer
// package: its install location and the path of each bundle it lists. The
// text comes from a download: it is matched by RE2, in time linear in its
// length, never by a backtracking matcher whose depth grows with it.

#include <string>
#include <string_view>
#include <vector>

struct ZovPackageInfo {
    std::string mInstallLocation; // the first non-empty install-location="..."; empty if none
    std::vector<std::string> mBundlePaths; // path="..." of each <bundle ...> element, in order
};

ZovPackageInfo ZovScanPackageInfo(std::string_view text);
