#pragma once
// Property-list files and texts in their XML and binary forms (read with
// Debian's libplist), as property-list values (platform/ZovCFTypes.h).
// Reading never throws: a missing, unreadable or malformed file gives an
// empty reference. Files are written under a temporary name beside the
// target and renamed over it, so a failed write leaves the old file intact.

#include "platform/ZovCFTypes.h"

#include <string>

namespace ZovPlist {

enum EFormat { eFormat_XML = 0, eFormat_Binary = 1 };

// The largest file read (an Info.plist or a preferences file is far smaller).
constexpr size_t kMaxFileBytes = 64u << 20;

ZovCFRef ReadFile(const std::string& path);
// XML or binary, told apart by the content.
ZovCFRef FromData(const void* data, size_t size);
[[nodiscard]] bool WriteFile(ZovCFTypeRef value, const std::string& path, EFormat format = eFormat_XML);
// The XML document text; empty when the value cannot be written.
std::string ToXMLText(ZovCFTypeRef value);
// Text escaped for XML character data and attribute values: & < > " '.
std::string EscapeXML(const std::string& text);

} // namespace ZovPlist
