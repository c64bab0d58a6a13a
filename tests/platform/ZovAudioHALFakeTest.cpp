/*
 * Drives the fake audio HAL through its JSON descriptions. One test reads back a description that
 * mixes good values, absent members and reads told to fail. The next gives malformed descriptions
 * to both FromJSON and SetDescription and checks that a living fake keeps its old content. The
 * last puts a fake into the factory, which is shared by the whole process, so Install has to be
 * paired with Uninstall before the test ends.
 */
#include "platform/testing/ZovAudioHALFake.h"

#include <gtest/gtest.h>

namespace {

using Status = ZovAudioHAL::Status;
using EStringProperty = ZovAudioHAL::EStringProperty;
using EScope = ZovAudioHAL::EScope;

// The second device has no object number and so becomes 2, the number default_output refers to.
// Transports are four-character codes, which is why "usb " carries a space. A fail list names the
// reads that report an error: inside a device for that device, at the top for reads of the whole
// system.
constexpr const char* kTwoDevices = R"({
  "devices": [
    {"object": 7, "name": "Pellin 8", "manufacturer": "Zovra", "transport": "usb ",
     "uid": "Zovra:Pellin 8:1", "inputs": [2, 2], "outputs": [8],
     "rates": [44100, [88200, 96000]]},
    {"name": "", "transport": "blue", "fail": ["uid", "rates"]}
  ],
  "default_input": 7, "default_output": 2,
  "bluetooth": [{"address": "00-1a-7d-da-71-13", "name": "Headset"},
                {"address": "00:1A:7D:DA:71:14"}],
  "fail": ["default_output"]
})";

} // namespace

TEST(ZovAudioHALFake, AnswersWhatTheDescriptionHolds)
{
    std::string error;
    const auto hal = ZovAudioHALFake::FromJSON(kTwoDevices, &error);
    ASSERT_TRUE(hal) << error;

    std::vector<ZovAudioHAL::ObjectID> devices;
    ASSERT_EQ(hal->GetDevices(devices), ZovAudioHAL::kNoError);
    EXPECT_EQ(devices, (std::vector<ZovAudioHAL::ObjectID>{7, 2})) << "index + 1 by default";

    std::optional<std::string> text;
    ASSERT_EQ(hal->GetString(7, EStringProperty::Name, text), ZovAudioHAL::kNoError);
    EXPECT_EQ(text, "Pellin 8");
    // Filled beforehand to prove that a successful read of an absent member resets the text.
    text = "left alone";
    ASSERT_EQ(hal->GetString(7, EStringProperty::ModelUID, text), ZovAudioHAL::kNoError);
    EXPECT_FALSE(text) << "an absent text is a null text";
    ASSERT_EQ(hal->GetString(2, EStringProperty::Name, text), ZovAudioHAL::kNoError);
    EXPECT_EQ(text, "") << "an empty text is not null";
    // "uid" is in this device's fail list, so the status is an error, whereas a merely absent text
    // succeeds with null.
    EXPECT_EQ(hal->GetString(2, EStringProperty::DeviceUID, text),
              ZovAudioHAL::kUnknownPropertyError);
    EXPECT_EQ(hal->GetString(99, EStringProperty::Name, text), ZovAudioHAL::kBadObjectError);

    uint32_t transport = 0;
    ASSERT_EQ(hal->GetTransportType(2, transport), ZovAudioHAL::kNoError);
    EXPECT_EQ(transport, ZovAudioHAL::kTransportBluetooth);

    ZovAudioHAL::StreamLayout layout;
    // [2, 2] means two streams of two channels each, not one stream of four.
    ASSERT_EQ(hal->GetStreamLayout(7, EScope::Input, layout), ZovAudioHAL::kNoError);
    EXPECT_EQ(layout, (ZovAudioHAL::StreamLayout{2, 2}));
    ASSERT_EQ(hal->GetStreamLayout(2, EScope::Output, layout), ZovAudioHAL::kNoError);
    EXPECT_TRUE(layout.empty()) << "absent streams are an empty layout";

    std::vector<ZovAudioHAL::RateRange> rates;
    // A single number becomes a range with equal ends, 44100 to 44100, while a pair gives the
    // minimum and the maximum.
    ASSERT_EQ(hal->GetNominalSampleRates(7, rates), ZovAudioHAL::kNoError);
    ASSERT_EQ(rates.size(), 2u);
    EXPECT_EQ(rates[0].mMinimum, 44100);
    EXPECT_EQ(rates[0].mMaximum, 44100);
    EXPECT_EQ(rates[1].mMinimum, 88200);
    EXPECT_EQ(rates[1].mMaximum, 96000);
    EXPECT_EQ(hal->GetNominalSampleRates(2, rates), ZovAudioHAL::kUnknownPropertyError);

    ZovAudioHAL::ObjectID chosen = 0;
    ASSERT_EQ(hal->GetDefaultDevice(EScope::Input, chosen), ZovAudioHAL::kNoError);
    EXPECT_EQ(chosen, 7u);
    // The description does hold a default output, but the top-level fail entry wins over it.
    EXPECT_EQ(hal->GetDefaultDevice(EScope::Output, chosen), ZovAudioHAL::kUnknownPropertyError);

    const auto paired = hal->GetPairedBluetoothDevices();
    ASSERT_EQ(paired.size(), 2u);
    // Each pair of hex digits gives one byte, here from a text with hyphens and lower-case
    // letters.
    EXPECT_EQ(paired[0].mAddress, (std::array<uint8_t, 6>{0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13}));
    EXPECT_EQ(paired[0].mNameOrAddress, "Headset");
    // Without a name mName stays empty, and mNameOrAddress falls back on the address written with
    // colons.
    EXPECT_EQ(paired[1].mName, "");
    EXPECT_EQ(paired[1].mNameOrAddress, "00:1A:7D:DA:71:14");
}

// Most rows break a single rule. "usb" has three characters where four are needed, [96000, 44100]
// has its minimum above its maximum, and "name" is not a read that the top-level fail list knows.
TEST(ZovAudioHALFake, MalformedDescriptionsAreRefusedWithAReason)
{
    const struct {
        const char* description;
        // A fragment the error has to contain, so the wording around it is free to change.
        const char* reason;
    } cases[] = {
        {"{\"devices\": [", "not JSON"},
        {"[]", "must be an object"},
        {R"({"speakers": []})", "unknown member \"speakers\""},
        {R"({"devices": {}})", "\"devices\" must be an array"},
        {R"({"devices": [3]})", "device 0 must be an object"},
        {R"({"devices": [{"transport": "usb"}]})", "four characters"},
        {R"({"devices": [{"name": 5}]})", "\"name\" must be a text or null"},
        {R"({"devices": [{"inputs": [2, -1]}]})", "array of channel counts"},
        {R"({"devices": [{"rates": [[96000, 44100]]}]})", "[minimum, maximum]"},
        {R"({"devices": [{"rates": ["fast"]}]})", "[minimum, maximum]"},
        {R"({"devices": [{"fail": ["volume"]}]})", "unknown read \"volume\""},
        {R"({"devices": [{"object": 0}]})", "object number 0"},
        {R"({"devices": [{"object": 3}, {"object": 3}]})", "used twice"},
        {R"({"devices": [{"speed": 1}]})", "device 0: unknown member \"speed\""},
        {R"({"default_input": -1})", "\"default_input\" must be an object number"},
        {R"({"bluetooth": [{"address": "00-1A-7D-DA-71"}]})", "six hex bytes"},
        {R"({"bluetooth": [{"address": "00-1A-7D-DA-71-1G"}]})", "six hex bytes"},
        {R"({"fail": ["name"]})", "unknown read \"name\""},
    };
    // One fake serves all rows, so a refused description that altered it in any of them would show
    // in the name check after the loop.
    auto hal = ZovAudioHALFake::FromJSON(R"({"devices": [{"name": "kept"}]})");
    ASSERT_TRUE(hal);
    for (const auto& c : cases) {
        // New for each row, so a message left by the row before cannot satisfy the check.
        std::string error;
        EXPECT_FALSE(ZovAudioHALFake::FromJSON(c.description, &error)) << c.description;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.description << " -> " << error;
        // Comes after the check of the reason because it is handed the same error string.
        EXPECT_FALSE(hal->SetDescription(c.description, error)) << c.description;
    }
    std::optional<std::string> name;
    ASSERT_EQ(hal->GetString(1, EStringProperty::Name, name), ZovAudioHAL::kNoError);
    EXPECT_EQ(name, "kept") << "a refused description leaves the old one";
}

TEST(ZovAudioHALFake, InstalledFakeIsWhatTheFactoryGives)
{
    auto hal = ZovAudioHALFake::FromJSON("{}");
    ZovAudioHALFake::Install(hal);
    // Compared by address: the factory has to hand out the installed object itself, not a copy.
    EXPECT_EQ(ZovAudioHAL::Create().get(), hal.get());
    ZovAudioHALFake::Uninstall();
    // hal is still held here, so its address cannot be reused by a new object and differing
    // pointers really mean differing objects.
    EXPECT_NE(ZovAudioHAL::Create().get(), hal.get());
}
