// The device manager over the audio HAL: fake devices described in JSON
// become records, are dropped, classified, named and ordered.

#include "runtime/audio/ZovDriverManager_OSX.h"

#include "platform/ZovAudioHALAlsa.h"
#include "platform/testing/ZovAudioHALFake.h"
#include "runtime/DriverManagerRecorder.h"
#include "support/AssertRecorder.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using Device = ZovDriverManager::Device;
using DeviceList = ZovDriverManager::DeviceList;
using Events = std::vector<std::string>;

// Nineteen devices, each chosen for one rule of the enumeration. Inputs and outputs list channels
// per stream and are added up, so [12, 2] means 14 outputs and [0, 0] means none. A rate is a
// single number or a pair giving the two ends of a range. A device without "uid" tests the
// fallback to its model UID or to a generated ID, and one without "name" tests the names given by
// transport.
constexpr const char* kMachine = R"({
  "devices": [
    {"object": 10, "name": "Built-in Output", "manufacturer": "Apple Inc.", "transport": "bltn",
     "uid": "BuiltInSpeakerDevice", "outputs": [2], "rates": [44100, 48000]},
    {"object": 11, "name": "Built-in Microphone", "transport": "bltn",
     "uid": "BuiltInMicrophoneDevice", "inputs": [1], "rates": [[44100, 96000]]},
    {"object": 12, "name": "Pellin 8", "manufacturer": "Zovra", "transport": "usb ",
     "uid": "AppleUSBAudioEngine:Zovra:Pellin 8 MkII:1", "inputs": [10],
     "outputs": [12, 2], "rates": [[8000, 192000]]},
    {"object": 13, "name": "Tarvik HD", "manufacturer": "Zovra Inc.", "transport": "thun",
     "uid": "tarvik-1", "inputs": [32], "outputs": [32], "rates": [48000]},
    {"object": 14, "name": "Aggregate", "transport": "grup", "uid": "agg-1",
     "inputs": [2], "outputs": [2], "rates": [48000]},
    {"object": 15, "name": "Silent", "transport": "virt", "uid": "silent",
     "inputs": [], "outputs": [0, 0], "rates": [48000]},
    {"object": 16, "transport": "blue", "uid": "00-1A-7D-DA-71-13:output",
     "outputs": [2], "rates": [44100]},
    {"object": 17, "name": "", "transport": "blea", "uid": "AA-BB-CC-DD-EE-FF:input",
     "inputs": [1], "rates": [16000, 48000]},
    {"object": 18, "transport": "ccwl", "uid": "ccw-1", "inputs": [1], "rates": [48000]},
    {"object": 19, "transport": "virt", "uid": "v-1", "inputs": [2], "outputs": [2],
     "rates": [48000]},
    {"object": 20, "name": "Loopback", "manufacturer": "Rogue", "transport": "virt",
     "model_uid": "rogue-loop", "inputs": [2], "outputs": [2], "rates": [48000]},
    {"object": 21, "name": "Mystery", "manufacturer": "Acme", "transport": "usb ",
     "inputs": [2], "outputs": [2], "rates": [44100]},
    {"object": 22, "name": "Nameless Maker", "transport": "usb ", "inputs": [2],
     "rates": [44100]},
    {"object": 23, "name": "Old Box", "transport": "usb ", "uid": "old-box", "outputs": [2],
     "rates": [32000]},
    {"object": 24, "name": "Broken", "uid": "broken", "transport": "usb ", "outputs": [2],
     "rates": [48000], "fail": ["manufacturer"]},
    {"object": 25, "name": "Rateless", "uid": "rateless", "transport": "usb ", "outputs": [2]},
    {"object": 26, "name": "Zov Aggregate", "manufacturer": "Zovra", "transport": "virt",
     "uid": "Zov Aggregated Device 1", "inputs": [2], "outputs": [2], "rates": [48000]},
    {"object": 27, "name": "Scarlett 2i2", "manufacturer": "Focusrite", "transport": "usb ",
     "uid": "focusrite-1", "inputs": [2], "outputs": [2], "rates": [44100, 48000]},
    {"object": 28, "transport": "blue", "uid": "11-22-33-44-55-66:output", "outputs": [2],
     "rates": [48000]}
  ],
  "default_input": 11, "default_output": 10,
  "bluetooth": [{"address": "00-1A-7D-DA-71-14", "name": "Other Headset"},
                {"address": "00-1a-7d-da-71-13", "name": "Headset"},
                {"address": "11-22-33-44-55-66", "name_or_address": "11-22-33-44-55-66"}]
})";

// What a connected record must show.
struct Expected {
    const char* id;
    const char* name;
    int32_t category;
    // 13 is the default of a fresh record and stands for every device that is neither Tarvik nor
    // Pellin here.
    int32_t model;
    int32_t inputs;
    int32_t outputs;
    bool defaultInput;
    bool defaultOutput;
};

// Managers are made inside the test bodies, so they are gone before the members below, which they
// refer to, are destroyed.
class DriverManagerOSXTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Written before any manager exists. The two brands are enough to tell a device ranked by
        // priority from one that stays Other.
        std::ofstream(mDir.Path() / "brands.json")
            << R"({"Focusrite": {"priority": "high"}, "Rogue": {"priority": "medium"}})";
    }

    // A snapshot manager over the description, brands from the test's file.
    std::unique_ptr<ZovDriverManager_OSX> MakeManager(const std::string& description,
                                                      bool snapshot = true)
    {
        std::string error;
        // The member keeps the latest fake, so a test can give it a new description while the
        // manager made with it is alive.
        mHAL = ZovAudioHALFake::FromJSON(description, &error);
        EXPECT_TRUE(mHAL) << error;
        auto manager = std::make_unique<ZovDriverManager_OSX>(mHAL);
        manager->SetBrandsFilePath(mDir.Path() / "brands.json");
        // Must be set before the first refresh, since it decides whether the enumeration tries to
        // listen to the devices it finds.
        manager->mSnapshotOnly = snapshot;
        manager->AddListener(&mRecorder);
        return manager;
    }

    static std::vector<std::string> IDs(const DeviceList& devices)
    {
        std::vector<std::string> ids;
        for (const Device& device : devices)
            ids.push_back(device.mID);
        return ids;
    }

    zovtest::LogCapture mLog{eZovLog_Severity_MoreInfo};
    zovtest::TempDir mDir;
    std::shared_ptr<ZovAudioHALFake> mHAL;
    zovtest::DriverManagerRecorder mRecorder;
};

} // namespace

TEST_F(DriverManagerOSXTest, FakeMachineGivesCategoriesModelsAndNames)
{
    // Made before the manager so that an assertion raised at any point of its life is recorded.
    zovtest::AssertRecorder asserts;
    auto manager = MakeManager(kMachine);
    manager->Refresh();

    using M = ZovDriverManager;
    // Names can differ from the description: "Tarvik HD" is shown as "Tarvik". The headset's name
    // comes from the Bluetooth list, where the address in its UID, without ":output", matches an
    // entry written in lower case. The other low-energy device has no entry and is called
    // "Bluetooth", and a device with transport "virt" and no name becomes "Unknown".
    const std::vector<Expected> expected = {
        {"tarvik-1", "Tarvik", M::eDeviceCategory_TarvikThunderbolt, 4, 32, 32, false, false},
        {"AppleUSBAudioEngine:Zovra:Pellin 8 MkII:1", "Pellin 8", M::eDeviceCategory_Pellin, 11,
         10, 14, false, false},
        {"focusrite-1", "Scarlett 2i2", M::eDeviceCategory_ThirdPartyHigh, 13, 2, 2, false, false},
        {"BuiltInSpeakerDevice", "Built-in Output", M::eDeviceCategory_BuiltIn, 13, 0, 2, false,
         true},
        {"BuiltInMicrophoneDevice", "Built-in Microphone", M::eDeviceCategory_BuiltIn, 13, 1, 0,
         true, false},
        // Category 9: the complete devices first, then those with one direction.
        {"v-1", "Unknown", M::eDeviceCategory_Other, 13, 2, 2, false, false},
        {"rogue-loop", "Loopback", M::eDeviceCategory_ThirdPartyMedium, 13, 2, 2, false, false},
        {"Generated ID:Mystery:Acme", "Mystery", M::eDeviceCategory_Other, 13, 2, 2, false, false},
        {"00-1A-7D-DA-71-13:output", "Headset", M::eDeviceCategory_Other, 13, 0, 2, false, false},
        {"AA-BB-CC-DD-EE-FF:input", "Bluetooth", M::eDeviceCategory_Other, 13, 1, 0, false,
         false},
        {"ccw-1", "iPhone Microphone", M::eDeviceCategory_Other, 13, 1, 0, false, false},
        {"Generated ID:Nameless Maker", "Nameless Maker", M::eDeviceCategory_Other, 13, 2, 0,
         false, false},
        {"11-22-33-44-55-66:output", "11-22-33-44-55-66", M::eDeviceCategory_Other, 13, 0, 2,
         false, false},
    };
    // The sort is by category, so the medium-priority brand sits with category 5.
    std::vector<Expected> ordered;
    // Rebuilds the manager's stable sort from the table: the categories run from 0 to 11 and,
    // within one, the table's order stays. That order is therefore part of the expectation.
    for (int32_t category = 0; category <= 11; ++category)
        for (const Expected& e : expected)
            if (e.category == category)
                ordered.push_back(e);

    const DeviceList& connected = manager->mConnectedDevices;
    std::vector<std::string> wantIDs;
    for (const Expected& e : ordered)
        wantIDs.push_back(e.id);
    // Asserted, not merely expected, because the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(IDs(connected), wantIDs);
    for (size_t i = 0; i < ordered.size(); ++i) {
        const Expected& e = ordered[i];
        const Device& d = connected[i];
        EXPECT_EQ(d.mName, e.name) << e.id;
        EXPECT_EQ(d.mCategory, e.category) << e.id;
        EXPECT_EQ(d.mModel, e.model) << e.id;
        EXPECT_EQ(d.mNumInputs, e.inputs) << e.id;
        EXPECT_EQ(d.mNumOutputs, e.outputs) << e.id;
        EXPECT_EQ(d.mNumOutputsEnumerated, e.outputs) << e.id;
        EXPECT_EQ(d.mIsDefaultInput, e.defaultInput) << e.id;
        EXPECT_EQ(d.mIsDefaultOutput, e.defaultOutput) << e.id;
        EXPECT_FALSE(d.mIsUnsupported) << e.id;
    }
    // Position 1 is the Pellin, behind the only category 0 device. The transport keeps its
    // trailing space.
    EXPECT_EQ(connected[1].mTransport, "usb ");

    // Only the device without any valid rate is unsupported; the silent, the
    // aggregate, the broken and the rateless devices are nowhere.
    ASSERT_EQ(IDs(manager->mUnsupportedDevices), (std::vector<std::string>{"old-box"}));
    // A device whose rates are all invalid, here 32000 alone, is kept apart with a mark, while a
    // device that has no rates at all is dropped.
    EXPECT_TRUE(manager->mUnsupportedDevices[0].mIsUnsupported);
    EXPECT_TRUE(mLog.Contains("Get: 'Old Box' has no valid sample rates - marking unsupported"));

    // Rate ranges count by their ends.
    EXPECT_EQ(manager->mSampleRates.at("AppleUSBAudioEngine:Zovra:Pellin 8 MkII:1"),
              (std::set<double>{8000, 192000}));
    // Of the ends 8000 and 192000 only the second is a valid rate. Rates inside the range, such as
    // 48000, are not counted although the device covers them.
    EXPECT_EQ(manager->GetValidSampleRates("AppleUSBAudioEngine:Zovra:Pellin 8 MkII:1"),
              (std::set<double>{192000}));
    EXPECT_EQ(manager->mSampleRates.at("BuiltInMicrophoneDevice"),
              (std::set<double>{44100, 96000}));

    // Object numbers are kept for every device that got as far as its ID.
    EXPECT_EQ(manager->mAudioDeviceIDs.at("tarvik-1"), 13u);
    EXPECT_EQ(manager->mAudioDeviceIDs.at("silent"), 15u);
    // The ID is noted during enumeration, and the device is left out only later, when
    // PrepareDeviceList filters IDs of this kind.
    EXPECT_EQ(manager->mAudioDeviceIDs.at("Zov Aggregated Device 1"), 26u);
    EXPECT_EQ(manager->mAudioDeviceIDs.count("agg-1"), 0u) << "an aggregate stops before";
    // The manufacturer is read before the ID is noted, so a failure there leaves no trace in the
    // map.
    EXPECT_EQ(manager->mAudioDeviceIDs.count("broken"), 0u);

    EXPECT_TRUE(mLog.Contains("Couldn't find the name: transport=virt"));
    EXPECT_TRUE(mLog.Contains("Missing ID: 'Mystery' 'Acme'"));
    EXPECT_TRUE(mLog.Contains("Generated ID: 'Generated ID:Mystery:Acme'"));
    // Nineteen object numbers of four bytes each make the 76.
    EXPECT_TRUE(mLog.Contains("FindConnectedDevices AudioObjectGetPropertyDataSize size=76, res=0"));
    // The index counts from 0, so 18 is the last of the nineteen, object 28.
    EXPECT_TRUE(mLog.Contains("FindConnectedDevices device_id(18) = 28"));
    EXPECT_TRUE(mLog.Contains("DetermineType: Is 3rd Party - Scarlett 2i2"));
    EXPECT_TRUE(asserts.Empty()) << "a snapshot listens to no device";
}

TEST_F(DriverManagerOSXTest, RefreshTellsOfChangesAndDumpsUnsupportedOnlyOnChange)
{
    const std::string two = R"({"devices": [
        {"object": 1, "name": "A", "uid": "a", "transport": "usb ", "inputs": [2], "outputs": [2],
         "rates": [48000]},
        {"object": 2, "name": "B", "uid": "b", "transport": "usb ", "outputs": [2],
         "rates": [32000]}]})";
    auto manager = MakeManager(two);
    manager->Refresh();
    // Rates are told during enumeration, hence first and also for b, which never becomes
    // connected. The unsupported list follows, then the connected devices, and "updated" closes
    // every refresh.
    EXPECT_EQ(mRecorder.Take(), (Events{"rates a", "rates b", "unsupported", "added a", "updated"}));
    manager->Refresh();
    EXPECT_EQ(mRecorder.Take(), (Events{"updated"}));
    EXPECT_EQ(mLog.Count("UNSUPPORTED DEVICES:"), 1);
    EXPECT_EQ(mLog.Count("CONNECTED DEVICES:"), 2);

    // A plugged in with new rates, B gone, C new.
    std::string error;
    // The manager keeps the same fake, so only the description changes under it. C is listed
    // before A on purpose, to tell the order of enumeration from the order of the result.
    ASSERT_TRUE(mHAL->SetDescription(R"({"devices": [
        {"object": 3, "name": "C", "uid": "c", "transport": "usb ", "inputs": [2],
         "rates": [44100]},
        {"object": 1, "name": "A", "uid": "a", "transport": "usb ", "inputs": [2], "outputs": [2],
         "rates": [44100, 48000]}]})",
                                     error))
        << error;
    manager->Refresh();
    // The rates come in the order of enumeration, and A's are told because 44100 was added. B
    // gives no "removed", as it was only ever unsupported; its departure is the "unsupported"
    // event.
    EXPECT_EQ(mRecorder.Take(), (Events{"rates c", "rates a", "unsupported", "added c", "updated"}));
    // Both have category Other, but A has inputs and outputs while C has inputs only, and complete
    // devices go first.
    EXPECT_EQ(IDs(manager->mConnectedDevices), (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(manager->mUnsupportedDevices.empty());
    // The dump is written for the change to an empty list too.
    EXPECT_EQ(mLog.Count("UNSUPPORTED DEVICES:"), 2);

    // Channel names set from outside are lost at the next refresh: a change.
    manager->UpdateDeviceChannels("a", {"1", "2", "3"}, {"1", "2"});
    EXPECT_EQ(mRecorder.Take(), (Events{"changed a"}));
    manager->Refresh();
    EXPECT_EQ(mRecorder.Take(), (Events{"changed a", "updated"}));

    // The device list cannot be read: every device is gone.
    ASSERT_TRUE(mHAL->SetDescription(R"({"fail": ["devices"]})", error)) << error;
    manager->Refresh();
    // An unreadable list is handled as an empty one. The unsupported list was empty already, so no
    // event tells of it.
    EXPECT_EQ(mRecorder.Take(), (Events{"removed a", "removed c", "updated"}));
    EXPECT_TRUE(mLog.Contains("FindConnectedDevices OS-X error getting device info!"));
}

TEST_F(DriverManagerOSXTest, DefaultDevicesThatCannotBeReadAreNotDefaults)
{
    // The device has no object number of its own, and the default of 1 finds it, so the fake
    // numbers such devices from 1.
    auto manager = MakeManager(R"({"devices": [
        {"name": "A", "uid": "a", "transport": "usb ", "inputs": [2], "outputs": [2],
         "rates": [48000]}], "default_input": 1, "default_output": 1,
        "fail": ["default_output"]})");
    manager->Refresh();
    ASSERT_EQ(manager->mConnectedDevices.size(), 1u);
    EXPECT_TRUE(manager->mConnectedDevices[0].mIsDefaultInput);
    EXPECT_FALSE(manager->mConnectedDevices[0].mIsDefaultOutput);
    // The failure of one default is reported once and leaves the other untouched.
    EXPECT_EQ(mLog.Count("GetSystemDeviceInfo OS-X error getting device info!"), 1);
}

TEST_F(DriverManagerOSXTest, EveryFailingDeviceReadDropsTheDevice)
{
    for (const char* read :
         {"name", "manufacturer", "transport", "uid", "inputs", "outputs", "rates"}) {
        // The three pieces join into one description whose "fail" list holds just the property of
        // this round, and each round gets its own fake and manager.
        auto manager = MakeManager(std::string(R"({"devices": [
            {"name": "A", "uid": "a", "transport": "usb ", "inputs": [2], "outputs": [2],
             "rates": [48000], "fail": [")") + read + R"("]}]})");
        manager->Refresh();
        EXPECT_TRUE(manager->mConnectedDevices.empty()) << read;
        // A failed read differs from bad rates: the device appears in neither list.
        EXPECT_TRUE(manager->mUnsupportedDevices.empty()) << read;
    }
    // The model UID is read only when the device has no UID of its own.
    auto withUID = MakeManager(R"({"devices": [
        {"name": "A", "uid": "a", "transport": "usb ", "inputs": [2], "rates": [48000],
         "fail": ["model_uid"]},
        {"name": "B", "transport": "usb ", "inputs": [2], "rates": [48000],
         "fail": ["model_uid"]}]})");
    withUID->Refresh();
    // A has a UID, so its failing model UID is never asked for. B has none, and the failed read
    // drops it instead of leading to a generated ID.
    EXPECT_EQ(IDs(withUID->mConnectedDevices), (std::vector<std::string>{"a"}));
}

TEST_F(DriverManagerOSXTest, BuiltInHalvesAreCompleteOnlyTogether)
{
    using M = ZovDriverManager;
    // Sets only what PrepareDeviceList is tested on here: the ID, the category and the channel
    // counts.
    auto make = [](const std::string& id, int32_t category, int32_t inputs, int32_t outputs) {
        Device device;
        device.mID = id;
        device.mCategory = category;
        device.mNumInputs = inputs;
        device.mNumOutputs = outputs;
        return device;
    };
    const Device micOnly = make("mic", M::eDeviceCategory_BuiltIn, 1, 0);
    const Device speakerOnly = make("speaker", M::eDeviceCategory_BuiltIn, 0, 2);
    const Device inputsOnly = make("usb-in", M::eDeviceCategory_Other, 2, 0);
    const Device complete = make("usb-io", M::eDeviceCategory_Other, 2, 2);
    const Device aggregated = make("Zov Aggregated Device 7", M::eDeviceCategory_Other, 2, 2);

    // The microphone and the speaker are two records, each with one direction. With both present
    // they count as complete and keep their places among the complete devices, so usb-io stays
    // between them and usb-in moves to the end. The aggregated device is dropped because of its
    // ID, although it has both directions.
    EXPECT_EQ(IDs(ZovDriverManagerBase_OSX::PrepareDeviceList(
                  {micOnly, inputsOnly, complete, aggregated, speakerOnly})),
              (std::vector<std::string>{"mic", "usb-io", "speaker", "usb-in"}));
    // Without a speaker the microphone joins the incomplete devices, where the given order holds:
    // it came before usb-in.
    EXPECT_EQ(IDs(ZovDriverManagerBase_OSX::PrepareDeviceList({micOnly, inputsOnly, complete})),
              (std::vector<std::string>{"usb-io", "mic", "usb-in"}))
        << "a lone built-in half is not complete";
    // Two records of one ID are judged by the first.
    const Device micAgain = make("mic", M::eDeviceCategory_BuiltIn, 1, 1);
    // The second record has both directions by itself, but the first one found under its ID has
    // inputs only, so neither moves ahead of usb-in.
    EXPECT_EQ(IDs(ZovDriverManagerBase_OSX::PrepareDeviceList({inputsOnly, micOnly, micAgain})),
              (std::vector<std::string>{"usb-in", "mic", "mic"}));
}

TEST_F(DriverManagerOSXTest, ListeningToDevicesIsReportedOutsideSnapshots)
{
    // Here the manager is no snapshot, and each attempt to listen raises an assertion that has to
    // be caught, not left to end the test.
    zovtest::AssertRecorder asserts;
    auto manager = MakeManager(R"({"devices": [
        {"name": "A", "uid": "a", "transport": "usb ", "inputs": [2], "rates": [48000]},
        {"name": "Silent", "uid": "s", "transport": "usb ", "rates": [48000]},
        {"name": "Old", "uid": "o", "transport": "usb ", "inputs": [2], "rates": [32000]},
        {"name": "Group", "uid": "g", "transport": "grup", "inputs": [2], "rates": [48000]}]})",
                               false);
    manager->Refresh();
    const auto reports = asserts.Reports();
    // Listening is tried before the channels and the rates are judged, but after the aggregate has
    // been turned away. The count is asserted so that the loop cannot pass on an empty list.
    ASSERT_EQ(reports.size(), 3u) << "the connected, the silent and the unsupported device";
    for (const auto& report : reports) {
        EXPECT_EQ(report.condition, "false");
        EXPECT_EQ(report.function, "ListenToDevice");
    }
}

// This machine's own devices through ALSA: without sound cards the list is
// empty and nothing fails.
TEST_F(DriverManagerOSXTest, MachineDevicesThroughALSA)
{
    zovtest::AssertRecorder asserts;
    // The HAL is passed in directly, so no fake installed elsewhere in the process plays a part.
    ZovDriverManager_OSX manager(std::make_shared<ZovAudioHALAlsa>());
    manager.SetBrandsFilePath(mDir.Path() / "brands.json");
    manager.mSnapshotOnly = true;
    manager.AddListener(&mRecorder);
    manager.Refresh();
    EXPECT_TRUE(asserts.Empty());
    EXPECT_TRUE(mLog.Contains("CONNECTED DEVICES:"));
    // The skip leaves the test at once, so the exact checks below run only where the sound folder
    // is missing. On other machines the test still proves that a refresh ends without assertions
    // and writes its dump.
    if (std::filesystem::exists("/dev/snd"))
        GTEST_SKIP() << manager.mConnectedDevices.size() << " devices on this machine";
    EXPECT_TRUE(manager.mConnectedDevices.empty());
    EXPECT_TRUE(manager.mUnsupportedDevices.empty());
    // No devices, no rates and an unsupported list that was empty before leave just the closing
    // event.
    EXPECT_EQ(mRecorder.Take(), (Events{"updated"}));
}

TEST_F(DriverManagerOSXTest, FactoryGivesTheInstalledHAL)
{
    auto hal = ZovAudioHALFake::FromJSON(R"({"devices": [
        {"name": "A", "uid": "a", "transport": "usb ", "inputs": [2], "rates": [48000]}]})");
    ZovAudioHALFake::Install(hal);
    // The HAL is fetched in the constructor. The fake can be uninstalled right after it, and the
    // refresh below still sees device "a".
    ZovDriverManager_OSX manager;
    ZovAudioHALFake::Uninstall();
    // Without this, listening to the device would raise an assertion.
    manager.mSnapshotOnly = true;
    manager.Refresh();
    EXPECT_EQ(IDs(manager.mConnectedDevices), (std::vector<std::string>{"a"}));
}
