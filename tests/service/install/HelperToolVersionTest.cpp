/*
 * Exercises three parts of the helper-tool support without a tool running: reading a version
 * answer and holding it against the minimum, rounding a progress percentage, and judging whether a
 * program file is trusted. The answers under test and the minimum go through the same Parse, and a
 * table states the four numbers and both verdicts for each text. The trust check looks at real
 * files and needs root, so it skips itself for other users.
 */
#include "service/install/HelperToolVersion.h"
#include "service/install/HelperToolClientLinux.h"
#include "service/install/HelperToolRootSteps.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace {

TEST(HelperToolVersion, ParsesTheFirstRunOfDigitsAndComparesWithTheMinimum)
{
    struct Row {
        const char* mText;
        int mMajor, mMinor, mPatch, mBuild;
        bool mValid, mSatisfies;
    };
    // A higher major does not satisfy the minimum: 4.2.0 passes and 5.0.0 fails. A run with too
    // few numbers is passed over and the scan goes on, so "1.2.x 4.1.3" gives 4.1.3. A missing
    // fourth number reads as 0, and a major too large for 32 bits stops at INT32_MAX instead of
    // wrapping.
    const Row rows[] = {
        {"4.1.1", 4, 1, 1, 0, true, true},
        {"4.1.1.0", 4, 1, 1, 0, true, true},
        {"v4.1.2 beta", 4, 1, 2, 0, true, true},
        {"4.2.0", 4, 2, 0, 0, true, true},
        {"4.1.1.7", 4, 1, 1, 7, true, true},
        {"4.1.0", 4, 1, 0, 0, true, false},
        {"4.0.9", 4, 0, 9, 0, true, false},
        {"5.0.0", 5, 0, 0, 0, true, false},
        {"", 0, 0, 0, 0, false, false},
        {"abc", 0, 0, 0, 0, false, false},
        {"1.2", 0, 0, 0, 0, false, false},
        {"1.2.x 4.1.3", 4, 1, 3, 0, true, true},
        {"4.1.1.", 4, 1, 1, 0, true, true},
        {"99999999999.1.1", INT32_MAX, 1, 1, 0, true, false},
    };
    const HelperToolVersion minimum = HelperToolVersion::Parse(kMinimumHelperToolVersion);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mText);
        const HelperToolVersion v = HelperToolVersion::Parse(row.mText);
        EXPECT_EQ(v.mMajor, row.mMajor);
        EXPECT_EQ(v.mMinor, row.mMinor);
        EXPECT_EQ(v.mPatch, row.mPatch);
        EXPECT_EQ(v.mBuild, row.mBuild);
        EXPECT_EQ(v.IsValid(), row.mValid);
        // An answer without a version has four zeros, so validity is asked before the comparison.
        EXPECT_EQ(v.IsValid() && v.SatisfiesMinimum(minimum), row.mSatisfies);
    }
}

TEST(HelperToolVersion, AMebibyteAnswerIsScannedNotFatal)
{
    const std::string digits(1u << 20, '7');
    // The two long runs form only a pair, too short for a version, so the scan has to pass 2 MiB
    // of digits before it finds 4.1.1.
    const HelperToolVersion v = HelperToolVersion::Parse(digits + "." + digits + " 4.1.1");
    EXPECT_EQ(v.mMajor, 4);
    EXPECT_EQ(v.mPatch, 1);
    EXPECT_FALSE(HelperToolVersion::Parse(std::string(1u << 20, '.')).IsValid());
}

TEST(HelperToolVersion, PercentagesAreRoundedToTwoDecimalsHalvesAwayFromZero)
{
    EXPECT_EQ(HelperToolClientLinux::RoundPercent(33.337), 33.34f);
    // -0.125 and 37.125 are exact in binary, so they are true halves: -12.5 hundredths becomes
    // -13, not -12.
    EXPECT_EQ(HelperToolClientLinux::RoundPercent(-0.125), -0.13f);
    EXPECT_EQ(HelperToolClientLinux::RoundPercent(37.125), 37.13f);
    EXPECT_EQ(HelperToolClientLinux::RoundPercent(99.994), 99.99f);
    EXPECT_EQ(HelperToolClientLinux::RoundPercent(-1), -1.0f);
    EXPECT_EQ(HelperToolClientLinux::RoundPercent(100), 100.0f);
}

TEST(HelperToolRootSteps, OnlyARootOwnedProgramNobodyElseMayWriteIsTrusted)
{
    if (getuid() != 0)
        GTEST_SKIP() << "ownership by root needs root";
    namespace fs = std::filesystem;
    zovtest::TempDir dir;
    // The temporary folder's parents include /tmp, writable by everyone.
    std::string reason;
    const fs::path program = dir.Path() / "client";
    std::ofstream(program) << "x";
    EXPECT_FALSE(HelperToolRootSteps::IsTrustedProgram(program.string(), reason));
    // The file itself was just created by root, so the reason text has to show that write access
    // for others was what refused it.
    EXPECT_NE(reason.find("writable by others"), std::string::npos) << reason;
    EXPECT_TRUE(HelperToolRootSteps::IsTrustedProgram("/bin/sh", reason)) << reason;
    EXPECT_FALSE(HelperToolRootSteps::IsTrustedProgram("/no/such/program", reason));
}

} // namespace
