/*
 * Carries out one command-line option against a USB DFU device and prints the outcome. process
 * checks the arguments first, then starts the USB layer, lets find_pellin_device fill a DfuRun
 * with the open handle and the device's details, and claims its interface. Simple options finish
 * there; the firmware ones detach the device into DFU mode, search for it again by serial, move
 * the image and reset it into its application. DfuRun holds the state shared by these steps, and
 * RunCleanup undoes what is still open on every return once it exists.
 */
#include "oskor_dfu_utils.h"

#include "dfu.h"

#include <array>
#include <cstring>
#include <string_view>
#include <vector>

namespace oskor {
namespace {

// The USB DFU standard marks its interfaces with class 0xFE and subclass 0x01, and gives its
// functional descriptor the type byte 0x21.
constexpr uint8_t kDfuInterfaceClass = 0xFE;
constexpr uint8_t kDfuInterfaceSubClass = 0x01;
constexpr uint8_t kDfuFunctionalDescriptor = 0x21;
// Bounds the wait for DFU mode: 60 attempts with a 100 ms sleep after each failed one make 6000 ms
// of sleep at most, on top of the time the USB calls take.
constexpr int kDfuModeWaitAttempts = 60;
constexpr unsigned int kDfuModeWaitMs = 100;

// The device line: two vendor ids, 26 product ids.
constexpr std::array<SupportedDevice, 26> kSupportedDevices = {{
    {0x3A91, 0x0101, 0}, {0x3A91, 0x0102, 0}, {0x3A91, 0x0103, 0}, {0x3A91, 0x0104, 0},
    {0x3A91, 0x0105, 0}, {0x3A91, 0x0106, 0}, {0x3A91, 0x0107, 0}, {0x3A91, 0x0108, 0},
    {0x3A91, 0x0109, 0}, {0x3A91, 0x010A, 0}, {0x3A91, 0x010B, 0}, {0x3A91, 0x010C, 0},
    {0x3A91, 0x010D, 0}, {0x3A91, 0x010E, 0}, {0x3A91, 0x010F, 0}, {0x3A91, 0x0110, 0},
    {0x3A92, 0x0201, 0}, {0x3A92, 0x0202, 0}, {0x3A92, 0x0203, 0}, {0x3A92, 0x0204, 0},
    {0x3A92, 0x0205, 0}, {0x3A92, 0x0206, 0}, {0x3A92, 0x0207, 0}, {0x3A92, 0x0208, 0},
    {0x3A92, 0x0209, 0}, {0x3A92, 0x020A, 0},
}};

// process looks at the option in successive switches: the first collects arguments, the second
// finishes the simple options. A value that the second leaves to its default goes on to the
// DFU-mode flow, so a new option must be considered in each of them.
enum class Option {
    eHelp,
    eVersion,
    eDeviceInfo,
    eReboot,
    eRebootAll,
    eDownload,
    eDownloadUrl,
    eUpload,
    eRevert,
    ePutIntoDfu,
    eResetFromDfu,
};

struct OptionSpec {
    const char* name;
    Option option;
    const char* failureWord; // result printed after a failure, or null
};

// The flows through DFU mode also print this word on success, without a null check, so download,
// download_url, upload and revertfactory must have one. With a null word a failure ends with just
// the message printed before it.
constexpr OptionSpec kOptions[] = {
    {"--help", Option::eHelp, nullptr},
    {"--version", Option::eVersion, nullptr},
    {"--device_info", Option::eDeviceInfo, "device_info"},
    {"--reboot", Option::eReboot, "reboot"},
    {"--reboot_all", Option::eRebootAll, nullptr},
    {"--download", Option::eDownload, "download"},
    {"--download_url", Option::eDownloadUrl, "download_url"},
    {"--upload", Option::eUpload, "upload"},
    {"--revertfactory", Option::eRevert, "revert"},
    {"--put_into_dfu", Option::ePutIntoDfu, nullptr},
    {"--reset_from_dfu", Option::eResetFromDfu, nullptr},
};

struct HelpEntry {
    const char* synopsis;
    const char* description;
};

// Separate from kOptions: an option needs a row there to be accepted and a row here to show up in
// the help.
constexpr HelpEntry kHelp[] = {
    {"--help", "Display this help text and exit."},
    {"--version", "Show version of the tool."},
    {"--device_info SERIAL_NUMBER",
     "Check info of the device with SERIAL_NUMBER. If no SERIAL_NUMBER is specified, the first "
     "device available will be selected."},
    {"--reboot SERIAL_NUMBER",
     "Soft reboot the device with SERIAL_NUMBER. If no SERIAL_NUMBER is specified, the first "
     "device available will be selected."},
    {"--reboot_all", "Soft reboot all the connected devices."},
    {"--download FILENAME SERIAL_NUMBER",
     "Download firmware from FILENAME to the device with SERIAL_NUMBER. If no SERIAL_NUMBER is "
     "specified, the first device available will be selected."},
    {"--download_url URL SERIAL_NUMBER",
     "Download firmware from URL to the device with SERIAL_NUMBER. If no SERIAL_NUMBER is "
     "specified, the first device available will be selected."},
    {"--upload FILENAME SERIAL_NUMBER",
     "Upload firmware from FILENAME to the device with SERIAL_NUMBER. If no SERIAL_NUMBER is "
     "specified, the first device available will be selected."},
    {"--revertfactory SERIAL_NUMBER",
     "Revert to factory firmware the device with SERIAL_NUMBER. If no SERIAL_NUMBER is "
     "specified, the first device available will be selected."},
    {"--put_into_dfu SERIAL_NUMBER", "Put the device with SERIAL_NUMBER into DFU bootloader mode."},
    {"--reset_from_dfu SERIAL_NUMBER",
     "Reset the device with SERIAL_NUMBER from DFU bootloader mode into application mode."},
};

// The result points into env.supported, so it stays valid only as long as the storage behind that
// span.
const SupportedDevice* supported_entry(const DfuEnv& env, const UsbDeviceDescriptor& d)
{
    for (const SupportedDevice& s : env.supported)
        if (s.vid == d.idVendor && s.pid == d.idProduct)
            return &s;
    return nullptr;
}

void read_string(UsbHandle& handle, uint8_t index, char (&buffer)[256])
{
    // Clearing first and offering one byte less than the buffer holds (255 of 256) keeps the text
    // NUL-terminated. Index 0 is USB's way of saying that the device has no such string, so the
    // text stays empty.
    std::memset(buffer, 0, sizeof buffer);
    if (index == 0)
        return;
    const int rc =
        handle.GetStringAscii(index, reinterpret_cast<unsigned char*>(buffer), sizeof buffer - 1);
    // A failed read may have left part of a string behind; it must not be compared with a serial
    // or printed.
    if (rc < 0)
        std::memset(buffer, 0, sizeof buffer);
}

bool is_dfu_interface(const UsbInterfaceDescriptor& itf)
{
    return itf.bInterfaceClass == kDfuInterfaceClass &&
           itf.bInterfaceSubClass == kDfuInterfaceSubClass;
}

// Null means that the code has no text here; process then prints the number itself.
const char* claim_error_text(int rc)
{
    switch (rc) {
    case eUsbErrorBusy: return "Another program or driver has claimed the interface";
    case eUsbErrorNotFound: return "The requested interface does not exist";
    case eUsbErrorNoDevice: return "The device has been disconnected";
    case eUsbErrorAccess: return "Access denied";
    default: return nullptr;
    }
}

// Ends a run the same way on every path: the claimed interface released, the
// device closed, the USB layer shut down.
class RunCleanup {
public:
    RunCleanup(DfuEnv& env, DfuRun& run) : mEnv(env), mRun(run) {}
    // The order matters: the interface is released through the open handle, the handle is closed
    // next, and the USB layer it depends on goes last.
    ~RunCleanup()
    {
        if (mRun.devh && mClaimed >= 0)
            mRun.devh->ReleaseInterface(mClaimed);
        mRun.devh.reset();
        if (mStarted)
            mEnv.usb.Exit();
    }
    RunCleanup(const RunCleanup&) = delete;
    RunCleanup& operator=(const RunCleanup&) = delete;

    void Started() { mStarted = true; }
    void Claimed(int number) { mClaimed = number; }

private:
    DfuEnv& mEnv;
    DfuRun& mRun;
    // -1 means that nothing is claimed. Interface 0 is a real number here, so zero could not serve
    // as the mark.
    int mClaimed = -1;
    bool mStarted = false;
};

} // namespace

std::span<const SupportedDevice> default_supported_devices()
{
    return kSupportedDevices;
}

int bcd_to_decimal(uint8_t value)
{
    // Each half of the byte is one decimal digit: 0x15 gives 1 * 10 + 5 = 15. Halves above 9 are
    // not rejected, so 0x1F gives 10 + 15 = 25.
    return (value >> 4) * 10 + (value & 0x0F);
}

uint16_t get_update_block_size(const UsbInterfaceDescriptor& interface)
{
    const std::vector<uint8_t>& extra = interface.extra;
    size_t pos = 0;
    // The extra bytes are a chain of descriptors, each starting with its length and its type, so
    // two bytes must remain before either is read. The check on length below also guarantees
    // progress: a length of 0 would leave pos where it is for ever.
    while (pos + 2 <= extra.size()) {
        const size_t length = extra[pos];
        if (length < 2 || pos + length > extra.size())
            break; // malformed: stop rather than read past the end
        if (extra[pos + 1] == kDfuFunctionalDescriptor) {
            // wTransferSize occupies bytes 5 and 6, so a descriptor shorter than 7 bytes cannot
            // contain it and counts as having no block size.
            if (length < 7)
                return 0;
            // The low byte comes first: 0x00 followed by 0x08 gives 0x0800, a block size of 2048.
            return static_cast<uint16_t>(extra[pos + 5] | (extra[pos + 6] << 8));
        }
        pos += length;
    }
    return 0;
}

bool find_pellin_device(DfuEnv& env, DfuRun& run, const char* serial)
{
    // Dropping the old handle first ties the handle to the result: true leaves a device open in
    // run.devh, false leaves it null. process relies on this after its wait loop.
    run.devh.reset();
    std::vector<std::unique_ptr<UsbDevice>> devices = env.usb.ListDevices();
    for (const std::unique_ptr<UsbDevice>& device : devices) {
        const UsbDeviceDescriptor d = device->Descriptor();
        const SupportedDevice* entry = supported_entry(env, d);
        if (!entry)
            continue;
        std::unique_ptr<UsbHandle> handle;
        if (device->Open(handle) != 0 || !handle)
            continue; // another device may still be the one wanted
        // The serial can only be read from an opened device, so each supported one is opened in
        // turn until one matches. A handle that does not match is closed when its turn in the loop
        // ends.
        read_string(*handle, d.iSerialNumber, run.deviceSerial);
        if (serial) {
            read_string(*handle, d.iProduct, run.deviceName);
            read_string(*handle, d.iManufacturer, run.deviceManufacturer);
        }
        run.device_vid = d.idVendor;
        run.device_pid = d.idProduct;
        // The release number has the major part in its high byte and the minor part in its low
        // byte: 0x0215 becomes 2 and 15.
        run.fw_major = bcd_to_decimal(static_cast<uint8_t>(d.bcdDevice >> 8));
        run.fw_minor = bcd_to_decimal(static_cast<uint8_t>(d.bcdDevice & 0xFF));
        // By now run already holds this device's serial, ids and version. After a search that
        // fails they may describe a device that was not wanted, so only the result or run.devh
        // tells whether they count.
        if (serial && std::strcmp(serial, run.deviceSerial) != 0)
            continue;

        run.devh = std::move(handle);
        run.max_image_size = entry->maxImageSize;
        // These defaults stand when the configuration cannot be read or has no DFU interface; the
        // device still counts as found. Resetting them also keeps values from an earlier search
        // out of this one.
        run.pellin_dfu_if = 0;
        run.block_size = 0;
        std::vector<UsbInterfaceDescriptor> interfaces;
        if (device->ActiveConfigInterfaces(interfaces) == 0) {
            for (const UsbInterfaceDescriptor& itf : interfaces) {
                // The loop does not stop at a match, so with several DFU interfaces the last one
                // listed supplies both the number and the block size.
                if (is_dfu_interface(itf)) {
                    run.pellin_dfu_if = itf.bInterfaceNumber;
                    run.block_size = get_update_block_size(itf);
                }
            }
        }
        return true;
    }
    return false;
}

bool find_any_pellin_device(DfuEnv& env, DfuRun& run)
{
    return find_pellin_device(env, run, nullptr);
}

// Opens its own handle for each device and leaves the one in DfuRun alone. A device with several
// DFU interfaces gets one request for each.
void reboot_all(DfuEnv& env)
{
    std::vector<std::unique_ptr<UsbDevice>> devices = env.usb.ListDevices();
    for (const std::unique_ptr<UsbDevice>& device : devices) {
        if (!supported_entry(env, device->Descriptor()))
            continue;
        std::unique_ptr<UsbHandle> handle;
        if (device->Open(handle) != 0 || !handle)
            continue; // one device that cannot be opened does not spare the others
        std::vector<UsbInterfaceDescriptor> interfaces;
        if (device->ActiveConfigInterfaces(interfaces) != 0)
            continue;
        for (const UsbInterfaceDescriptor& itf : interfaces)
            if (is_dfu_interface(itf))
                pellin_dfu_resetdevice(*handle, itf.bInterfaceNumber);
    }
}

std::string help_text()
{
    // The message wrapper around plain text lines, readable on a terminal.
    std::string text = "{\"message\":\"Usage:\n\n";
    for (const HelpEntry& entry : kHelp) {
        text += "  ./oskor_dfu_utils ";
        text += entry.synopsis;
        text += "\n    ";
        text += entry.description;
        text += "\n\n";
    }
    text += "\"}\n";
    return text;
}

std::string version_line(const char* buildDate, const char* buildTime)
{
    // The date and time are parameters that process takes from DfuEnv, so a caller can set them
    // and get a fixed line.
    return format_text("{\"version\": \"%d.%d.%d\", \"compilation_date\": \"%s, %s\"}", 1, 0, 0,
                       json_escape(buildDate).c_str(), json_escape(buildTime).c_str());
}

int process(int argc, const char* const* argv, DfuEnv& env)
{
    DfuOutput& out = env.out;
    if (argc < 2) {
        out.Out(help_text());
        return 0;
    }
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& candidate : kOptions)
        if (std::strcmp(argv[1], candidate.name) == 0)
            spec = &candidate;
    if (!spec) {
        print_message(out, "Error: Invalid option passed to dfu application.");
        return kDfuExitFailure;
    }
    const Option option = spec->option;
    // Every failure after the option is known returns through here, so that the result line
    // follows the message that explains it.
    auto fail = [&] {
        if (spec->failureWord)
            print_result(out, spec->failureWord, false);
        return kDfuExitFailure;
    };
    // A missing trailing argument becomes null instead of a read past argc. With "--download
    // fw.bin", argc is 3, arg(2) is the file and arg(3) is null, which selects the first device
    // that opens.
    auto arg = [&](int index) -> const char* { return index < argc ? argv[index] : nullptr; };

    const char* filename = nullptr;
    const char* serial = nullptr;
    DfuRun run;
    switch (option) {
    case Option::eHelp:
        out.Out(help_text());
        return 0;
    case Option::eVersion:
        out.Out(version_line(env.buildDate, env.buildTime));
        return 0;
    case Option::ePutIntoDfu:
    case Option::eResetFromDfu:
        // These two options do not fall back to the first device: without a serial they show the
        // help and return 0 before USB is started.
        serial = arg(2);
        if (!serial) {
            out.Out(help_text());
            return 0;
        }
        break;
    case Option::eDownload:
    case Option::eUpload:
        filename = arg(2);
        serial = arg(3);
        if (!filename) {
            print_message(out, "Error: No filename specified.");
            return fail();
        }
        break;
    case Option::eDownloadUrl:
        if (!arg(2)) {
            print_message(out, "Error: No url specified.");
            return fail();
        }
        run.download_link = arg(2);
        serial = arg(3);
        break;
    case Option::eRebootAll:
        break;
    case Option::eDeviceInfo:
    case Option::eReboot:
    case Option::eRevert:
        serial = arg(2);
        break;
    }

    // Must be declared after run: locals are destroyed in reverse order, so the cleanup still
    // finds run alive and closes its handle before shutting USB down.
    RunCleanup cleanup(env, run);
    if (env.usb.Init() != 0) {
        print_message(out, "Error: failed to initialise libusb.");
        return fail();
    }
    // Set only after Init succeeded, so that a failed start is not followed by Exit.
    cleanup.Started();
    if (!find_pellin_device(env, run, serial)) {
        print_message(out, "Could not find/open device");
        return fail();
    }
    int rc = run.devh->ClaimInterface(run.pellin_dfu_if);
    if (rc < 0) {
        print_message(out, format_text("Error claiming interface %d %d", run.pellin_dfu_if, rc));
        return fail();
    }
    cleanup.Claimed(run.pellin_dfu_if);

    switch (option) {
    case Option::eRebootAll:
        reboot_all(env);
        print_result(out, "reboot_all", true);
        return 0;
    case Option::eReboot:
        pellin_dfu_resetdevice(*run.devh, static_cast<uint16_t>(run.pellin_dfu_if));
        print_result(out, "reboot", true);
        return 0;
    case Option::eDeviceInfo:
        // Version 0.0 is taken as a sign that the device's details could not be read, so a device
        // that really reports 0.0 ends as a failure too.
        if (run.fw_major == 0 && run.fw_minor == 0) {
            print_message(out, "Error getting device info");
            return fail();
        }
        out.Out(format_text("{\"firmware_action\":\"device_info\", \"serial\":\"%s\", "
                            "\"vid\":\"0x%04X\", \"pid\":\"0x%04X\", \"fw_version\":\"%d.%d\"}",
                            json_escape(run.deviceSerial).c_str(), run.device_vid, run.device_pid,
                            run.fw_major, run.fw_minor));
        return 0;
    case Option::ePutIntoDfu:
        pellin_dfu_resetintodfu(*run.devh, static_cast<uint16_t>(run.pellin_dfu_if));
        return 0;
    case Option::eResetFromDfu:
        pellin_dfu_resetfromdfu(*run.devh, static_cast<uint16_t>(run.pellin_dfu_if));
        return 0;
    default:
        break;
    }

    // The image is fetched while the device still runs its application, so
    // that a failed or incomplete download never leaves it in DFU mode.
    if (option == Option::eDownloadUrl &&
        (!download_from_link(run.download_link.c_str(), run.downloaded_file, out) ||
         run.downloaded_file.size == 0)) {
        // A transfer can be complete and still carry no bytes, for example with a Content-Length
        // of 0, which is why the condition tests the size as well as the result.
        print_message(out, "Error: Failed to download image file from URL.");
        return fail();
    }

    print_message(out, "Detaching device from application mode.");
    pellin_dfu_resetintodfu(*run.devh, static_cast<uint16_t>(run.pellin_dfu_if));
    // The device is about to leave the bus, so its interface and handle are given up now. Without
    // Claimed(-1) the cleanup could release this number on a handle opened later in the loop,
    // which has claimed nothing yet.
    run.devh->ReleaseInterface(run.pellin_dfu_if);
    cleanup.Claimed(-1);
    run.devh.reset();

    // Without a serial on the command line, follow the device just detached
    // by its own serial, so that a second attached device is never taken
    // for it while the first re-enumerates.
    std::string followSerial = serial ? serial : run.deviceSerial;
    // The pointer must refer to the followSerial copy, since find_pellin_device overwrites
    // run.deviceSerial with each device it opens. A device without a serial cannot be followed;
    // null then accepts the first supported one.
    const char* wanted = followSerial.empty() ? nullptr : followSerial.c_str();

    print_message(out, "Waiting for device to restart and enter DFU mode.");
    bool idle = false;
    for (int attempt = 0; attempt < kDfuModeWaitAttempts && !idle; ++attempt) {
        // Each attempt searches afresh, because a restarted device appears as a new one. The state
        // is asked only when the search succeeded, as run.devh is null otherwise.
        if (find_pellin_device(env, run, wanted) && dfu_getState(*run.devh, 0) == eDfuIdle) {
            idle = true;
            break;
        }
        env.clock.SleepMs(kDfuModeWaitMs);
    }
    // Two cases end here: the last search found nothing, which is a failure, or it found a device
    // that did not report idle, and the flow goes on with that one.
    if (!idle) {
        if (!run.devh) {
            print_message(out, "Could not find/open device");
            return fail();
        }
        out.Err("DFU State has not changed, trying anyways. \r\n");
    }

    env.clock.SleepMs(1000);
    rc = run.devh->SetConfiguration(1);
    // This result is only reported; the claim that follows decides whether the run continues.
    print_message(out, format_text("Set configuration result: %d", rc));
    rc = run.devh->ClaimInterface(0);
    if (rc < 0) {
        print_message(out, "Error claiming interface 0");
        const char* text = claim_error_text(rc);
        print_message(out, text ? std::string(text) : format_text("Unknown error code:  %d", rc));
        return fail();
    }
    cleanup.Claimed(0);
    print_message(out, "DFU firmware upgrade device opened.");

    // The block size and image limit passed on below come from the latest search, so they describe
    // the device as it presented itself after the detach, not before.
    DfuLink link{*run.devh, env.clock, out};
    int result = 0;
    const char* successWord = spec->failureWord;
    switch (option) {
    case Option::eDownload:
        print_message(out, "Starting download procedure.");
        result = write_dfu_image(link, true, filename, nullptr, 0, run.block_size,
                                 run.max_image_size);
        break;
    case Option::eDownloadUrl:
        print_message(out, "Starting URL download procedure.");
        // The image is already in memory, so its bytes and size are passed along; the URL stands
        // where the file flow passes its file name.
        result = write_dfu_image(link, false, run.download_link.c_str(),
                                 reinterpret_cast<const unsigned char*>(run.downloaded_file.data.data()),
                                 run.downloaded_file.size, run.block_size, run.max_image_size);
        // The image is no longer needed, so its memory is released before the reset and the wait.
        run.downloaded_file = MemoryStruct{};
        break;
    case Option::eUpload:
        print_message(out, "Starting upload procedure.");
        result = read_dfu_image(link, filename, run.block_size, run.max_image_size);
        break;
    default:
        // Of the options that get this far only eRevert has no case of its own. A further option
        // let through to this switch would start a factory revert unless it gets its own case.
        print_message(out, "Starting firmware revert procedure.");
        pellin_dfu_revertfactory(*run.devh);
        break;
    }
    // A failed transfer returns before the reset below, so the device is not sent back to its
    // application by this run.
    if (result != 0)
        return fail();

    print_message(out, "Resetting back into App Mode.");
    pellin_dfu_resetfromdfu(*run.devh, static_cast<uint16_t>(run.pellin_dfu_if));
    // Success is reported only after these three seconds, which give the device time to restart.
    env.clock.SleepMs(3000);
    print_result(out, successWord, true);
    return 0;
}

} // namespace oskor
