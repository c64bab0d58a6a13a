// The install-script check program as a newcomer runs it: the dry run of the
// two-action script its README shows, a real run, a script it refuses, and
// the receipt of a run.

#include "foundation/ZovVar.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Starts the program in a child process for each call and compares its output as a whole, so every
// printed line and its order matter.
class AuthRunScriptProgram : public ::testing::Test {
protected:
    // The program's standard output and exit status.
    std::pair<std::string, int> Run(const std::string& arguments)
    {
        // The arguments reach the shell as given, so callers quote their paths. Standard error
        // goes to a file of its own, which keeps log lines out of the compared output; each run
        // overwrites it.
        const std::string command = std::string("'") + ZOV_AUTH_RUN_SCRIPT + "' " + arguments +
                                    " 2>'" + (mDir.Path() / "stderr").string() + "'";
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string out;
        char buffer[256];
        // A line longer than the buffer arrives in pieces, which the appending joins again.
        while (pipe && std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        const int status = pipe ? ::pclose(pipe) : -1;
        // A child ended by a signal gives -1, and so does a pipe that could not be opened, because
        // a status of -1 does not count as a normal exit.
        return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    }
    // Plain single quotes with no escaping, enough for paths that hold no single quote themselves.
    std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

    zovtest::TempDir mDir;
    fs::path mPkg = mDir.Path() / "pkg";
    fs::path mDest = mDir.Path() / "dest";
};

TEST_F(AuthRunScriptProgram, PrintsEachStepAndTheResult)
{
    fs::create_directories(mPkg);
    fs::create_directories(mDest);
    std::ofstream(mPkg / "readme.txt") << "hi\n";
    std::ofstream(mPkg / "install.json") << R"({
      "package": {"name": "Demo", "version": "1.0"},
      "steps": [
        {"type": "mkdir", "path": "${DEST_ROOT}/Demo", "fileMode": "0755"},
        {"type": "copy", "from": "readme.txt", "to": "${DEST_ROOT}/Demo/"}
      ]
    })";
    const std::string args =
        Quoted(mPkg / "install.json") + " " + Quoted(mPkg) + " " + Quoted(mDest);
    // The fraction is the share done when a step begins: with two steps the first starts at 0.00
    // and the second at 1/2 = 0.50. "null" is the key of a success.
    const std::string steps = "[1/2] steps 0.00\n[2/2] steps 0.50\nresult: null\n";
    // The dry run has to come first, since the real run creates the folder whose absence is
    // checked next.
    EXPECT_EQ(Run(args + " --dry-run"), std::make_pair(steps, 0));
    EXPECT_FALSE(fs::exists(mDest / "Demo"));
    EXPECT_EQ(Run(args), std::make_pair(steps, 0));
    EXPECT_TRUE(fs::exists(mDest / "Demo/readme.txt"));

    // Steps given as an object instead of an array is a script error with status 1, while the
    // missing roots below are a usage error with status 2.
    std::ofstream(mPkg / "bad.json") << R"({"steps": {"type": "mkdir"}})";
    EXPECT_EQ(Run(Quoted(mPkg / "bad.json") + " " + Quoted(mPkg) + " " + Quoted(mDest)),
              std::make_pair(std::string("result: auth.remote_format_error\n"), 1));
    EXPECT_EQ(Run(Quoted(mPkg / "install.json")).second, 2); // usage
}

TEST_F(AuthRunScriptProgram, WritesTheReceiptOfASuccessfulRun)
{
    zovtest::TempHome home; // ZOV_SYSTEM_PREFIX for the program
    fs::create_directories(mPkg);
    fs::create_directories(mDest);
    std::ofstream(mPkg / "readme.txt") << "hi\n";
    std::ofstream(mPkg / "install.json") << R"({
      "package": {"name": "Demo", "version": "1.0"},
      "steps": [
        {"type": "mkdir", "path": "${DEST_ROOT}/Demo", "fileMode": "0755"},
        {"type": "copy", "from": "readme.txt", "to": "${DEST_ROOT}/Demo/"}
      ]
    })";
    const fs::path receipt =
        home.Path() / "system/share/Zovra/Zov Vadazid/receipts/plugins/demo" / "receipt.json";
    const std::string args = Quoted(mPkg / "install.json") + " " + Quoted(mPkg) + " " +
                             Quoted(mDest) + " --receipt " + Quoted(receipt);
    const std::string steps = "[1/2] steps 0.00\n[2/2] steps 0.50\nresult: null\n";
    // A dry run places nothing and records nothing.
    EXPECT_EQ(Run(args + " --dry-run"), std::make_pair(steps, 0));
    EXPECT_FALSE(fs::exists(receipt));
    // The receipt gets a result line of its own after that of the run, so either can fail
    // separately.
    EXPECT_EQ(Run(args), std::make_pair(steps + "receipt: null\n", 0));
    ZovJsonDocument document;
    // Stops the test when the file cannot be read, as the check below looks into the document.
    ASSERT_TRUE(ZovVar::FromFile(document, receipt.string()));
    // The mkdir step leaves no entry. The copy is recorded under its final place, the folder
    // "Demo/" joined with the file name, not as the script wrote it.
    EXPECT_EQ(ZovVar::ToJSONString(document["actions"]), R"([{"type":"copy","path":")" +
                                                             (mDest / "Demo/readme.txt").string() +
                                                             R"(","elevate":false}])");
    // Only a receipt folder of its own is written.
    EXPECT_EQ(Run(Quoted(mPkg / "install.json") + " " + Quoted(mPkg) + " " + Quoted(mDest) +
                  " --receipt " + Quoted(mDir.Path() / "receipt.json")),
              std::make_pair(steps + "receipt: auth.file_io_error\n", 1));
    // An option without its value is refused before any step runs, hence the empty output.
    EXPECT_EQ(Run(args + " --receipt"), std::make_pair(std::string(), 2)); // usage
}

} // namespace
