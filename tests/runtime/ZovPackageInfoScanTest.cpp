// The PackageInfo scan: what it takes from a text, and that texts far larger
// than any real PackageInfo are read in full without ending the process.

#include "runtime/system/ZovPackageInfoScan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row: the text to scan, then the location and the bundle paths expected from it, in order.
// The name becomes the test's suffix, so it must be unique and hold only letters, digits and
// underscores.
struct ScanCase {
    const char* name;
    std::string text;
    std::string location;
    std::vector<std::string> bundles;
};

// GoogleTest finds this overload by argument lookup and prints a row as its name; otherwise it
// would fall back to a dump of the struct's raw bytes.
void PrintTo(const ScanCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string kLong(50000, 'L');
const std::string kMiB(1u << 20, 'm');

class PackageInfoScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(PackageInfoScan, TakesTheLocationAndEachBundlePath)
{
    const ZovPackageInfo info = ZovScanPackageInfo(GetParam().text);
    // With the lengths compared first, a MiB value cut in the wrong place shows up as two short
    // numbers ahead of the long string mismatch.
    EXPECT_EQ(info.mInstallLocation.size(), GetParam().location.size());
    EXPECT_EQ(info.mInstallLocation, GetParam().location);
    EXPECT_EQ(info.mBundlePaths, GetParam().bundles);
}

// Either kind of quote closes a value: in the mixed row /a opens with a single quote and ends at a
// double one, and x does the reverse. Neither rpath nor an element named bundlepath yields a path.
INSTANTIATE_TEST_SUITE_P(
    Texts, PackageInfoScan,
    ::testing::Values(
        ScanCase{"plain",
                 "<pkg-info install-location = '/L/P' id='x'>\n<bundle path=\"./A.vst3\" "
                 "id=\"a\"/>\n<bundle id='b' path='B.app'/></pkg-info>",
                 "/L/P",
                 {"./A.vst3", "B.app"}},
        ScanCase{"first_location_counts_even_empty",
                 "install-location=\"\" install-location='/x'",
                 "",
                 {}},
        ScanCase{"mixed_quotes_close_a_value",
                 "install-location='/a\" <bundle path=\"x'/>",
                 "/a",
                 {"x"}},
        ScanCase{"last_path_before_the_close_of_the_element",
                 "<bundle path='a' path=\"b\" rpath='c'/><bundlepath path='d'/>",
                 "",
                 {"b"}},
        ScanCase{"no_quote_after_the_value", "<bundle path='a", "", {}},
        ScanCase{"long_install_location",
                 "<pkg-info install-location=\"/" + kLong + "\"/>",
                 "/" + kLong,
                 {}},
        ScanCase{"long_gap_before_path",
                 "<bundle " + std::string(200000, ' ') + "path='./A.component'/>",
                 "",
                 {"./A.component"}},
        ScanCase{"mib_location_and_bundle",
                 "install-location='" + kMiB + "'<bundle path=\"" + kMiB + "\"/>",
                 kMiB,
                 {kMiB}},
        ScanCase{"mib_of_unclosed_elements", std::string(1u << 20, '<') + "<bundle path='", "", {}},
        ScanCase{"mib_of_bundle_openings",
                 [] {
                     // Each round adds 14 characters, so the loop ends at 74899 copies, 1048586
                     // characters. The first path value opens at the first copy's quote and runs
                     // to the second copy's, which gives the one expected bundle.
                     std::string t;
                     while (t.size() < (1u << 20))
                         t += "<bundle path=\"";
                     return t;
                 }(),
                 "",
                 {"<bundle path="}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
