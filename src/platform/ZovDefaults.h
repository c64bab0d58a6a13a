#pragma once
// The user-defaults tool's "write DOMAIN KEY -array-add VALUE" on a
// property-list file: the value, a property-list fragment in XML syntax, is
// appended to the array under the key (made when missing) and the file is
// written back under a temporary name and renamed over the old one. There is
// no defaults database here: the domain is its file.

#include <string>

namespace ZovDefaults {

// The tool's exit status: 0 when the value was added, 1 when the fragment
// does not parse, 2 when the file holds something other than a dictionary
// or the key something other than an array, 3 when the file cannot be
// written.
int ArrayAdd(const std::string& domainFile, const std::string& key, const std::string& xmlFragment);

} // namespace ZovDefaults
