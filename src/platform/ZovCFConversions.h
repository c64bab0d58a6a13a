#pragma once
// Bridges between the system's texts and the property-list value types:
// strings both ways and the file-system path of a URL. (The value bridges are
// ZovVar::FromCFType and ZovVar::ToNSObject, defined beside these.)

#include "platform/ZovCFTypes.h"

#include <string>

// The text of a string as UTF-8; empty for anything else.
std::string CFStringToStdString(ZovCFTypeRef string);
// A new string the caller owns (hand it to an owning ZovCFRef); null when the
// text is not valid UTF-8.
ZovCFTypeRef StdStringToCFString(const std::string& text);
// The file-system path of a file URL, resolved against its base, of at most
// 1,023 bytes; empty when the URL has no file-system form or the path is
// longer.
std::string CFURLToPath(ZovCFTypeRef url);
