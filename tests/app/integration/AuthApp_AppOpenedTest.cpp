// What "App Opened" tells of the machine: the audio devices without the
// built-in ones (fake audio hardware), and a processor clock only when the
// machine reports one (its reports replaced in a private mount namespace).

#include "app/AuthApp_Analytics.h"

#include "foundation/ZovVar.h"
#include "platform/testing/ZovAudioHALFake.h"
#include "support/PrivateNamespace.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Checks the payload of AppOpenedPayload against hardware the test controls. The fixture installs
// this fake audio hardware before each test and removes it afterwards, so the device list does not
// depend on the real machine. The clock test goes further: it builds the payload in a child whose
// processor reports are covered by temporary files, and the child hands its findings back as
// key=value text for the parent to compare.
constexpr const char* kHardware = R"({
  "devices": [
    {"object": 10, "name": "Built-in Output", "manufacturer": "Apple Inc.", "transport": "bltn",
     "uid": "BuiltInSpeakerDevice", "outputs": [2], "rates": [44100, 48000]},
    {"object": 11, "name": "Built-in Microphone", "transport": "bltn",
     "uid": "BuiltInMicrophoneDevice", "inputs": [1], "rates": [[44100, 96000]]},
    {"object": 12, "name": "Pellin 8", "manufacturer": "Zovra", "transport": "usb ",
     "uid": "AppleUSBAudioEngine:Zovra:Pellin 8 MkII:1", "inputs": [10], "outputs": [12, 2],
     "rates": [[8000, 192000]]}
  ],
  "default_input": 11, "default_output": 10
})";

class AppOpenedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        const auto hal = ZovAudioHALFake::FromJSON(kHardware, &error);
        ASSERT_TRUE(hal) << error;
        ZovAudioHALFake::Install(hal);
    }
    void TearDown() override { ZovAudioHALFake::Uninstall(); }
};

TEST_F(AppOpenedTest, TheDevicesLeaveOutTheBuiltInOnes)
{
    const ZovJsonDocument payload = AuthApp_Analytics::AppOpenedPayload();
    const ZovJsonValue& devices = payload["app_data"]["devices"];
    ASSERT_TRUE(devices.IsArray()) << ZovVar::ToJSONString(payload);
    std::vector<std::string> names;
    for (const ZovJsonValue& device : devices.GetArray()) {
        names.emplace_back(device["name"].GetString());
        EXPECT_STRNE(device["type"].GetString(), "built_in");
    }
    EXPECT_EQ(names, std::vector<std::string>{"Pellin 8"}) << ZovVar::ToJSONString(payload);
    EXPECT_EQ(devices[0]["num_inputs"].GetInt(), 10);
    // The outputs of the device's two entries are added up: 12 + 2 = 14. Its single input entry
    // gives 10 directly.
    EXPECT_EQ(devices[0]["num_outputs"].GetInt(), 14);
}

TEST_F(AppOpenedTest, AClockIsSentOnlyWhenTheMachineReportsOne)
{
    const char* const kFrequencyFile = "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq";
    // Both sources in a row agree, so the result does not depend on which one is read: 2400000 kHz
    // / 1000 is 2400, and 2400.700 MHz gives 2400 only with the fraction dropped, since rounding
    // would give 2401. Zero counts as no report, like a missing line.
    const struct {
        const char* name;
        const char* cpuinfo;
        const char* maxFrequencyKHz; // for machines that report cpufreq
        const char* clock;
    } rows[] = {
        {"reported", "processor\t: 0\ncpu MHz\t\t: 2400.700\n", "2400000", "2400"},
        {"zero", "processor\t: 0\ncpu MHz\t\t: 0.000\n", "0", "none"},
        {"absent", "processor\t: 0\n", "", "none"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        zovtest::TempDir dir;
        const std::string cpuinfo = (dir.Path() / "cpuinfo").string();
        const std::string frequency = (dir.Path() / "max_freq").string();
        // The unnamed stream closes at the end of the statement, so the text is on disk before the
        // child mounts the file.
        std::ofstream(cpuinfo) << row.cpuinfo;
        std::ofstream(frequency) << row.maxFrequencyKHz << "\n";
        const zovtest::ChildResult child =
            zovtest::RunInPrivateMountNamespace([&]() -> std::string {
                if (::mount(cpuinfo.c_str(), "/proc/cpuinfo", nullptr, MS_BIND, nullptr) != 0)
                    return std::string("mount cpuinfo: ") + std::strerror(errno);
                // A bind mount needs an existing target, so on machines without cpufreq only
                // cpuinfo is replaced.
                if (std::filesystem::exists(kFrequencyFile) &&
                    ::mount(frequency.c_str(), kFrequencyFile, nullptr, MS_BIND, nullptr) != 0)
                    return std::string("mount cpufreq: ") + std::strerror(errno);
                const ZovJsonDocument payload = AuthApp_Analytics::AppOpenedPayload();
                // A missing member becomes "none", which keeps it distinct from a clock sent as 0.
                const std::string clock = payload.HasMember("clock_speed_mhz")
                                              ? ZovVar::ToJSONString(payload["clock_speed_mhz"])
                                              : std::string("none");
                // The device count shows that the fake hardware installed by SetUp also reaches
                // the payload built in the child.
                return "clock=" + clock +
                       "\ndevices=" + std::to_string(payload["app_data"]["devices"].Size()) + "\n";
            });
        // The skip returns from the whole test, so the remaining rows are not tried either.
        if (child.mRefused)
            GTEST_SKIP() << "private mount namespaces are refused here: " << child.mText;
        ASSERT_TRUE(child.mFinished) << child.mText;
        std::map<std::string, std::string> got = zovtest::KeyValueLines(child.mText);
        // A key missing from the child's text reads as an empty string, so the comparison fails
        // and prints that text, such as a mount error.
        EXPECT_EQ(got["clock"], row.clock) << child.mText;
        EXPECT_EQ(got["devices"], "1") << child.mText;
    }
}

} // namespace
