// Collections and presets on "dante": the collection table through its
// commands, step by step with the notifications, and preset files under a
// temporary home: the written file, recalls onto the node, malformed files
// another program wrote, names that are no file names, and deletion to the
// Trash.

#include "DanteControls.h"

#include "platform/ZovTrash.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/dante/Dante_CollectionCommands.h"
#include "service/dante/Dante_ConMon.h"
#include "service/dante/Dante_ConMonHost.h"
#include "service/dante/Dante_Device.h"
#include "service/dante/Dante_Devices.h"
#include "service/dante/Dante_TXChannelNodeR4Q.h"
#include "support/HasErrorKey.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace dantetest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Sim = Dante_KitSim;

// Reads in binary so that files compare byte for byte. A file that can't be opened gives an empty
// string, not an error.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// R4Q-1 is active with a single node channel, while B never becomes active. A collection of both
// therefore shows how a device without node settings is saved.
class DanteCollectionsTest : public DanteLinkFixture {
protected:
    void SetUp() override
    {
        DanteLinkFixture::SetUp();
        StartWithDevices({"B", "R4Q-1"});
        // The model has to be known before the device turns ACTIVE, so that channel 0 is a node
        // channel from the start.
        SetModel("R4Q-1", "Tarvik R4q");
        mSim->ChangeDevice(
            "R4Q-1",
            [](Sim::DeviceModel& m) {
                m.state = Dante_Device::kStateActive;
                m.txChannels = 1;
            },
            Dante_Device::kChangeState | Dante_Device::kChangeTxChannels);
        Pass();
        // Sends and drops what the start caused, so the tests' lists hold only their own controls.
        AdvanceBy(kTick);
        static_cast<void>(mSim->TakeControls());
    }

    // Runs the command of that name on "dante".
    const char* Post(const std::string& name, const std::string& parameters)
    {
        const auto it = mService->GetCommands().find(name);
        EXPECT_NE(it, mService->GetCommands().end()) << name;
        ZovJsonDocument doc;
        EXPECT_TRUE(ZovVar::ParseJSON(doc, parameters)) << parameters;
        ZovJsonDocument result;
        // Returns the command's error alone. The result document is dropped, as the tests judge a
        // command by the properties and notifications it leaves behind.
        return it->second->Execute(nullptr, doc, result);
    }

    // available_collections in compact form.
    std::string Collections()
    {
        // Parsing and writing the value again removes its layout, so the expected tables can stand
        // on one line.
        ZovJsonDocument doc;
        EXPECT_TRUE(ZovVar::ParseJSON(doc, Property(*mService, "available_collections")));
        return ZovVar::ToJSONString(doc);
    }

    // Leaves out the periodic GPIO polls, so an empty list means that no setting was sent.
    std::vector<std::string> Sent() { return DanteLinkFixture::Sent("R4Q-1 gpio fields 0 0/0"); }

    std::filesystem::path Presets() { return ZovFileUtils::GetNodePresetsFolder(true); }

    std::shared_ptr<Dante_TXChannelNodeR4Q> Node()
    {
        // Null when channel 0 is not a node channel; tests that use the result assert it first.
        return std::dynamic_pointer_cast<Dante_TXChannelNodeR4Q>(
            mService->GetDevicesFolder()->GetDevice("R4Q-1")->GetTXChannel(0));
    }

    // A collection "Stage" holding both devices.
    void Stage()
    {
        // With nothing current, new_collection changes nothing. Deleting a name that doesn't exist
        // makes an empty "untitled" current, which "Stage" then replaces.
        ASSERT_THAT(Post("delete_collection", R"({"collection_name":"x"})"), zovtest::IsSuccess());
        ASSERT_THAT(Post("new_collection", R"({"collection_name":"Stage"})"), zovtest::IsSuccess());
        // R4Q-1 is added first on purpose: the preset file must still list B before it.
        for (const char* device : {"R4Q-1", "B"})
            ASSERT_THAT(Post("add_node_to_collection", std::string(R"({"device_name":")") + device +
                                                           R"(","collection_name":"Stage"})"),
                        zovtest::IsSuccess());
    }
};

TEST_F(DanteCollectionsTest, TheCollectionTableStepByStep)
{
    // The steps build on each other. A new collection starts with a copy of the current one's
    // nodes, as "B" does with R4Q-1 from "A", and becomes current; a current "untitled" is
    // replaced by it. Deleting the current collection makes a remaining one current, or a fresh
    // "untitled" when none is left. Adding a node twice, removing an absent one or naming an
    // unknown collection changes and notifies nothing.
    const struct {
        const char* command;
        const char* parameters;
        const char* collections;
        const char* current;
        std::vector<std::string> notified;
    } steps[] = {
        // Nothing is current yet.
        {"new_collection", R"({"collection_name":"A"})", R"({"collections":[]})", "", {}},
        {"delete_collection",
         R"({"collection_name":"X"})",
         R"({"collections":[{"collection_name":"untitled","collection_nodes":[]}]})",
         "untitled",
         {"available_collections", "current_collection"}},
        {"new_collection",
         R"({"collection_name":"A"})",
         R"({"collections":[{"collection_name":"A","collection_nodes":[]}]})",
         "A",
         {"available_collections", "current_collection"}},
        {"add_node_to_collection",
         R"({"device_name":"R4Q-1","collection_name":"A"})",
         R"({"collections":[{"collection_name":"A","collection_nodes":[{"node_mac_address":"mac_address_here","node_name":"R4Q-1"}]}]})",
         "A",
         {"available_collections"}},
        {"add_node_to_collection",
         R"({"device_name":"R4Q-1","collection_name":"A"})",
         R"({"collections":[{"collection_name":"A","collection_nodes":[{"node_mac_address":"mac_address_here","node_name":"R4Q-1"}]}]})",
         "A",
         {}},
        {"add_node_to_collection",
         R"({"device_name":"B","collection_name":"none"})",
         R"({"collections":[{"collection_name":"A","collection_nodes":[{"node_mac_address":"mac_address_here","node_name":"R4Q-1"}]}]})",
         "A",
         {}},
        {"new_collection",
         R"({"collection_name":"B"})",
         R"({"collections":[{"collection_name":"A","collection_nodes":[{"node_mac_address":"mac_address_here","node_name":"R4Q-1"}]},{"collection_name":"B","collection_nodes":[{"node_mac_address":"mac_address_here","node_name":"R4Q-1"}]}]})",
         "B",
         {"available_collections", "current_collection"}},
        {"remove_node_from_collection",
         R"({"device_name":"R4Q-1","collection_name":"B"})",
         R"({"collections":[{"collection_name":"A","collection_nodes":[{"node_mac_address":"mac_address_here","node_name":"R4Q-1"}]},{"collection_name":"B","collection_nodes":[]}]})",
         "B",
         {"available_collections"}},
        {"remove_node_from_collection",
         R"({"device_name":"R4Q-1","collection_name":"B"})",
         R"({"collections":[{"collection_name":"A","collection_nodes":[{"node_mac_address":"mac_address_here","node_name":"R4Q-1"}]},{"collection_name":"B","collection_nodes":[]}]})",
         "B",
         {}},
        {"delete_collection",
         R"({"collection_name":"B"})",
         R"({"collections":[{"collection_name":"A","collection_nodes":[{"node_mac_address":"mac_address_here","node_name":"R4Q-1"}]}]})",
         "A",
         {"available_collections", "current_collection"}},
        {"delete_collection",
         R"({"collection_name":"A"})",
         R"({"collections":[{"collection_name":"untitled","collection_nodes":[]}]})",
         "untitled",
         {"available_collections", "current_collection"}},
        // The current "untitled" leaves the table and stays current.
        {"new_collection",
         R"({"collection_name":"untitled"})",
         R"({"collections":[]})",
         "untitled",
         {"available_collections", "current_collection"}},
        {"delete_collection", R"({"collection_name":""})", R"({"collections":[]})", "untitled", {}},
        {"delete_collection", R"({"collection_name":7})", R"({"collections":[]})", "untitled", {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.command) + " " + step.parameters);
        // Made anew for each step, so that a late or doubled notification counts against the step
        // that caused it.
        NotifiedNames notified(*mService);
        // Commands that change nothing succeed as well, so only the table, the current name and
        // the notifications tell the steps apart.
        EXPECT_THAT(Post(step.command, step.parameters), zovtest::IsSuccess());
        EXPECT_EQ(Collections(), step.collections);
        EXPECT_EQ(Property(*mService, "current_collection"), step.current);
        EXPECT_EQ(notified.Take(), step.notified);
    }
    // A missing name is an error, unlike the empty or numeric names above, which succeed without
    // effect.
    for (const char* command : {"new_collection", "add_node_to_collection", "manage_presets"})
        EXPECT_THAT(Post(command, R"({"device_name":"B"})"), zovtest::HasErrorKey("zov.unknown"));
    // Parameters that are an array instead of an object are refused in the same way.
    EXPECT_THAT(Post("new_collection", "[]"), zovtest::HasErrorKey("zov.unknown"));
}

TEST_F(DanteCollectionsTest, APresetIsWrittenInNodeNameOrderAndRecalled)
{
    const std::shared_ptr<Dante_TXChannelNodeR4Q> node = Node();
    ASSERT_TRUE(node);
    node->SetNodeGpioState(0, 0, 0x1F, 0x05);
    node->SetNodeGainZMatrix(20, 3);
    Stage();
    NotifiedNames notified(*mService);
    ASSERT_THAT(Post("manage_presets", R"({"preset_name":"Show","preset_operation":"new_preset"})"),
                zovtest::IsSuccess());
    // Only the list of presets is notified; saving leaves the collections alone.
    EXPECT_THAT(notified.Take(), ElementsAre("available_presets"));
    EXPECT_EQ(Property(*mService, "available_presets"), "[\n    \"Show\"\n]");
    // Kept to show later that neither the recall nor the move to the Trash alters the file.
    const std::string written = ReadFile(Presets() / "Show.json");
    // B has no node channel, so its entry holds false and 0 throughout. The text is compared
    // whole, which also fixes the key order and the indentation other programs will meet.
    EXPECT_EQ(written, R"({
    "node_settings": [
        {
            "node_name": "B",
            "mac_address": "",
            "default_name": "",
            "mute": false,
            "48v": false,
            "phase_invert": false,
            "low_cut": false,
            "mic_pad": false,
            "gain": 0,
            "zmatrix": 0
        },
        {
            "node_name": "R4Q-1",
            "mac_address": "",
            "default_name": "",
            "mute": false,
            "48v": true,
            "phase_invert": true,
            "low_cut": false,
            "mic_pad": false,
            "gain": 20,
            "zmatrix": 3
        }
    ]
})");

    // The recall mutes the node, sends lines 0, 2, 3 and 4 and the gain; the
    // saved mute reaches it when the wrap ends.
    static_cast<void>(Sent());
    ASSERT_THAT(
        Post("manage_presets", R"({"preset_name":"Show","preset_operation":"recall_preset"})"),
        zovtest::IsSuccess());
    const std::string id = NodeIdText();
    EXPECT_THAT(Sent(), ElementsAre("R4Q-1 gpio fields 1 2/2", "R4Q-1 gpio fields 1 1d/5",
                                    "R4Q-1 node 01 02 00 06 00 04 " + id + " 4c 0b"));
    AdvanceBy(Dante_TXChannelNodeR4Q::kLongWrap);
    EXPECT_THAT(Sent(), ElementsAre("R4Q-1 gpio fields 1 2/0"));
    EXPECT_EQ(ReadFile(Presets() / "Show.json"), written);

    // Deleted: the file is in the Trash, the list empty.
    ASSERT_THAT(
        Post("manage_presets", R"({"preset_name":"Show","preset_operation":"delete_preset"})"),
        zovtest::IsSuccess());
    EXPECT_FALSE(std::filesystem::exists(Presets() / "Show.json"));
    // Deleting moves the file with its content intact, so a preset can still be brought back.
    EXPECT_EQ(ReadFile(ZovTrash::HomeTrashFolder() / "files" / "Show.json"), written);
    EXPECT_EQ(Property(*mService, "available_presets"), "[]");
    // An operation the command does not know still counts as success, even though the preset is
    // gone by now.
    EXPECT_THAT(Post("manage_presets", R"({"preset_name":"Show","preset_operation":"rename"})"),
                zovtest::IsSuccess());
}

TEST_F(DanteCollectionsTest, PresetFilesFromElsewhereRecallOnlyWhatTheyHold)
{
    const std::string id = NodeIdText();
    const std::string recalled = "R4Q-1 node 01 02 00 06 00 04 " + id;
    // A text that is no JSON, has no settings list or names no present device sends nothing.
    // Within a matching entry, a value of the wrong type counts as off or zero: "48v": 1 leaves
    // bit 0 clear, while the proper mic_pad still gives 10. When a node is listed twice only the
    // later entry reaches the wire, here 40 - 9 = 31, or 1f.
    const struct {
        const char* text;
        std::vector<std::string> sent;
    } files[] = {
        {"{not json", {}},
        {"[]", {}},
        {R"({"node_settings": {}})", {}},
        {R"({"node_settings": [1, "x", {}, {"node_name": 5, "gain": 20}]})", {}},
        // The devices were renamed since.
        {R"({"node_settings": [{"node_name": "Old", "gain": 20}]})", {}},
        {R"({"node_settings": [{"node_name": "R4Q-1", "gain": 3.5, "48v": 1, "mute": "yes",
             "zmatrix": "2", "mic_pad": true}]})",
         {"R4Q-1 gpio fields 1 2/2", "R4Q-1 gpio fields 1 1d/10", recalled + " 40 00"}},
        {R"({"node_settings": [{"node_name": "R4Q-1", "gain": 30},
                               {"node_name": "R4Q-1", "gain": 40, "48v": true}]})",
         {"R4Q-1 gpio fields 1 2/2", "R4Q-1 gpio fields 1 1d/1", recalled + " 40 1f"}},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.text);
        {
            // The temporary stream closes at the end of the statement, so the whole text is on
            // disk before the recall reads it.
            std::ofstream(Presets() / "Other.json") << f.text;
        }
        // The last recall's mute wrap is over.
        AdvanceBy(Dante_TXChannelNodeR4Q::kLongWrap);
        // Takes out the unmute that ended the wrap of the file before, which would otherwise be
        // counted for this one.
        static_cast<void>(Sent());
        EXPECT_THAT(
            Post("manage_presets", R"({"preset_name":"Other","preset_operation":"recall_preset"})"),
            zovtest::IsSuccess());
        EXPECT_EQ(Sent(), f.sent);
        // A recall only reads: even a file it can't use is left as it was found.
        EXPECT_EQ(ReadFile(Presets() / "Other.json"), f.text);
    }
}

TEST_F(DanteCollectionsTest, NamesThatAreNoFileNamesMakeNoFile)
{
    // Gives the presets a collection with nodes to save, so that a refused name is the only reason
    // for no file to appear.
    Stage();
    // A preset in a subfolder, to show at the end that the list does not go down into folders.
    std::filesystem::create_directories(Presets() / "sub");
    std::ofstream(Presets() / "sub" / "Deep.json") << "{}";
    for (const std::string& name :
         {std::string("a/b"), std::string("."), std::string(".."), std::string("a\\u0000b"),
          std::string("../Escape"), std::string("")}) {
        SCOPED_TRACE(name);
        EXPECT_THAT(Post("manage_presets",
                         R"({"preset_name":")" + name + R"(","preset_operation":"new_preset"})"),
                    zovtest::IsSuccess());
    }
    std::vector<std::string> entries;
    // The walk starts at the parent folder, as a name such as "../Escape" would leave its file
    // beside the presets, not among them.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             ZovFileUtils::GetNodePresetsFolder(false).parent_path()))
        entries.push_back(std::filesystem::relative(entry.path(), Presets().parent_path()));
    // A directory is walked in no set order, so the entries are sorted before they are compared.
    std::sort(entries.begin(), entries.end());
    EXPECT_THAT(entries,
                ElementsAre("Node Presets", "Node Presets/sub", "Node Presets/sub/Deep.json"));
    // Only the folder's own files are presets.
    ASSERT_THAT(Post("manage_presets", R"({"preset_name":"Top","preset_operation":"new_preset"})"),
                zovtest::IsSuccess());
    // The plain name does make a file, so the refusals above come from the names and not from the
    // command. "Deep" is not listed.
    EXPECT_EQ(Property(*mService, "available_presets"), "[\n    \"Top\"\n]");
}

} // namespace
