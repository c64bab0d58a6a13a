/*
 * Checks the mapping between reboot statuses and their text names in both directions. Numbers
 * outside the known statuses become an empty string, and unknown text is refused through the
 * return value with the status set to none.
 */
#include "runtime/system/ZovRebootStatus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

TEST(ZovRebootStatusTest, NamesOfTheStatuses)
{
    // The empty string stands both for status 0 and for numbers out of range, so a name alone
    // cannot tell them apart.
    const struct {
        int32_t status;
        const char* name;
    } cases[] = {
        {0, ""},
        {1, "reboot_required"},
        {2, "reboot_required_kext"},
        {3, "reboot_required_dext"},
        {4, ""},
        {-1, ""},
        {INT32_MAX, ""},
        {INT32_MIN, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RebootStatusToString(c.status), c.name) << c.status;
}

TEST(ZovRebootStatusTest, ReadingNamesBack)
{
    // Names match exactly, including case and trailing spaces. Empty text is a known name for
    // none, so only the returned bool separates it from a failed lookup.
    const struct {
        const char* text;
        bool known;
        Zov::ERebootStatus status;
    } cases[] = {
        {"", true, Zov::eRebootStatus_None},
        {"reboot_required", true, Zov::eRebootStatus_Required},
        {"reboot_required_kext", true, Zov::eRebootStatus_RequiredKext},
        {"reboot_required_dext", true, Zov::eRebootStatus_RequiredDext},
        {"REBOOT_REQUIRED", false, Zov::eRebootStatus_None},
        {"reboot_required ", false, Zov::eRebootStatus_None},
        {"reboot", false, Zov::eRebootStatus_None},
        {"1", false, Zov::eRebootStatus_None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A failed lookup also clears what the status held before.
        Zov::ERebootStatus status = Zov::eRebootStatus_RequiredDext;
        EXPECT_EQ(StringToRebootStatus(c.text, status), c.known);
        EXPECT_EQ(status, c.status);
    }
}
