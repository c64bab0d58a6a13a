// The command line without a device: help, version, argument errors and the
// answers when nothing is attached.

#include "DfuTestSupport.h"

#include "dfu_output.h"

#include <rapidjson/document.h>

using namespace oskor;
using namespace oskor::test;

namespace {

// Compared byte for byte with the program's output. The line breaks inside the message are real
// ones and not the two characters of an escape, so the text stays readable in a terminal but is
// not strict JSON.
const char kHelp[] =
    "{\"message\":\"Usage:\n\n"
    "  ./oskor_dfu_utils --help\n    Display this help text and exit.\n\n"
    "  ./oskor_dfu_utils --version\n    Show version of the tool.\n\n"
    "  ./oskor_dfu_utils --device_info SERIAL_NUMBER\n    Check info of the device with "
    "SERIAL_NUMBER. If no SERIAL_NUMBER is specified, the first device available will be "
    "selected.\n\n"
    "  ./oskor_dfu_utils --reboot SERIAL_NUMBER\n    Soft reboot the device with SERIAL_NUMBER. "
    "If no SERIAL_NUMBER is specified, the first device available will be selected.\n\n"
    "  ./oskor_dfu_utils --reboot_all\n    Soft reboot all the connected devices.\n\n"
    "  ./oskor_dfu_utils --download FILENAME SERIAL_NUMBER\n    Download firmware from FILENAME "
    "to the device with SERIAL_NUMBER. If no SERIAL_NUMBER is specified, the first device "
    "available will be selected.\n\n"
    "  ./oskor_dfu_utils --download_url URL SERIAL_NUMBER\n    Download firmware from URL to the "
    "device with SERIAL_NUMBER. If no SERIAL_NUMBER is specified, the first device available "
    "will be selected.\n\n"
    "  ./oskor_dfu_utils --upload FILENAME SERIAL_NUMBER\n    Upload firmware from FILENAME to "
    "the device with SERIAL_NUMBER. If no SERIAL_NUMBER is specified, the first device available "
    "will be selected.\n\n"
    "  ./oskor_dfu_utils --revertfactory SERIAL_NUMBER\n    Revert to factory firmware the "
    "device with SERIAL_NUMBER. If no SERIAL_NUMBER is specified, the first device available "
    "will be selected.\n\n"
    "  ./oskor_dfu_utils --put_into_dfu SERIAL_NUMBER\n    Put the device with SERIAL_NUMBER "
    "into DFU bootloader mode.\n\n"
    "  ./oskor_dfu_utils --reset_from_dfu SERIAL_NUMBER\n    Reset the device with "
    "SERIAL_NUMBER from DFU bootloader mode into application mode.\n\n"
    "\"}\n";

// Goes to the error stream and ends in a line break, unlike the result object on standard output,
// which has none.
const char kNotFound[] = "{\"msg\":\"Could not find/open device\"}\n";

// One run of the program: the arguments after the program name, the value process must return, and
// the exact text of each stream.
struct CommandCase {
    const char* name;
    std::vector<const char*> args;
    int code;
    std::string out;
    std::string err;
};

// GoogleTest finds this by its name and parameter type and prints the case's name in messages
// instead of the raw bytes of the struct.
void PrintTo(const CommandCase& c, std::ostream* os)
{
    *os << c.name;
}

class CommandLine : public testing::TestWithParam<CommandCase> {};

// Runs one row through process, the same entry a real command line takes, with the USB backend,
// the clock and the output replaced by fakes handed over in DfuEnv.
TEST_P(CommandLine, PrintsExactlyAndExits)
{
    const CommandCase& c = GetParam();
    FakeUsbBackend usb; // nothing attached
    FakeClock clock;
    // The program name takes the first place, as in a real argv, so a row with no arguments gives
    // an argument count of 1.
    std::vector<const char*> argv{"oskor_dfu_utils"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CaptureOutput out;
    DfuEnv env{usb, clock, out};
    // Fixed build stamps make the version row comparable. The two spaces before the day are part
    // of the expected text.
    env.buildDate = "Jan  2 2026";
    env.buildTime = "03:04:05";
    EXPECT_EQ(process(static_cast<int>(argv.size()), argv.data(), env), c.code);
    EXPECT_EQ(out.OutText(), c.out);
    EXPECT_EQ(out.ErrText(), c.err);
    // With nothing attached no command may reach a waiting step; a sleep here would mean it went
    // on without a device.
    EXPECT_TRUE(clock.Sleeps().empty());
}

// Builds the failure object for standard output. The name is the reported action, which can differ
// from the option: --revertfactory reports "revert".
std::string failed(const char* action)
{
    return std::string("{\"firmware_action\":\"") + action + "\", \"msg\":\"Failed\"}";
}

// Rows that are easy to break: a shortened option such as --reboot_al is an error and not a prefix
// match. The two mode switches need a serial number and answer with the help text and code 0
// without one, while --reboot and --device_info go on to look for a device. On a missing device,
// --reboot_all and the mode switches leave standard output empty.
INSTANTIATE_TEST_SUITE_P(
    Golden, CommandLine,
    testing::Values(
        CommandCase{"NoArgument", {}, 0, kHelp, ""},
        CommandCase{"Help", {"--help"}, 0, kHelp, ""},
        CommandCase{"Version",
                    {"--version"},
                    0,
                    "{\"version\": \"1.0.0\", \"compilation_date\": \"Jan  2 2026, 03:04:05\"}",
                    ""},
        CommandCase{"UnknownOption",
                    {"--flash"},
                    255,
                    "",
                    "{\"msg\":\"Error: Invalid option passed to dfu application.\"}\n"},
        CommandCase{"OptionsAreExact", {"--reboot_al"}, 255, "",
                    "{\"msg\":\"Error: Invalid option passed to dfu application.\"}\n"},
        CommandCase{"DownloadWithoutFile", {"--download"}, 255, failed("download"),
                    "{\"msg\":\"Error: No filename specified.\"}\n"},
        CommandCase{"UploadWithoutFile", {"--upload"}, 255, failed("upload"),
                    "{\"msg\":\"Error: No filename specified.\"}\n"},
        CommandCase{"DownloadUrlWithoutUrl", {"--download_url"}, 255, failed("download_url"),
                    "{\"msg\":\"Error: No url specified.\"}\n"},
        CommandCase{"PutIntoDfuWithoutSerial", {"--put_into_dfu"}, 0, kHelp, ""},
        CommandCase{"ResetFromDfuWithoutSerial", {"--reset_from_dfu"}, 0, kHelp, ""},
        CommandCase{"DeviceInfoNoDevice", {"--device_info"}, 255, failed("device_info"), kNotFound},
        CommandCase{"RebootNoDevice", {"--reboot", "SN9"}, 255, failed("reboot"), kNotFound},
        CommandCase{"RebootAllNoDevice", {"--reboot_all"}, 255, "", kNotFound},
        CommandCase{"DownloadNoDevice", {"--download", "fw.bin"}, 255, failed("download"),
                    kNotFound},
        CommandCase{"UploadNoDevice", {"--upload", "fw.bin"}, 255, failed("upload"), kNotFound},
        CommandCase{"RevertNoDevice", {"--revertfactory"}, 255, failed("revert"), kNotFound},
        CommandCase{"PutIntoDfuNoDevice", {"--put_into_dfu", "SN1"}, 255, "", kNotFound},
        CommandCase{"ResetFromDfuNoDevice", {"--reset_from_dfu", "SN1"}, 255, "", kNotFound}),
    [](const testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

// Plain text lines inside the message wrapper: the first line opens it, the
// last closes it, and every line between is readable as it stands.
TEST(CommandLineHelp, IsPlainTextLinesInsideTheMessageWrapper)
{
    const std::string help = help_text();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(help.rfind("{\"message\":\"Usage:\n\n  ./oskor_dfu_utils --help\n", 0), 0u);
    EXPECT_NE(help.find("\n  ./oskor_dfu_utils --reset_from_dfu SERIAL_NUMBER\n    Reset "),
              std::string::npos);
    // The last four characters are a line break, the closing quote, the closing brace and a line
    // break.
    EXPECT_EQ(help.substr(help.size() - 4), "\n\"}\n");
    // The search text is a backslash followed by the letter n, not a line break.
    EXPECT_EQ(help.find("\\n"), std::string::npos); // no escaped line break
}

// A failed start of the library must still give both answers: the reason on the error stream and
// the failed action on standard output, so a caller that reads only one of them learns of the
// failure.
TEST(CommandLineErrors, LibusbThatDoesNotStartFailsTheRun)
{
    FakeUsbBackend usb;
    usb.SetInitError(eUsbErrorOther);
    FakeClock clock;
    const ToolRun run = run_tool(usb, clock, {"--reboot"});
    EXPECT_EQ(run.code, 255);
    EXPECT_EQ(run.err, "{\"msg\":\"Error: failed to initialise libusb.\"}\n");
    EXPECT_EQ(run.out, failed("reboot"));
}

struct EscapeCase {
    std::string in;
    std::string out;
};

// Checks each text twice: against the exact escaped form, and by printing it as a message, parsing
// that line and comparing the decoded value with the input.
TEST(JsonEscape, KeepsEveryLineValid)
{
    const EscapeCase cases[] = {
        {"plain", "plain"},
        {"a\"b", "a\\\"b"},
        {"C:\\fw\\image.bin", "C:\\\\fw\\\\image.bin"},
        {"line\nbreak\r\ttab", "line\\nbreak\\r\\ttab"},
        {std::string("nul\0x", 5), "nul\\u0000x"},
        {"\x01\x1f\x7f", "\\u0001\\u001f\\u007f"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const EscapeCase& c : cases) {
        EXPECT_EQ(json_escape(c.in), c.out);
        CaptureOutput out;
        // Messages go to the error stream, so that is the text parsed below.
        print_message(out, c.in);
        rapidjson::Document doc;
        doc.Parse(out.ErrText().c_str(), out.ErrText().size());
        ASSERT_FALSE(doc.HasParseError()) << out.ErrText();
        // The length is passed along because the decoded value may hold a NUL; without it "nul\0x"
        // would compare as "nul".
        EXPECT_EQ(std::string(doc["msg"].GetString(), doc["msg"].GetStringLength()), c.in);
    }
}

} // namespace
