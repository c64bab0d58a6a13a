// The built program itself, on a machine without any of the devices.

#include "support/TempHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace {

struct ProgramRun {
    // Stays -1 when the program was ended by a signal, a value that cannot be mistaken for an exit
    // status, which lies between 0 and 255.
    int code = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the built program through the shell, which sends both output streams to files in a fresh
// temporary folder, and reads them back once the program has ended. args goes in unquoted, so the
// shell splits it: "--device_info SN-1" arrives as two arguments.
ProgramRun run_program(const std::string& args)
{
    zovtest::TempDir dir;
    const std::string command = std::string("'") + OSKOR_DFU_UTILS_PATH + "' " + args + " >'" +
                                (dir.Path() / "out").string() + "' 2>'" +
                                (dir.Path() / "err").string() + "'";
    const int status = std::system(command.c_str());
    ProgramRun run;
    // std::system returns a wait status, not the exit code: on Linux an exit with 255 comes back
    // as 65280 until WEXITSTATUS unpacks it.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = slurp(dir.Path() / "out");
    run.err = slurp(dir.Path() / "err");
    return run;
}

TEST(DfuProgram, WithoutADeviceReportsItAndFails)
{
    struct Case {
        const char* args;
        const char* out;
    };
    const Case cases[] = {
        {"--reboot", "{\"firmware_action\":\"reboot\", \"msg\":\"Failed\"}"},
        {"--device_info SN-1", "{\"firmware_action\":\"device_info\", \"msg\":\"Failed\"}"},
        {"--reboot_all", ""},
    };
    for (const Case& c : cases) {
        const ProgramRun run = run_program(c.args);
        // An exit status keeps only the low eight bits, so a program that returns -1 is seen here
        // as 255.
        EXPECT_EQ(run.code, 255) << c.args;
        EXPECT_EQ(run.err, "{\"msg\":\"Could not find/open device\"}\n") << c.args;
        EXPECT_EQ(run.out, c.out) << c.args;
    }
}

TEST(DfuProgram, HelpAndVersion)
{
    const ProgramRun help = run_program("--help");
    EXPECT_EQ(help.code, 0);
    // Plain text lines inside the message wrapper.
    EXPECT_THAT(help.out,
                testing::StartsWith("{\"message\":\"Usage:\n\n  ./oskor_dfu_utils --help\n"));
    EXPECT_THAT(help.out, testing::EndsWith("\n\"}\n"));

    const ProgramRun version = run_program("--version");
    EXPECT_EQ(version.code, 0);
    // MatchesRegex has to match the whole text, so even a newline after the closing brace would
    // fail. The day may begin with a space because __DATE__ pads single digits that way.
    EXPECT_THAT(version.out,
                testing::MatchesRegex("\\{\"version\": \"1\\.0\\.0\", \"compilation_date\": "
                                      "\"[A-Z][a-z][a-z] [ 0-9][0-9] [0-9]+, [0-9:]+\"\\}"));
    EXPECT_EQ(version.err, "");
}

} // namespace
