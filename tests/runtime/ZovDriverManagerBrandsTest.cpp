// The brands file of other makers and the classification of devices.

#include "runtime/audio/ZovDriverManager.h"
#include "runtime/audio/ZovDriverManagerBase_OSX.h"

#include "runtime/files/ZovFileUtils.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using Device = ZovDriverManager::Device;
using M = ZovDriverManager;

// Seven members, of which five are objects and become brands. The others each bend one rule: a
// number among the patterns, a group that is never closed, a brand with no patterns, a priority
// that is a number, and a brand with no priority.
constexpr const char* kBrands = R"({
  "Focusrite": {"patterns": ["scarlett\\s*\\d+i\\d+", 7], "priority": "HIGH", "category": "usb"},
  "RME": {"patterns": ["(fireface", "babyface"], "priority": "medium"},
  "MOTU": {"priority": "low"},
  "Behringer": {"patterns": ["UMC\\d+"], "priority": 3},
  "PreSonus": {"patterns": ["^studio\\S+$"]},
  "Universal Audio": "not an object",
  "Apogee": ["not", "an", "object"]
})";

// The category is left at the record's default, eDeviceCategory_Other, which the tests rely on
// when nothing matches. The transport is a code of four characters, so the trailing space in the
// default belongs to it.
Device MakeDevice(const std::string& name, const std::string& id, const std::string& manufacturer,
                  const std::string& transport = "usb ")
{
    Device device;
    device.mName = name;
    device.mID = id;
    device.mManufacturer = manufacturer;
    device.mTransport = transport;
    return device;
}

class BrandsTest : public ::testing::Test {
protected:
    void WriteBrands(const std::string& content)
    {
        // Opening the stream truncates the file, so a second call replaces the first content, and
        // the temporary closes it before the next statement reads it.
        std::ofstream(Path()) << content;
    }
    std::filesystem::path Path() const { return mDir.Path() / "brands.json"; }

    // Declared before the manager, so the capture is in place when the manager is built and
    // outlives it.
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    zovtest::TempDir mDir;
    ZovDriverManager mManager;
};

} // namespace

TEST_F(BrandsTest, FileIsReadInOrderSkippingMembersThatAreNotObjects)
{
    WriteBrands(kBrands);
    mManager.SetBrandsFilePath(Path());
    ASSERT_TRUE(mManager.LoadThirdPartyBrands());
    EXPECT_TRUE(mLog.Contains("Loaded 5 third-party driver brands from: " + Path().string()));

    const auto& brands = mManager.mBrands;
    ASSERT_EQ(brands.size(), 5u);
    EXPECT_EQ(brands[0].mName, "Focusrite");
    // The 7 is dropped and the text beside it stays. JSON turns each doubled backslash of the file
    // into a single one, so the stored text is a ready regular expression.
    EXPECT_EQ(brands[0].mPatterns, (std::vector<std::string>{"scarlett\\s*\\d+i\\d+"}))
        << "elements that are not texts are skipped";
    EXPECT_EQ(brands[0].mPriority, "HIGH") << "kept as written";
    EXPECT_EQ(brands[0].mCategory, "usb");
    EXPECT_EQ(brands[1].mName, "RME");
    EXPECT_EQ(brands[2].mName, "MOTU");
    EXPECT_TRUE(brands[2].mPatterns.empty());
    EXPECT_EQ(brands[3].mName, "Behringer");
    EXPECT_EQ(brands[3].mPriority, "") << "a priority that is not a text";

    // Loading again replaces the brands.
    WriteBrands(R"({"Solo": {}})");
    ASSERT_TRUE(mManager.LoadThirdPartyBrands());
    ASSERT_EQ(mManager.mBrands.size(), 1u);
    EXPECT_EQ(mManager.mBrands[0].mName, "Solo");
}

TEST_F(BrandsTest, UnusableFilesAreReportedAndLoadNothing)
{
    const struct {
        const char* content; // null: no file at all
        const char* line;
    } cases[] = {
        {nullptr, "Third-party drivers file not found: "},
        {"{\"RME\": ", "Failed to parse third-party drivers JSON file: "},
        {"", "Failed to parse third-party drivers JSON file: "},
        {"[{\"RME\": {}}]", "Third-party drivers JSON root is not an object"},
        {"\"RME\"", "Third-party drivers JSON root is not an object"},
    };
    mManager.SetBrandsFilePath(Path());
    for (const auto& c : cases) {
        // Removing a file that does not exist is no error, which the first round depends on; later
        // it clears what the round before wrote.
        std::filesystem::remove(Path());
        if (c.content)
            WriteBrands(c.content);
        // A leftover brand is planted so that the check for an empty list proves that a failed
        // load also discards what was loaded earlier.
        mManager.mBrands = {{"old", {}, "", ""}};
        // Two pairs of cases expect the same message, so without this a line from the round before
        // could satisfy the next one.
        mLog.Clear();
        EXPECT_FALSE(mManager.LoadThirdPartyBrands()) << c.line;
        EXPECT_TRUE(mManager.mBrands.empty());
        EXPECT_TRUE(mLog.Contains(c.line)) << c.line;
    }
}

TEST_F(BrandsTest, FileLiesInTheResourcesUnlessAPathIsSet)
{
    const std::filesystem::path resources = ZovFileUtils::GetBundleResourcePath();
    ASSERT_FALSE(resources.empty());
    EXPECT_EQ(mManager.GetBrandsFilePath(), resources / "drivers" / "brands.json");
    mManager.SetBrandsFilePath(Path());
    EXPECT_EQ(mManager.GetBrandsFilePath(), Path());
    // An empty path means that none is set, and the lookup falls back to the resources.
    mManager.SetBrandsFilePath({});
    EXPECT_EQ(mManager.GetBrandsFilePath(), resources / "drivers" / "brands.json");
}

TEST_F(BrandsTest, DevicesMatchByManufacturerOrPattern)
{
    WriteBrands(kBrands);
    mManager.SetBrandsFilePath(Path());
    // The maker matches when it contains the brand's name, and patterns are tried on the device's
    // name and ID, all without regard to case: "USB:umc404hd:1" meets UMC\d+ through its ID. The
    // priority picks the category, "HIGH" and "medium" by their words, while Behringer's number
    // and PreSonus's missing priority end as low. "Studio 24c" fails because \S+ cannot cross the
    // space.
    const struct {
        Device device;
        int32_t category; // -1: no match
    } cases[] = {
        {MakeDevice("Interface", "x", "focusrite audio engineering"), M::eDeviceCategory_ThirdPartyHigh},
        {MakeDevice("Scarlett 18I20 USB", "x", ""), M::eDeviceCategory_ThirdPartyHigh},
        {MakeDevice("Interface", "x", "RME"), M::eDeviceCategory_ThirdPartyMedium},
        {MakeDevice("Babyface Pro", "x", "Someone"), M::eDeviceCategory_ThirdPartyMedium},
        {MakeDevice("Interface", "USB:umc404hd:1", ""), M::eDeviceCategory_ThirdPartyLow},
        {MakeDevice("Interface", "x", "MOTU"), M::eDeviceCategory_ThirdPartyLow},
        // Upper-case escapes keep their meaning.
        {MakeDevice("Studio24c", "x", ""), M::eDeviceCategory_ThirdPartyLow},
        {MakeDevice("Studio 24c", "x", ""), -1},
        {MakeDevice("Apollo Twin", "x", "Universal Audio"), -1},
        {MakeDevice("Duet", "x", "Apogee"), -1},
        {MakeDevice("Fireface UCX", "x", ""), -1},
    };
    for (const auto& c : cases) {
        // Matching writes the category into the record, and the table is const, so each round
        // works on a copy.
        Device device = c.device;
        EXPECT_EQ(mManager.MatchThirdPartyBrand(device), c.category >= 0) << device.mName;
        EXPECT_EQ(device.mCategory, c.category >= 0 ? c.category : M::eDeviceCategory_Other)
            << device.mName << " / " << device.mManufacturer;
    }
    // A pattern that does not compile is reported and skipped, and the brand's other patterns
    // still count: "babyface" matches, while "Fireface UCX" finds nothing.
    EXPECT_TRUE(mLog.Contains("Invalid regex pattern '(fireface' for brand 'RME': "));
    Device babyface = MakeDevice("Babyface Pro", "x", "");
    EXPECT_TRUE(mManager.MatchThirdPartyBrand(babyface));
    EXPECT_TRUE(
        mLog.Contains("Matched device 'Babyface Pro' to third-party brand 'RME' with priority "
                      "'medium'"));
    // No test line loads the file here. The first match does, and the eleven that follow use the
    // brands already held.
    EXPECT_EQ(mLog.Count("Loaded 5 third-party driver brands"), 1) << "read once";
}

TEST_F(BrandsTest, BrandWithoutNameMatchesEveryDeviceThatNamesAMaker)
{
    // The empty text is contained in every maker's name, so this brand takes any device that has
    // one. A device with an empty maker is left out of the comparison by maker, and the brand has
    // no patterns to catch it.
    WriteBrands(R"({"": {"priority": "Medium"}})");
    mManager.SetBrandsFilePath(Path());
    Device named = MakeDevice("Box", "x", "Anyone");
    EXPECT_TRUE(mManager.MatchThirdPartyBrand(named));
    EXPECT_EQ(named.mCategory, M::eDeviceCategory_ThirdPartyMedium);
    Device anonymous = MakeDevice("Box", "x", "");
    EXPECT_FALSE(mManager.MatchThirdPartyBrand(anonymous));
}

TEST_F(BrandsTest, FileWithoutBrandsOrWithoutUseIsReadAgainOnEveryMatch)
{
    mManager.SetBrandsFilePath(Path());
    Device device = MakeDevice("Box", "x", "Anyone");
    EXPECT_FALSE(mManager.MatchThirdPartyBrand(device));
    EXPECT_FALSE(mManager.MatchThirdPartyBrand(device));
    // An empty brand list is taken as not loaded yet, so each of the two matches tries the file
    // again. The same holds below for a file that is valid but holds no brands.
    EXPECT_EQ(mLog.Count("Third-party drivers file not found"), 2);

    WriteBrands("{}");
    EXPECT_FALSE(mManager.MatchThirdPartyBrand(device));
    EXPECT_FALSE(mManager.MatchThirdPartyBrand(device));
    EXPECT_EQ(mLog.Count("Loaded 0 third-party driver brands"), 2);
}

TEST_F(BrandsTest, DeviceTypesByTransportMakerAndID)
{
    WriteBrands(R"({"Focusrite": {"priority": "high"}})");
    mManager.SetBrandsFilePath(Path());
    // Classifying needs only the record and the manager's brands, so the second argument can be
    // null.
    ZovDriverManagerBase_OSX enumeration(mManager, nullptr);
    // Built-in transport wins over the maker, even over a known brand. For Zovra devices the
    // transport picks Tarvik, and otherwise the ID, not the name, must contain Pellin: the device
    // named "Pellin" with the ID "Zovra:Hub:1" stays Other. The size and the second generation are
    // read from the ID without regard to case, so "4 MK2" gives 10 and plain "4" gives 7. The
    // maker itself is compared with case, so "zovra" is not recognised. Model 13 is the record's
    // default.
    const struct {
        Device device;
        int32_t category;
        int32_t model;
    } cases[] = {
        {MakeDevice("Speakers", "s", "Zovra", "bltn"), M::eDeviceCategory_BuiltIn, 13},
        {MakeDevice("Speakers", "s", "Focusrite", "bltn"), M::eDeviceCategory_BuiltIn, 13},
        {MakeDevice("Tarvik", "t", "Zovra Inc.", "pci "), M::eDeviceCategory_TarvikThunderbolt, 4},
        {MakeDevice("Tarvik", "t", "Zovra", "thun"), M::eDeviceCategory_TarvikThunderbolt, 4},
        {MakeDevice("Tarvik", "t", "Zovra", "1394"), M::eDeviceCategory_TarvikFireWire, 4},
        {MakeDevice("P", "Zovra:Pellin Mini:1", "Zovra"), M::eDeviceCategory_Pellin, 6},
        {MakeDevice("P", "Zovra:PELLIN 4:1", "Zovra"), M::eDeviceCategory_Pellin, 7},
        {MakeDevice("P", "Zovra:Pellin 8:1", "Zovra"), M::eDeviceCategory_Pellin, 8},
        {MakeDevice("P", "Zovra:Pellin 16:1", "Zovra"), M::eDeviceCategory_Pellin, 9},
        {MakeDevice("P", "Zovra:Pellin 4 MK2:1", "Zovra"), M::eDeviceCategory_Pellin, 10},
        {MakeDevice("P", "Zovra:Pellin 8 mkII:1", "Zovra"), M::eDeviceCategory_Pellin, 11},
        {MakeDevice("P", "Zovra:Pellin 16 MkII:1", "Zovra"), M::eDeviceCategory_Pellin, 12},
        {MakeDevice("P", "Zovra:Pellin:1", "Zovra"), M::eDeviceCategory_Pellin, 5},
        {MakeDevice("Pellin", "Zovra:Hub:1", "Zovra"), M::eDeviceCategory_Other, 13},
        {MakeDevice("Aggregate", "agg", "Zovra", "grup"), M::eDeviceCategory_Other, 13},
        {MakeDevice("Virtual", "v", "Zovra", "virt"), M::eDeviceCategory_Other, 13},
        {MakeDevice("Scarlett", "sc", "Focusrite"), M::eDeviceCategory_ThirdPartyHigh, 13},
        {MakeDevice("P", "Zovra:Pellin 8:1", "zovra"), M::eDeviceCategory_Other, 13},
    };
    for (const auto& c : cases) {
        Device device = c.device;
        enumeration.DetermineType(device);
        EXPECT_EQ(device.mCategory, c.category) << device.mID << " " << device.mTransport;
        EXPECT_EQ(device.mModel, c.model) << device.mID << " " << device.mTransport;
    }
    // An ID that names Pellin without a known size still gets a model, 5, and leaves this line in
    // the log.
    EXPECT_EQ(mLog.Count("DetermineType: No specific Pellin model matched, using pellin_orig - "
                         "'P' (Zovra:Pellin:1)"),
              1);
    EXPECT_EQ(mLog.Count("DetermineType: Is 3rd Party - Scarlett"), 1);
}
