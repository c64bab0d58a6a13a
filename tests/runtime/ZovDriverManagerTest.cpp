/*
 * Drives the part of the device manager that does not depend on a platform: comparing a new
 * enumeration with the stored lists, sorting, telling listeners and writing dumps. A scripted
 * subclass returns lists that the test edits between refreshes, so each Refresh compares those
 * lists with the state left by the one before. A recorder registered as a listener turns the calls
 * into short texts in the order they arrive, and taking them empties it, so a test has to take the
 * events of its preparation before it checks a later step. The log is captured at Info, which
 * decides which dumps can be seen.
 */
#include "runtime/audio/ZovDriverManager.h"

#include "runtime/DriverManagerRecorder.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

using Device = ZovDriverManager::Device;
using DeviceList = ZovDriverManager::DeviceList;
using Events = std::vector<std::string>;

// A manager whose platform part hands out the lists the test sets.
class ScriptedManager : public ZovDriverManager {
public:
    // Returned as a copy, so what a refresh does to the records, such as sorting or marking them,
    // never reaches the scripted list.
    DeviceList FindConnectedDevices() override { return mFound; }
    DeviceList GetUnsupportedDevices() override { return mUnsupported; }

    DeviceList mFound;
    DeviceList mUnsupported;
};

// Two inputs and two outputs are the starting counts that the channel tests measure a change
// against.
Device MakeDevice(const std::string& id, int32_t category = ZovDriverManager::eDeviceCategory_Other)
{
    Device device;
    device.mID = id;
    device.mName = id + " name";
    device.mCategory = category;
    device.mNumInputs = 2;
    device.mNumOutputs = 2;
    return device;
}

std::vector<std::string> IDs(const DeviceList& devices)
{
    std::vector<std::string> ids;
    for (const Device& device : devices)
        ids.push_back(device.mID);
    return ids;
}

class DriverManagerTest : public ::testing::Test {
protected:
    void SetUp() override { mManager.AddListener(&mRecorder); }

    zovtest::LogCapture mLog{eZovLog_Severity_Info};
    ScriptedManager mManager;
    // Destroyed before the manager, which is harmless only because a listener that goes away is no
    // longer called; the last test covers that.
    zovtest::DriverManagerRecorder mRecorder;
};

} // namespace

TEST(ZovDriverManagerCategory, TextsOfTheCategories)
{
    // The texts cover 0 to 11 with a gap at 8, which reads "unknown" like the values beyond either
    // end.
    const std::vector<std::pair<int32_t, const char*>> cases = {
        {-1, "unknown"},
        {0, "tarvik_thunderbolt"},
        {1, "tarvik_firewire"},
        {2, "tarvik_usb"},
        {3, "pellin"},
        {4, "3rd_party_high"},
        {5, "3rd_party_medium"},
        {6, "3rd_party_low"},
        {7, "built_in"},
        {8, "unknown"},
        {9, "other"},
        {10, "asio"},
        {11, "wdm"},
        {12, "unknown"},
    };
    for (const auto& [category, text] : cases)
        EXPECT_EQ(ZovDriverManager::DeviceCategoryToString(category), text) << category;

    // A fresh record is category Other and model 13, so a device that nothing classifies ends with
    // these two values.
    const Device fresh;
    EXPECT_EQ(fresh.mCategory, 9);
    EXPECT_EQ(fresh.mModel, 13);
}

TEST_F(DriverManagerTest, RefreshTellsWhatWasAddedRemovedAndChanged)
{
    mManager.mFound = {MakeDevice("A"), MakeDevice("B")};
    mManager.Refresh();
    EXPECT_EQ(mRecorder.Take(), (Events{"added A", "added B", "updated"}));
    EXPECT_EQ(mLog.Count("Driver_Manager::Refresh"), 1);

    // The same devices: only the update, and the dump still written.
    mManager.Refresh();
    EXPECT_EQ(mRecorder.Take(), (Events{"updated"}));
    EXPECT_EQ(mLog.Count("CONNECTED DEVICES:"), 2);

    // Devices are matched by ID alone: a new name, new counts or a new
    // category change nothing.
    mManager.mFound[0].mName = "Renamed";
    mManager.mFound[0].mNumInputs = 8;
    mManager.mFound[1].mCategory = ZovDriverManager::eDeviceCategory_ThirdPartyLow;
    mManager.Refresh();
    EXPECT_EQ(mRecorder.Take(), (Events{"updated"}));
    // B's new category 6 sorts ahead of A's 9, so A has moved to index 1. The stored records are
    // replaced even though no listener hears of a change.
    EXPECT_EQ(mManager.mConnectedDevices[1].mName, "Renamed") << "the new record is stored";

    // Additions in the new list's order, then removals in the old list's.
    mManager.mFound = {MakeDevice("C"), MakeDevice("A"), MakeDevice("D")};
    mManager.Refresh();
    EXPECT_EQ(mRecorder.Take(), (Events{"added C", "added D", "removed B", "updated"}));

    // A failed enumeration is the removal of every device.
    mManager.mFound.clear();
    mManager.Refresh();
    // All three share a category, so the sort kept them as they were found, and they are removed
    // in that stored order.
    EXPECT_EQ(mRecorder.Take(), (Events{"removed C", "removed A", "removed D", "updated"}));
    EXPECT_TRUE(mManager.mConnectedDevices.empty());
}

TEST_F(DriverManagerTest, ChannelUpdatesAndTheRefreshAfterThem)
{
    mManager.mFound = {MakeDevice("A"), MakeDevice("B")};
    mManager.Refresh();
    // Throws away the events of the first refresh, so that the checks below see only what the
    // channel updates cause.
    mRecorder.Take();

    // Counts unchanged: the names are not stored and nobody is told.
    mManager.UpdateDeviceChannels("A", {"In 1", "In 2"}, {"Out 1", "Out 2"});
    EXPECT_TRUE(mRecorder.Take().empty());
    EXPECT_TRUE(mManager.mConnectedDevices[0].mInputChannelNames.empty());

    // Inputs go from 2 to 3 and are stored with their names. Outputs stay at 2, so their names are
    // ignored: each direction is judged by its own count.
    mManager.UpdateDeviceChannels("A", {"In 1", "In 2", "In 3"}, {"Out 1", "Out 2"});
    EXPECT_EQ(mRecorder.Take(), (Events{"changed A"}));
    // A reference into the stored list, valid only until the next refresh replaces the records; it
    // is not used after that.
    const Device& a = mManager.mConnectedDevices[0];
    EXPECT_EQ(a.mNumInputs, 3);
    EXPECT_EQ(a.mInputChannelNames.size(), 3u);
    EXPECT_TRUE(a.mOutputChannelNames.empty()) << "the output count did not change";
    std::vector<std::string> names;
    EXPECT_TRUE(mManager.GetChannelNames(a, true, names));
    EXPECT_EQ(names.size(), 3u);
    // False means that no names are stored for the direction, not that the device is unknown.
    EXPECT_FALSE(mManager.GetChannelNames(a, false, names));

    // An ID that is not connected is ignored without an event.
    mManager.UpdateDeviceChannels("nobody", {"In"}, {});
    EXPECT_TRUE(mRecorder.Take().empty());

    // The next refresh brings records without names: A's names differ.
    mManager.Refresh();
    // The count falls back from 3 to 2 as well, but counts alone raise no event at a refresh, as
    // the test above shows. The lost names do.
    EXPECT_EQ(mRecorder.Take(), (Events{"changed A", "updated"}));
}

TEST_F(DriverManagerTest, SortedByCategoryKeepingTheOrderWithinOne)
{
    using M = ZovDriverManager;
    // The two built-in devices are set apart by others to show that equal categories keep their
    // order when they are brought together.
    mManager.mFound = {MakeDevice("other", M::eDeviceCategory_Other),
                       MakeDevice("builtin1", M::eDeviceCategory_BuiltIn),
                       MakeDevice("high", M::eDeviceCategory_ThirdPartyHigh),
                       MakeDevice("tarvik", M::eDeviceCategory_TarvikThunderbolt),
                       MakeDevice("pellin", M::eDeviceCategory_Pellin),
                       MakeDevice("builtin2", M::eDeviceCategory_BuiltIn),
                       MakeDevice("low", M::eDeviceCategory_ThirdPartyLow),
                       MakeDevice("wdm", M::eDeviceCategory_WDM)};
    mManager.Refresh();
    EXPECT_EQ(IDs(mManager.mConnectedDevices),
              (std::vector<std::string>{"tarvik", "pellin", "high", "low", "builtin1", "builtin2",
                                        "other", "wdm"}));
}

TEST_F(DriverManagerTest, UnsupportedListChangesOnlyWhenItsDevicesDo)
{
    mManager.mUnsupported = {MakeDevice("X")};
    mManager.Refresh();
    mManager.Refresh();
    EXPECT_EQ(mLog.Count("UNSUPPORTED DEVICES:"), 1);
    // The second refresh finds the same device and gives only "updated".
    EXPECT_EQ(mRecorder.Take(), (Events{"unsupported", "updated", "updated"}));
    ASSERT_EQ(mManager.mUnsupportedDevices.size(), 1u);
    // The test never sets this flag; the manager marks each record it stores as unsupported.
    EXPECT_TRUE(mManager.mUnsupportedDevices[0].mIsUnsupported);

    // Fields that are not compared change nothing.
    mManager.mUnsupported[0].mManufacturer = "Someone";
    mManager.mUnsupported[0].mNumInputs = 0;
    mManager.Refresh();
    EXPECT_EQ(mLog.Count("UNSUPPORTED DEVICES:"), 1);

    // One change for each compared field, applied on top of the earlier ones. Every round
    // therefore differs from the stored list in just the field it names.
    const std::vector<void (*)(Device&)> changes = {
        [](Device& d) { d.mIsDefaultOutput = !d.mIsDefaultOutput; },
        [](Device& d) { d.mIsDefaultInput = !d.mIsDefaultInput; },
        [](Device& d) { d.mName += "!"; },
        [](Device& d) { d.mTransport = "usb "; },
        [](Device& d) { d.mID += "!"; },
    };
    // Starts at the one dump already written. Five changes bring it to 6, and adding and then
    // clearing devices brings it to 8.
    int dumps = 1;
    for (const auto& change : changes) {
        change(mManager.mUnsupported[0]);
        mManager.Refresh();
        EXPECT_EQ(mLog.Count("UNSUPPORTED DEVICES:"), ++dumps);
    }
    mManager.mUnsupported.push_back(MakeDevice("Y"));
    mManager.Refresh();
    mManager.mUnsupported.clear();
    mManager.Refresh();
    EXPECT_EQ(mLog.Count("UNSUPPORTED DEVICES:"), dumps + 2);
    EXPECT_TRUE(mManager.mUnsupportedDevices.empty());
}

TEST_F(DriverManagerTest, SampleRatesTellOnlyOfChangesAndFilterValidRates)
{
    mManager.SetSampleRates("A", {44100, 48000});
    EXPECT_EQ(mRecorder.Take(), (Events{"rates A"}));
    // Rates are held as a set, so the order in which they are given makes no difference.
    mManager.SetSampleRates("A", {48000, 44100});
    EXPECT_TRUE(mRecorder.Take().empty()) << "the same set";
    mManager.SetSampleRates("A", {44100});
    EXPECT_EQ(mRecorder.Take(), (Events{"rates A"}));

    // An ID not seen before starts with an empty set, so setting an empty one is no change for the
    // listeners, yet the entry stays.
    mManager.SetSampleRates("B", {});
    EXPECT_TRUE(mRecorder.Take().empty());
    EXPECT_EQ(mManager.mSampleRates.count("B"), 1u) << "an empty entry is made";

    mManager.SetSampleRates("C", {8000, 32000, 44100, 48000, 88200, 96000, 96000.5, 176400,
                                  192000, 384000});
    // Only exact matches with the six valid rates pass: 96000.5 is dropped although it lies next
    // to 96000, and so are 8000, 32000 and 384000.
    EXPECT_EQ(mManager.GetValidSampleRates("C"),
              (std::set<double>{44100, 48000, 88200, 96000, 176400, 192000}));
    EXPECT_TRUE(mManager.GetValidSampleRates("D").empty());
    // Merely asking for the rates of an unknown ID creates its entry, so a lookup here changes the
    // map.
    EXPECT_EQ(mManager.mSampleRates.count("D"), 1u);
}

TEST_F(DriverManagerTest, DumpOfTheDevices)
{
    Device known = MakeDevice("uid-1", ZovDriverManager::eDeviceCategory_Pellin);
    known.mName = "Pellin 8";
    known.mManufacturer = "Zovra";
    known.mTransport = "usb ";
    known.mNumInputs = 10;
    // A negative count is printed as it is, with no clamping to zero.
    known.mNumOutputs = -1;
    Device missing = MakeDevice("uid-2");
    missing.mTransport = "    ";
    // The largest unsigned value of 32 bits shows that the number is not printed as a signed one,
    // which would give -1. The second device gets no number, and its line reads MISSING.
    mManager.SetAudioDeviceID("uid-1", 4294967295u);

    mLog.Clear();
    mManager.LogDevices("HEADER:", {known, missing}, eZovLog_Severity_Info);
    const std::vector<std::string> texts = mLog.Texts();
    // The whole dump is one log entry, however many devices it lists, so other lines cannot fall
    // between its rows.
    ASSERT_EQ(texts.size(), 1u);
    // The log puts its line head before the text and a line feed after it.
    const std::string text = texts[0].substr(texts[0].find('\n') + 1);
    // Compared letter by letter, labels and padding included: each label is set flush right in 15
    // columns, the width of "Audio Device ID". Changing any label in the manager means changing it
    // here.
    EXPECT_EQ(text, "HEADER:\n"
                        "           Name: 'Pellin 8'\n"
                        "           Type: 'pellin'\n"
                        "    Manufacture: 'Zovra'\n"
                        "             ID: 'uid-1'\n"
                        "       Trasport: 'usb '\n"
                        "     Num Inputs: 10\n"
                        "    Num Outputs: -1\n"
                        "Audio Device ID: 4294967295\n"
                        "           Name: 'uid-2 name'\n"
                        "           Type: 'other'\n"
                        "    Manufacture: ''\n"
                        "             ID: 'uid-2'\n"
                        "       Trasport: '    '\n"
                        "     Num Inputs: 2\n"
                        "    Num Outputs: 2\n"
                        "Audio Device ID: MISSING\n"
                        "\n"
                        "\n");

    mLog.Clear();
    mManager.LogDevices("QUIET:", {known}, eZovLog_Severity_Debug);
    EXPECT_TRUE(mLog.Texts().empty()) << "a level the category does not write";
}

TEST_F(DriverManagerTest, ListenerThatGoesAwayIsNotCalled)
{
    {
        // Its block ends before the second refresh, and it is destroyed without the test removing
        // it from the manager.
        zovtest::DriverManagerRecorder shortLived;
        mManager.AddListener(&shortLived);
        mManager.mFound = {MakeDevice("A")};
        mManager.Refresh();
        EXPECT_EQ(shortLived.Take(), (Events{"added A", "updated"}));
    }
    mManager.mFound.clear();
    mManager.Refresh(); // would reach the destroyed listener
    // Nothing was taken between the refreshes, so the events of both are here, and the listener
    // that stayed goes on being told.
    EXPECT_EQ(mRecorder.Take(), (Events{"added A", "updated", "removed A", "updated"}));
}
