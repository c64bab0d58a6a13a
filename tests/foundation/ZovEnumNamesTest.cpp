/*
 * Pins the texts used for enum values, the conversions back, and the hash that goes with them. The
 * round-trip tests walk the values by number, so they fix the enum order as well as the spelling.
 * For input that matches nothing, each converter has its own fallback, and the tests start the
 * output from a different value to show that it is really overwritten.
 */
#include "foundation/ZovEnumNames.h"
#include "foundation/ZovFnv1a.h"
#include "foundation/ZovToolTags.h"
#include "support/AssertRecorder.h"

#include <gtest/gtest.h>

TEST(ZovFnv1a, MatchesTheReferenceValues)
{
    // Empty text leaves the starting value 2166136261 untouched. For the last case, C3 as a signed
    // char is -61, which widens to FFFFFFC3 and so flips the upper 24 bits as well; an unsigned
    // byte would give another hash.
    EXPECT_EQ(Zov::Fnv1a32(""), 2166136261u);
    EXPECT_EQ(Zov::Fnv1a32("a"), 0xE40C292Cu);
    EXPECT_EQ(Zov::Fnv1a32("foobar"), 0xBF9CF968u);
    // Bytes above 0x7F are sign-extended before the xor.
    EXPECT_EQ(Zov::Fnv1a32("\xC3"), (2166136261u ^ 0xFFFFFFC3u) * 16777619u);
}

TEST(ZovEnumNames, SDKTypeRoundTripsAndCaseMatters)
{
    const char* names[] = {"vst", "vst3", "au", "aax", "keltox", "kelto2", "cloud", "localml"};
    // The position in names is the enum value, so inserting or reordering a type breaks the test.
    for (int i = 0; i < 8; ++i) {
        const auto type = static_cast<Zov::ESDKType>(i);
        EXPECT_EQ(SDKTypeToString(type), names[i]);
        EXPECT_EQ(StringToSDKType(names[i]), type);
    }
    EXPECT_EQ(StringToSDKType("vst3"), Zov::eSDKType_VST3);
    // Matching is exact: text in another case or empty text gives -1, and a value outside the
    // table gives empty text.
    EXPECT_EQ(StringToSDKType("VST3"), -1);
    EXPECT_EQ(StringToSDKType(""), -1);
    EXPECT_EQ(SDKTypeToString(static_cast<Zov::ESDKType>(8)), "");
    EXPECT_EQ(SDKTypeToString(Zov::eSDKType_None), "");
}

TEST(ZovEnumNames, InstallItemTypeRoundTrips)
{
    const char* names[] = {"bundle",           "folder",                "installer",
                           "external_installer", "kelto2_installer", "kelto2_zovc_installer",
                           "inno_installer"};
    // Values start at 1 because 0 is the None value, so the text for i sits at names[i - 1].
    for (int i = 1; i <= 7; ++i) {
        const auto type = static_cast<Zov::EInstallItemType>(i);
        std::string text;
        EXPECT_TRUE(InstallItemTypeToString(type, text));
        EXPECT_EQ(text, names[i - 1]);
        Zov::EInstallItemType back = Zov::eInstallItemType_None;
        EXPECT_TRUE(StringToInstallItemType(text, back));
        EXPECT_EQ(back, type);
    }
    // 0, 8 and -1 lie just outside the valid range 1 to 7. The call fails but still fills in
    // "unknown".
    for (int bad : {0, 8, -1}) {
        std::string text;
        EXPECT_FALSE(InstallItemTypeToString(static_cast<Zov::EInstallItemType>(bad), text));
        EXPECT_EQ(text, "unknown");
    }
    // "unknown" is a fallback text and not a name: reading it back fails like any other stranger.
    for (const char* bad : {"", "unknown", "Bundle"}) {
        // Starts from a valid type, so the check below proves that a failed call resets the output
        // to None.
        auto out = Zov::eInstallItemType_Folder;
        EXPECT_FALSE(StringToInstallItemType(bad, out)) << bad;
        EXPECT_EQ(out, Zov::eInstallItemType_None);
    }
}

TEST(ZovEnumNames, InstallStateHasTwoSpellingsOfCancelling)
{
    EXPECT_EQ(InstallStateToString(Zov::eInstallState_Canceling, true), "Canceling");
    // The two styles differ in more than case here: one l in the capitalised form, two in the
    // other. Deriving one from the other would change the text.
    EXPECT_EQ(InstallStateToString(Zov::eInstallState_Canceling, false), "cancelling");

    const struct {
        Zov::EInstallState state;
        const char* capitalised;
        const char* snake;
    } table[] = {{Zov::eInstallState_None, "None", "none"},
                 {Zov::eInstallState_InstallingDependencies, "InstallingDependencies",
                  "installing_dependencies"},
                 {Zov::eInstallState_Paused, "Paused", "paused"},
                 {Zov::eInstallState_Complete, "Complete", "complete"}};
    for (const auto& row : table) {
        std::string out;
        EXPECT_TRUE(InstallStateToString(row.state, out, true));
        EXPECT_EQ(out, row.capitalised);
        EXPECT_TRUE(InstallStateToString(row.state, out, false));
        EXPECT_EQ(out, row.snake);
    }
    std::string out;
    // The flag picks the spelling of the fallback too: "Unknown" when true, "unknown" when false.
    EXPECT_FALSE(InstallStateToString(static_cast<Zov::EInstallState>(14), out, true));
    EXPECT_EQ(out, "Unknown");
    EXPECT_FALSE(InstallStateToString(static_cast<Zov::EInstallState>(-1), out, false));
    EXPECT_EQ(out, "unknown");
}

TEST(ZovEnumNames, AutoInstallPolicyRoundTrips)
{
    for (int i = 0; i <= 4; ++i) {
        const auto policy = static_cast<Zov::EAutoInstallPolicy>(i);
        const std::string text = AutoInstallPolicyToString(policy);
        EXPECT_FALSE(text.empty());
        // The text of each policy has to lead back to the same value, so two policies sharing a
        // text would fail here.
        auto back = Zov::eAutoInstallPolicy_UpdateOnOrlenLaunch;
        EXPECT_TRUE(StringToAutoInstallPolicy(text, back)) << text;
        EXPECT_EQ(back, policy);
    }
    EXPECT_EQ(AutoInstallPolicyToString(Zov::eAutoInstallPolicy_InstallOrUpdateOnOrlenLaunch),
              "install_or_update_on_orlen_launch");
    // Unlike the install types, an unknown policy leaves empty text and not a placeholder; the old
    // content must be gone.
    std::string out = "stale";
    EXPECT_FALSE(AutoInstallPolicyToString(static_cast<Zov::EAutoInstallPolicy>(5), out));
    EXPECT_EQ(out, "");
    auto policy = Zov::eAutoInstallPolicy_InstallOnOrlenLaunch;
    EXPECT_FALSE(StringToAutoInstallPolicy("always", policy));
    EXPECT_EQ(policy, Zov::eAutoInstallPolicy_None);
}

TEST(ZovEnumNames, ErrorOriginAndSeverity)
{
    auto origin = Zov::eErrorOrigin_Disk;
    EXPECT_TRUE(StringToErrorOrigin("cloud", origin));
    EXPECT_EQ(origin, Zov::eErrorOrigin_Cloud);
    EXPECT_TRUE(StringToErrorOrigin("disk", origin));
    EXPECT_EQ(origin, Zov::eErrorOrigin_Disk);
    // The capital D makes this a stranger. The output held Disk from the call before, so ending up
    // as Cloud shows that Cloud is the fallback for unknown origins.
    EXPECT_FALSE(StringToErrorOrigin("Disk", origin));
    EXPECT_EQ(origin, Zov::eErrorOrigin_Cloud);

    const std::pair<const char*, Zov::EErrorSeverity> severities[] = {
        {"none", Zov::eErrorSeverity_None},
        {"minor", Zov::eErrorSeverity_Minor},
        {"major", Zov::eErrorSeverity_Major},
        {"critical", Zov::eErrorSeverity_Critical}};
    for (const auto& [text, value] : severities) {
        auto out = Zov::eErrorSeverity_None;
        EXPECT_TRUE(StringToErrorSeverity(text, out));
        EXPECT_EQ(out, value);
    }
    // Unknown text gives Minor, not None, although the call returns false. A caller that ignores
    // the result still sees an error of some weight.
    auto out = Zov::eErrorSeverity_Critical;
    EXPECT_FALSE(StringToErrorSeverity("warning", out));
    EXPECT_EQ(out, Zov::eErrorSeverity_Minor);
}

TEST(ZovToolTags, ToolTagNames)
{
    EXPECT_EQ(ZovToolTags::ToolTagToString(Zov::eToolType_Package), "package");
    EXPECT_EQ(ZovToolTags::ToolTagToString(Zov::eToolType_AudioTrack), "audio_track");
    EXPECT_EQ(ZovToolTags::ToolTagToString(Zov::eToolType_History), "history");
}

TEST(ZovToolTags, UnknownToolTagReportsOneAssertion)
{
    // Has to exist before the calls, so that the failed assertions are collected and can be
    // examined.
    zovtest::AssertRecorder asserts;
    EXPECT_EQ(ZovToolTags::ToolTagToString(static_cast<Zov::EToolType>(14)), "");
    EXPECT_EQ(ZovToolTags::ToolTagToString(static_cast<Zov::EToolType>(-1)), "");
    const auto reports = asserts.Reports();
    // Each unknown tag reports once, so two calls give two reports, and both still return empty
    // text.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].condition, "false");
    EXPECT_EQ(reports[0].function, "ToolTagToString");
    EXPECT_EQ(reports[0].file, "ZovToolTags.cpp");
}

TEST(ZovToolTags, ToolFormatsByHash)
{
    EXPECT_EQ(ZovToolTags::StringToToolFormat("description"), Zov::eToolFormat_Description);
    EXPECT_EQ(ZovToolTags::StringToToolFormat("bedrock"), Zov::eToolFormat_Bedrock);
    EXPECT_EQ(ZovToolTags::StringToToolFormat("llama"), Zov::eToolFormat_Llama);
    EXPECT_EQ(ZovToolTags::StringToToolFormat("mcp"), Zov::eToolFormat_MCP);
    EXPECT_EQ(ZovToolTags::StringToToolFormat(""), Zov::eToolFormat_None);
    // A differing capital changes the hash, so the lookup ends at None, as it does for empty text.
    EXPECT_EQ(ZovToolTags::StringToToolFormat("Description"), Zov::eToolFormat_None);
}
