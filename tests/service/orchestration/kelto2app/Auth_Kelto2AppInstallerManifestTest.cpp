// The DSP platform's manifest as the app data holds it, and the installer
// Create makes for it.

#include "service/orchestration/Auth_Kelto2AppInstaller.h"

#include "foundation/ZovVar.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

namespace {

using Manifest = std::map<std::string, std::string>;

// One app data document and the map that ReadManifest must make of it. The name becomes the last
// part of the test's own name, so it has to be unique in its suite and made of letters, digits and
// underscores.
struct ManifestCase {
    const char* name;
    const char* appData;
    // A std::map compares by key, so this checks content and not order: "two" lists b before a and
    // still equals {a, b}. Document order shows only where a name comes twice.
    Manifest expected;
};

void PrintTo(const ManifestCase& c, std::ostream* out)
{
    *out << c.name;
}

class Kelto2AppInstallerManifestTest : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(Kelto2AppInstallerManifestTest, TextMembersInDocumentOrderMakeTheManifest)
{
    // A document that fails to parse stops the test here; an unfilled one could pass for an empty
    // manifest.
    ZovJsonDocument data;
    ASSERT_TRUE(ZovVar::ParseJSON(data, GetParam().appData));
    EXPECT_EQ(Auth_Kelto2AppInstaller::ReadManifest(data), GetParam().expected);
}

// Only text counts: a second "a": "1.1" replaces "1.0", while a second "a": 2 is skipped and
// leaves "1.0" standing. A member of another shape gives an empty map, as a missing one does.
INSTANTIATE_TEST_SUITE_P(
    AppData, Kelto2AppInstallerManifestTest,
    ::testing::Values(
        ManifestCase{"two", R"({"plugin_manifest_dict": {"b": "2.0", "a": "1.0"}})",
                     Manifest{{"a", "1.0"}, {"b", "2.0"}}},
        ManifestCase{"later_name_replaces", R"({"plugin_manifest_dict": {"a": "1.0", "a": "1.1"}})",
                     Manifest{{"a", "1.1"}}},
        ManifestCase{"values_that_are_no_text",
                     R"({"plugin_manifest_dict": {"a": 1, "b": null, "c": ["1"], "d": {}, )"
                     R"("e": true, "f": "6.0"}})",
                     Manifest{{"f", "6.0"}}},
        ManifestCase{"a_later_number_keeps_the_text",
                     R"({"plugin_manifest_dict": {"a": "1.0", "a": 2}})", Manifest{{"a", "1.0"}}},
        ManifestCase{"empty_text_kept", R"({"plugin_manifest_dict": {"a": ""}})",
                     Manifest{{"a", ""}}},
        ManifestCase{"an_array", R"({"plugin_manifest_dict": [["a", "1.0"]]})", Manifest{}},
        ManifestCase{"a_text", R"({"plugin_manifest_dict": "a=1.0"})", Manifest{}},
        ManifestCase{"absent", R"({"other": {"a": "1.0"}})", Manifest{}},
        ManifestCase{"data_not_an_object", R"(["plugin_manifest_dict"])", Manifest{}}),
    [](const auto& info) { return std::string(info.param.name); });

struct CreateCase {
    const char* name;
    const char* appData;
    bool kelto;
};

void PrintTo(const CreateCase& c, std::ostream* out)
{
    *out << c.name;
}

// VirtualTimeFixture brings its own test base, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second ::testing::Test.
class Kelto2AppInstallerCreateTest : public zovtest::VirtualTimeFixture,
                                     public ::testing::WithParamInterface<CreateCase> {
protected:
    zovtest::TempHome mHome;
};

TEST_P(Kelto2AppInstallerCreateTest, AnAppDataWithAManifestGetsThePlatformsInstaller)
{
    ZovJsonDocument data;
    ASSERT_TRUE(ZovVar::ParseJSON(data, GetParam().appData));
    // The installer is only made and never started, so it gets no client, helper or dispatcher.
    const auto installer =
        Auth_AppInstaller::Create(Zov::eInstallItemType_Bundle, "https://cdn.test/Kelto.zip",
                                  (mHome.Path() / "Applications/Kelto.app").string(), "kelto",
                                  "Kelto", "3.0", false, 0, 3, data, "", {});
    ASSERT_TRUE(installer);
    // The cast gives null for a plain installer. The check above has to come first, or a null from
    // Create would pass the cases that expect no Kelto installer.
    const auto kelto = std::dynamic_pointer_cast<Auth_Kelto2AppInstaller>(installer);
    EXPECT_EQ(kelto != nullptr, GetParam().kelto);
}

// The member's presence decides, not its shape: {} and 5 still choose the Kelto installer.
INSTANTIATE_TEST_SUITE_P(
    AppData, Kelto2AppInstallerCreateTest,
    ::testing::Values(CreateCase{"manifest", R"({"plugin_manifest_dict": {"a": "1.0"}})", true},
                      CreateCase{"empty_manifest", R"({"plugin_manifest_dict": {}})", true},
                      CreateCase{"manifest_not_an_object", R"({"plugin_manifest_dict": 5})", true},
                      CreateCase{"no_manifest", R"({"updater_size": 5})", false},
                      CreateCase{"no_data", "null", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
