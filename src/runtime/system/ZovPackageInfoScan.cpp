/*
 * Picks the install location and the bundle paths out of a PackageInfo text with two patterns,
 * without parsing it as XML.
 */
#include "runtime/system/ZovPackageInfoScan.h"

#include "foundation/ZovBytePattern.h"

#include <re2/re2.h>

ZovPackageInfo ZovScanPackageInfo(std::string_view text)
{
    static const RE2& kLocation = ZovBytePattern(R"(install-location\s*=\s*['"]([^'"]*)['"])");
    // [^>]* keeps the search for path inside the same bundle tag.
    static const RE2& kBundle = ZovBytePattern(R"(<bundle\b[^>]*\bpath\s*=\s*['"]([^'"]*)['"])");
    ZovPackageInfo info;
    const re2::StringPiece whole(text.data(), text.size());
    re2::StringPiece location;
    // The first install-location; an empty one names no location.
    if (RE2::PartialMatch(whole, kLocation, &location) && !location.empty())
        info.mInstallLocation.assign(location.data(), location.size());
    // Each match moves rest past itself, so the loop ends at the last bundle.
    re2::StringPiece rest = whole;
    re2::StringPiece bundle;
    while (RE2::FindAndConsume(&rest, kBundle, &bundle))
        info.mBundlePaths.emplace_back(bundle.data(), bundle.size());
    return info;
}
