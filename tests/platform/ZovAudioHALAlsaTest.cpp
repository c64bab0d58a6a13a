/*
 * Tests the ALSA back end of the audio HAL from two sides. The first tests feed it made-up input:
 * a sysfs tree built in a temporary folder goes through ReadSysfs, whose result MakeDeviceUID and
 * MakeModelUID turn into identifiers, and ParseOpenParameters gets plain text. The last two run a
 * real object against the machine they are on. Each of these first looks at what the machine has
 * and skips where its assumption does not hold, one wanting no sound devices and the other at
 * least one card.
 */
#include "platform/ZovAudioHALAlsa.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

using SysfsInfo = ZovAudioHALAlsa::SysfsInfo;

// A small sysfs tree: devices under "devices/...", buses and drivers as
// folders the device links point to, and class/sound/cardN/device links.
class FakeSysfs {
public:
    const fs::path& Root() const { return mDir.Path(); }

    // Makes the device folder with its bus, driver and attribute files.
    fs::path Device(const std::string& path, const std::string& bus, const std::string& driver,
                    const std::map<std::string, std::string>& files = {})
    {
        // Missing parent folders are made and existing ones accepted, so a child can be added
        // below a device built earlier, as the interface of card 0 is.
        const fs::path device = Root() / "devices" / path;
        fs::create_directories(device);
        fs::create_directories(Root() / "bus" / bus);
        // No attribute file spells out the bus: its name is the last part of this link's target.
        // create_symlink throws when the link exists, so a device path can be built just once in a
        // tree.
        fs::create_symlink(Root() / "bus" / bus, device / "subsystem");
        // An empty driver leaves the link out, the state of a device that no driver is bound to
        // (card 8).
        if (!driver.empty()) {
            fs::create_directories(Root() / "bus" / bus / "drivers" / driver);
            fs::create_symlink(Root() / "bus" / bus / "drivers" / driver, device / "driver");
        }
        for (const auto& [name, content] : files)
            Write(device / name, content);
        return device;
    }
    static void Write(const fs::path& file, const std::string& content)
    {
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before ReadSysfs looks. Expected values such as "Zovra" carry no newline, so the reader
        // has to trim the one added here.
        std::ofstream(file) << content << "\n";
    }
    // An empty device makes the card folder without its device link (card 7), which is not the
    // same as a card with no folder at all (card 9).
    void Card(int index, const fs::path& device)
    {
        const fs::path card = Root() / "class" / "sound" / ("card" + std::to_string(index));
        fs::create_directories(card);
        if (!device.empty())
            fs::create_symlink(device, card / "device");
    }

private:
    zovtest::TempDir mDir;
};

} // namespace

TEST(ZovAudioHALAlsa, SysfsGivesTransportManufacturerAndIDs)
{
    FakeSysfs sys;
    // USB: the card hangs on an interface; the USB device above it names the maker.
    sys.Device("pci0000:00/usb1/1-2", "usb", "usb",
               {{"manufacturer", "Zovra"}, {"idVendor", "2b5a"}, {"idProduct", "0011"}});
    // The interface 1-2:1.0 has no attribute files, so the maker, the IDs and the address 1-2
    // expected for card 0 can only be found by climbing to its parent.
    sys.Card(0, sys.Device("pci0000:00/usb1/1-2/1-2:1.0", "usb", "snd-usb-audio"));
    // Cards 1 to 3 share the pci bus but expect three transports, so the bus alone cannot decide.
    // This one, with class 0x040300 and marked fixed, is built in; card 2, with class 0x040100 and
    // no removable file, is plain PCI.
    sys.Card(1, sys.Device("pci0000:00/0000:00:1f.3", "pci", "snd_hda_intel",
                           {{"class", "0x040300"}, {"vendor", "0x8086"}, {"device", "0xa348"},
                            {"removable", "fixed"}}));
    sys.Card(2, sys.Device("pci0000:00/0000:05:00.0", "pci", "snd_hdspm",
                           {{"class", "0x040100"}, {"vendor", "0x10ee"}, {"device", "0x3fc6"}}));
    // Same driver and class as card 2, but marked removable, which is expected to give
    // Thunderbolt. It has no vendor and device files, hence no model UID.
    sys.Card(3, sys.Device("pci0000:00/0000:3b:00.0", "pci", "snd_hdspm",
                           {{"class", "0x040100"}, {"removable", "removable"}}));
    // On FireWire the maker is read from vendor_name, where the USB device above uses
    // manufacturer.
    sys.Card(4, sys.Device("fw1/fw1.0", "firewire", "snd-bebob", {{"vendor_name", "Edirol"}}));
    // Cards 5 and 6 both sit on the platform bus, yet the ALSA loopback must come out as virtual
    // and the other as built in.
    sys.Card(5, sys.Device("platform/snd_aloop.0", "platform", "snd_aloop"));
    sys.Card(6, sys.Device("platform/sound", "platform", "asoc-simple-card"));
    sys.Card(7, {});
    sys.Card(8, sys.Device("virtual/thing", "hdaudio", ""));

    const struct {
        int card;
        uint32_t transport;
        const char* bus;
        const char* address;
        const char* manufacturer;
        // Joined as ALSA:bus:manufacturer:name:address. An unknown maker leaves its place empty,
        // so two colons meet, as in "ALSA:pci::Pellin 8:0000:00:1f.3".
        const char* deviceUID;
        // Bus, vendor and product without the 0x prefix: 0x8086 and 0xa348 on pci give
        // "pci:8086:a348". Null where the tree holds no such numbers.
        std::optional<std::string> modelUID;
    } cases[] = {
        {0, ZovAudioHAL::kTransportUSB, "usb", "1-2", "Zovra", "ALSA:usb:Zovra:Pellin 8:1-2",
         "usb:2b5a:0011"},
        {1, ZovAudioHAL::kTransportBuiltIn, "pci", "0000:00:1f.3", "",
         "ALSA:pci::Pellin 8:0000:00:1f.3", "pci:8086:a348"},
        {2, ZovAudioHAL::kTransportPCI, "pci", "0000:05:00.0", "",
         "ALSA:pci::Pellin 8:0000:05:00.0", "pci:10ee:3fc6"},
        {3, ZovAudioHAL::kTransportThunderbolt, "pci", "0000:3b:00.0", "",
         "ALSA:pci::Pellin 8:0000:3b:00.0", std::nullopt},
        {4, ZovAudioHAL::kTransportFireWire, "firewire", "fw1.0", "Edirol",
         "ALSA:firewire:Edirol:Pellin 8:fw1.0", std::nullopt},
        {5, ZovAudioHAL::kTransportVirtual, "platform", "snd_aloop.0", "",
         "ALSA:platform::Pellin 8:snd_aloop.0", std::nullopt},
        {6, ZovAudioHAL::kTransportBuiltIn, "platform", "sound", "",
         "ALSA:platform::Pellin 8:sound", std::nullopt},
        {7, ZovAudioHAL::kTransportVirtual, "", "", "", "ALSA:virtual:Card7", std::nullopt},
        {8, ZovAudioHAL::kTransportUnknown, "hdaudio", "thing", "",
         "ALSA:hdaudio::Pellin 8:thing", std::nullopt},
        {9, ZovAudioHAL::kTransportVirtual, "", "", "", "ALSA:virtual:Card9", std::nullopt},
    };
    for (const auto& c : cases) {
        const SysfsInfo info = ZovAudioHALAlsa::ReadSysfs(sys.Root(), c.card);
        EXPECT_EQ(info.mTransport, c.transport) << "card " << c.card;
        EXPECT_EQ(info.mBus, c.bus) << "card " << c.card;
        EXPECT_EQ(info.mBusAddress, c.address) << "card " << c.card;
        EXPECT_EQ(info.mManufacturer, c.manufacturer) << "card " << c.card;
        // The last argument shows up only for cards 7 and 9, which have no device to describe:
        // their UID is built from it, as in "ALSA:virtual:Card7".
        EXPECT_EQ(ZovAudioHALAlsa::MakeDeviceUID(info, "Pellin 8", "Card" + std::to_string(c.card)),
                  c.deviceUID);
        EXPECT_EQ(ZovAudioHALAlsa::MakeModelUID(info), c.modelUID) << "card " << c.card;
    }
}

TEST(ZovAudioHALAlsa, ParametersOfAnOpenPCM)
{
    ZovAudioHALAlsa::OpenParameters open;
    // A PCM that is not open reads "closed". That, an empty text, a count that is no number and a
    // count as large as 99999 must all be refused.
    EXPECT_FALSE(ZovAudioHALAlsa::ParseOpenParameters("closed\n", open));
    EXPECT_FALSE(ZovAudioHALAlsa::ParseOpenParameters("", open));
    EXPECT_FALSE(ZovAudioHALAlsa::ParseOpenParameters("channels: many\n", open));
    EXPECT_FALSE(ZovAudioHALAlsa::ParseOpenParameters("channels: 99999\n", open));
    // Lines the parser has no field for here, such as subformat, must not disturb it, and of the
    // rate line only the 48000 before the bracket counts.
    ASSERT_TRUE(ZovAudioHALAlsa::ParseOpenParameters("access: MMAP_INTERLEAVED\n"
                                                     "format: S32_LE\n"
                                                     "subformat: STD\n"
                                                     "channels: 10\n"
                                                     "rate: 48000 (48000/1)\n"
                                                     "period_size: 1024\n",
                                                     open));
    EXPECT_EQ(open.mChannels, 10u);
    EXPECT_EQ(open.mRate, 48000);
}

// This machine may have no sound card at all: then the HAL lists nothing,
// names no default device and nothing fails.
TEST(ZovAudioHALAlsa, MachineWithoutCardsListsNothing)
{
    ZovAudioHALAlsa hal;
    // Starts with a bogus entry, so an empty list at the end proves that GetDevices replaced the
    // content and did not append to it.
    std::vector<ZovAudioHAL::ObjectID> devices{42};
    ASSERT_EQ(hal.GetDevices(devices), ZovAudioHAL::kNoError);
    std::optional<std::string> name;
    // Checked ahead of the skip, so an unknown object number is also tried on machines that have
    // sound devices.
    EXPECT_EQ(hal.GetString(1000, ZovAudioHAL::EStringProperty::Name, name),
              ZovAudioHAL::kBadObjectError);
    if (fs::exists("/dev/snd")) {
        GTEST_SKIP() << "this machine has sound devices (" << devices.size() << " listed)";
    }
    EXPECT_TRUE(devices.empty());
    // Having no default device is a success that writes kUnknownObject, not an error; the 42 shows
    // that the call really wrote it.
    ZovAudioHAL::ObjectID chosen = 42;
    EXPECT_EQ(hal.GetDefaultDevice(ZovAudioHAL::EScope::Output, chosen), ZovAudioHAL::kNoError);
    EXPECT_EQ(chosen, ZovAudioHAL::kUnknownObject);
}

// Where there are cards, every listed one answers its reads.
TEST(ZovAudioHALAlsa, ListedCardsAnswerTheirReads)
{
    ZovAudioHALAlsa hal;
    std::vector<ZovAudioHAL::ObjectID> devices;
    ASSERT_EQ(hal.GetDevices(devices), ZovAudioHAL::kNoError);
    if (devices.empty())
        GTEST_SKIP() << "no sound cards on this machine";
    for (ZovAudioHAL::ObjectID device : devices) {
        std::optional<std::string> uid;
        EXPECT_EQ(hal.GetString(device, ZovAudioHAL::EStringProperty::DeviceUID, uid),
                  ZovAudioHAL::kNoError);
        // The optional is tested first because reading through a null one is undefined. rfind from
        // position 0 can only match at the start, which makes it a prefix test.
        EXPECT_TRUE(uid && uid->rfind("ALSA:", 0) == 0);
        uint32_t transport = 0;
        EXPECT_EQ(hal.GetTransportType(device, transport), ZovAudioHAL::kNoError);
    }
}
