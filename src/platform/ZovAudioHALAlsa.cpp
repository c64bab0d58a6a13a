/*
 * Describes sound cards by joining ALSA's control and PCM calls with facts from sysfs and procfs.
 * GetDevices walks the card indexes; ReadCard fills one device from the card's name, its sysfs
 * entry and one ReadStreams pass per direction, and the finished table is then handed to SetTable.
 * A direction that cannot be read is noted in the device's mFailing, so one busy or broken card
 * does not stop the walk. The default device and the paired Bluetooth devices are looked up afresh
 * on each call and do not use the table.
 */
#include "platform/ZovAudioHALAlsa.h"
#include "foundation/ZovError.h"

#include "platform/ZovAudioHALBlueZ.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The library reports every refused open on standard error; the refusals
// are answered as statuses here instead.
void SilentErrorHandler(const char*, int, const char*, int, const char*, ...) {}

// ALSA keeps its error handler as library-wide state, so it is installed once however many HALs
// are constructed.
void SilenceLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&SilentErrorHandler); });
}

// A hardware channel count above this is taken as unbounded and capped.
constexpr unsigned kMaxChannels = 1024;

// A missing file and an empty one both give an empty string, which callers take as "not given".
// Trailing blanks are cut so that values can be compared and joined into IDs.
std::string ReadLine(const fs::path& path)
{
    std::ifstream in(path);
    std::string line;
    if (in)
        std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// Sysfs expresses the subsystem and the driver as symbolic links; the last part of the target is
// the name, so a link to "../../bus/usb" gives "usb". A missing link gives an empty string.
std::string LinkName(const fs::path& path)
{
    std::error_code error;
    const fs::path target = fs::read_symlink(path, error);
    return error ? std::string() : target.filename().string();
}

// "0x1234" -> "1234"; other texts as they are.
std::string HexID(std::string text)
{
    if (text.rfind("0x", 0) == 0)
        text.erase(0, 2);
    return text;
}

// The handle stays null until an open succeeds, and the destructor then closes it on every way out
// of the scope. A copy would close the same handle twice, so these are only used in place.
struct Ctl {
    snd_ctl_t* mHandle = nullptr;
    ~Ctl()
    {
        if (mHandle)
            snd_ctl_close(mHandle);
    }
};

struct Pcm {
    snd_pcm_t* mHandle = nullptr;
    ~Pcm()
    {
        if (mHandle)
            snd_pcm_close(mHandle);
    }
};

// Same idea for ALSA's heap structures: the address of mPtr goes to the library's malloc function,
// and Free is the matching release function.
template <class T, void (*Free)(T*)> struct Owned {
    T* mPtr = nullptr;
    ~Owned()
    {
        if (mPtr)
            Free(mPtr);
    }
};

} // namespace

const std::vector<double>& ZovAudioHALAlsa::CommonRates()
{
    static const std::vector<double> rates = {8000,  11025, 16000,  22050,  32000,
                                              44100, 48000, 64000,  88200,  96000,
                                              176400, 192000, 352800, 384000};
    return rates;
}

ZovAudioHALAlsa::ZovAudioHALAlsa(fs::path sysRoot, fs::path procRoot)
    : mSysRoot(std::move(sysRoot)), mProcRoot(std::move(procRoot))
{
    SilenceLibrary();
}

// Facts are filled in step by step, so an early return or an exception keeps those already read.
// Returning before the bus is known leaves mTransport at its default, virtual.
ZovAudioHALAlsa::SysfsInfo ZovAudioHALAlsa::ReadSysfs(const fs::path& sysRoot, int card)
{
    SysfsInfo info;
    try {
        const fs::path link = sysRoot / "class" / "sound" / ("card" + std::to_string(card)) /
                              "device";
        std::error_code error;
        if (!fs::exists(link, error))
            return info; // a card without a device: virtual
        // The link must be resolved first, because filename and parent_path below work on the
        // path's text. For a USB card it may resolve to ".../1-2/1-2:1.0", whose parent is the USB
        // device "1-2"; the unresolved path would only lead back to the card's class directory.
        const fs::path device = fs::canonical(link, error);
        if (error)
            return info;
        info.mBus = LinkName(device / "subsystem");
        info.mDriver = LinkName(device / "driver");
        info.mBusAddress = device.filename().string();
        if (info.mBus == "usb") {
            // The card hangs on one interface; the USB device is its parent.
            const fs::path usb = device.parent_path();
            info.mBusAddress = usb.filename().string();
            info.mManufacturer = ReadLine(usb / "manufacturer");
            info.mVendorID = ReadLine(usb / "idVendor");
            info.mProductID = ReadLine(usb / "idProduct");
            info.mTransport = kTransportUSB;
        } else if (info.mBus == "pci") {
            // PCI files write IDs as "0x1234" while the USB ones have no prefix; stripping it
            // gives model UIDs one form.
            info.mVendorID = HexID(ReadLine(device / "vendor"));
            info.mProductID = HexID(ReadLine(device / "device"));
            const std::string pciClass = HexID(ReadLine(device / "class"));
            const bool removable = ReadLine(device / "removable") == "removable";
            // Removable is tested before the class, so an HD-audio controller in an external
            // enclosure is not reported as built in. For a fixed one, class "0x040300" becomes
            // "040300" and matches the "0403" prefix.
            if (removable)
                info.mTransport = kTransportThunderbolt;
            else if (pciClass.rfind("0403", 0) == 0)
                info.mTransport = kTransportBuiltIn; // the machine's HD-audio controller
            else
                info.mTransport = kTransportPCI;
        } else if (info.mBus == "firewire") {
            info.mManufacturer = ReadLine(device / "vendor_name");
            if (info.mManufacturer.empty())
                info.mManufacturer = ReadLine(device.parent_path() / "vendor_name");
            info.mTransport = kTransportFireWire;
        } else if (info.mBus == "platform") {
            const bool isVirtual = info.mDriver == "snd_aloop" || info.mDriver == "snd_dummy" ||
                                   info.mDriver == "snd-aloop" || info.mDriver == "snd-dummy";
            info.mTransport = isVirtual ? kTransportVirtual : kTransportBuiltIn;
        } else {
            info.mTransport = kTransportUnknown;
        }
    } catch (...) {
        // An unreadable tree leaves what was read so far.
        Zov::LogSwallowedException("ReadSysfs", "the facts read so far");
    }
    return info;
}

// For "channels: 2" and "rate: 48000 (48000/1)" this gives 2 and 48000, as the number parsers stop
// at the first character that does not fit. A closed PCM's text has no colon, so no channel count
// is found. A missing or unusable rate leaves mRate at 0 and is no failure. The output is written
// only on success.
bool ZovAudioHALAlsa::ParseOpenParameters(const std::string& text, OpenParameters& out)
{
    std::istringstream in(text);
    std::string line;
    bool haveChannels = false;
    OpenParameters parsed;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = line.substr(0, colon);
        const char* value = line.c_str() + colon + 1;
        char* end = nullptr;
        if (key == "channels") {
            const unsigned long channels = std::strtoul(value, &end, 10);
            if (end == value || channels > kMaxChannels)
                return false;
            parsed.mChannels = static_cast<uint32_t>(channels);
            haveChannels = true;
        } else if (key == "rate") {
            const double rate = std::strtod(value, &end);
            if (end != value && rate > 0)
                parsed.mRate = rate;
        }
    }
    if (!haveChannels)
        return false;
    out = parsed;
    return true;
}

// Empty parts keep their colons, so a PCI card without a manufacturer gives
// "ALSA:pci::Card:0000:00:1f.3". Without a bus there is no address to tell cards apart, and the
// card ID takes its place.
std::string ZovAudioHALAlsa::MakeDeviceUID(const SysfsInfo& info, const std::string& cardName,
                                           const std::string& cardID)
{
    if (info.mBus.empty())
        return "ALSA:virtual:" + cardID;
    return "ALSA:" + info.mBus + ":" + info.mManufacturer + ":" + cardName + ":" +
           info.mBusAddress;
}

// Both IDs are required, since half a pair would not identify a model.
std::optional<std::string> ZovAudioHALAlsa::MakeModelUID(const SysfsInfo& info)
{
    if (info.mVendorID.empty() || info.mProductID.empty())
        return std::nullopt;
    return info.mBus + ":" + info.mVendorID + ":" + info.mProductID;
}

// Appends one buffer to the layout per PCM that has this direction and merges the rates found into
// card.mRates. A PCM that fails is skipped while the others are still listed, and the first error
// is kept as the direction's status. The early returns leave mRates as it was.
void ZovAudioHALAlsa::ReadStreams(int index, bool input, Device& card) const
{
    StreamLayout& layout = input ? card.mInputs : card.mOutputs;
    Status status = kNoError;
    const snd_pcm_stream_t stream = input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
    std::set<double> rates;
    // Starting from the rates already on the card makes the second pass add to the first: 44100
    // and 48000 from the inputs plus 48000 and 96000 from the outputs end as three rates.
    for (const RateRange& r : card.mRates)
        rates.insert(r.mMinimum);

    Ctl ctl;
    const std::string ctlName = "hw:" + std::to_string(index);
    if (int res = snd_ctl_open(&ctl.mHandle, ctlName.c_str(), SND_CTL_NONBLOCK); res < 0) {
        card.mFailing[input ? kReadInputs : kReadOutputs] = res;
        return;
    }
    Owned<snd_pcm_info_t, snd_pcm_info_free> pcmInfo;
    Owned<snd_pcm_hw_params_t, snd_pcm_hw_params_free> params;
    if (snd_pcm_info_malloc(&pcmInfo.mPtr) < 0 || snd_pcm_hw_params_malloc(&params.mPtr) < 0) {
        card.mFailing[input ? kReadInputs : kReadOutputs] = -ENOMEM;
        return;
    }
    int device = -1;
    while (snd_ctl_pcm_next_device(ctl.mHandle, &device) >= 0 && device >= 0) {
        snd_pcm_info_set_device(pcmInfo.mPtr, static_cast<unsigned>(device));
        snd_pcm_info_set_subdevice(pcmInfo.mPtr, 0);
        snd_pcm_info_set_stream(pcmInfo.mPtr, stream);
        if (snd_ctl_pcm_info(ctl.mHandle, pcmInfo.mPtr) < 0)
            continue; // this PCM has no stream in that direction

        // Declared inside the loop so that each PCM is closed before the next is opened, and is
        // not kept from other programs longer than needed.
        Pcm pcm;
        const std::string pcmName = ctlName + "," + std::to_string(device);
        // Non-blocking mode makes a PCM in use answer -EBUSY at once instead of waiting for it to
        // become free.
        const int res = snd_pcm_open(&pcm.mHandle, pcmName.c_str(), stream, SND_PCM_NONBLOCK);
        if (res == -EBUSY) {
            // Held by another program: its current parameters say what it runs.
            const fs::path file = mProcRoot / "asound" / ("card" + std::to_string(index)) /
                                  ("pcm" + std::to_string(device) + (input ? "c" : "p")) /
                                  "sub0" / "hw_params";
            std::ifstream in(file);
            std::stringstream text;
            text << in.rdbuf();
            OpenParameters open;
            if (ParseOpenParameters(text.str(), open)) {
                layout.push_back(open.mChannels);
                if (open.mRate > 0)
                    rates.insert(open.mRate);
            } else if (status == kNoError) {
                status = res;
            }
            continue;
        }
        if (res < 0) {
            if (status == kNoError)
                status = res;
            continue;
        }
        // This resets params to everything the PCM supports, which is why one allocation can serve
        // all PCMs in the loop.
        if (snd_pcm_hw_params_any(pcm.mHandle, params.mPtr) < 0) {
            if (status == kNoError)
                status = -EIO;
            continue;
        }
        unsigned channels = 0;
        if (snd_pcm_hw_params_get_channels_max(params.mPtr, &channels) < 0)
            channels = 0;
        // A PCM reporting 10000 channels is entered as 1024. A failed query still adds a buffer,
        // with 0 channels.
        layout.push_back(channels > kMaxChannels ? kMaxChannels : channels);
        // The test does not narrow params, so each rate is checked against the PCM's full range
        // and not against the rates tried before it.
        for (double rate : CommonRates())
            if (snd_pcm_hw_params_test_rate(pcm.mHandle, params.mPtr,
                                            static_cast<unsigned>(rate), 0) == 0)
                rates.insert(rate);
    }
    // The set has sorted the rates and dropped duplicates; each becomes a range with equal ends.
    card.mRates.clear();
    for (double rate : rates)
        card.mRates.push_back({rate, rate});
    if (status != kNoError)
        card.mFailing[input ? kReadInputs : kReadOutputs] = status;
}

ZovAudioHALTable::Device ZovAudioHALAlsa::ReadCard(int index) const
{
    Device card;
    // Card indexes start at 0, which is kUnknownObject, so they are shifted by one.
    // GetDefaultDevice must use the same shift for its answer to match a listed device.
    card.mObject = static_cast<ObjectID>(index) + 1;
    char* name = nullptr;
    if (snd_card_get_name(index, &name) >= 0 && name) {
        card.mName = name;
        // ALSA allocates the name for the caller, who must release it with free.
        std::free(name);
    }
    // The index serves as the ID when the control device cannot be opened or queried. The block
    // below closes its handle before ReadStreams opens the card again.
    std::string id = std::to_string(index);
    {
        Ctl ctl;
        Owned<snd_ctl_card_info_t, snd_ctl_card_info_free> info;
        const std::string ctlName = "hw:" + std::to_string(index);
        if (snd_ctl_open(&ctl.mHandle, ctlName.c_str(), SND_CTL_NONBLOCK) >= 0 &&
            snd_ctl_card_info_malloc(&info.mPtr) >= 0 &&
            snd_ctl_card_info(ctl.mHandle, info.mPtr) >= 0)
            id = snd_ctl_card_info_get_id(info.mPtr);
    }
    const SysfsInfo sysfs = ReadSysfs(mSysRoot, index);
    card.mTransport = sysfs.mTransport;
    if (!sysfs.mManufacturer.empty())
        card.mManufacturer = sysfs.mManufacturer;
    // A card whose name could not be read still gets a UID, with that part empty.
    card.mUID = MakeDeviceUID(sysfs, card.mName.value_or(""), id);
    card.mModelUID = MakeModelUID(sysfs);
    ReadStreams(index, true, card);
    ReadStreams(index, false, card);
    return card;
}

ZovAudioHAL::Status ZovAudioHALAlsa::GetDevices(std::vector<ObjectID>& devices)
{
    // The new table is built apart and installed whole, so the previous one stays in place while
    // the cards are being read.
    Table table;
    int index = -1;
    // Starting from -1 asks for the first card; the library sets the index back to -1 after the
    // last, which ends the loop.
    while (snd_card_next(&index) >= 0 && index >= 0)
        table.mDevices.push_back(ReadCard(index));
    SetTable(std::move(table));
    return ZovAudioHALTable::GetDevices(devices);
}

ZovAudioHAL::Status ZovAudioHALAlsa::GetDefaultDevice(EScope /*scope*/, ObjectID& device)
{
    // ALSA's "default" device plays and records on the card ALSA_CARD names
    // (an index or a card ID), else on the first card.
    int index = -1;
    if (const char* chosen = std::getenv("ALSA_CARD"); chosen && *chosen)
        index = snd_card_get_index(chosen);
    // An unset, empty or unmatched ALSA_CARD ends up here and falls back to the first card. With
    // no card at all the device is kUnknownObject and the status is still success.
    if (index < 0) {
        index = -1;
        if (snd_card_next(&index) < 0)
            index = -1;
    }
    device = index >= 0 ? static_cast<ObjectID>(index) + 1 : kUnknownObject;
    return kNoError;
}

std::vector<ZovAudioHAL::PairedBluetoothDevice> ZovAudioHALAlsa::GetPairedBluetoothDevices()
{
    return ZovAudioHALBlueZ::ReadPairedDevicesFromSystemBus();
}
