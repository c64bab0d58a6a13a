// zovchcli fetching, packaging, installing from a package and uninstalling,
// as users and scripts run it: the program from the build's bundle, a child
// under a temporary home (whose system prefix takes the installs) against
// the fake web API over HTTPS. The fake serves a catalogue, a version table
// and download files written at test time (the packages made by the real
// bsdtar); its request log shows each transfer. Each test has a network
// namespace of its own where the machine allows one.

#include "support/ChildExit.h"
#include "support/FakeWebApi/FakeWebApiProcess.h"
#include "support/FileText.h"
#include "support/NetworkNamespace.h"
#include "support/ProcessGroupChild.h"
#include "support/PseudoTerminal.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kCli = fs::path(ZOV_BUNDLE_CONTENTS) / "MacOS" / "zovchcli";
const std::string kPassword = "Pw-2f9a-never-shown";
const std::string kMode = "Zov Cloud Helper - CLI mode\n";
const std::string kSignedIn =
    "Signing in as U...\nSigned in successfully.\nWaiting for cloud sync...\n"
    "Cloud sync complete.\n";
const std::string kDone = "\nDone.\n";

using zovtest::ReadFile;

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs zovchcli with standard input the null device and its output and
// errors in files (a pipe's reader sees the same bytes).
Result RunCli(const std::vector<std::string>& args, const fs::path& folder)
{
    fs::create_directories(folder);
    const fs::path out = folder / "stdout";
    const fs::path err = folder / "stderr";
    std::vector<std::string> all = {kCli.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(::open("/dev/null", O_RDONLY), STDIN_FILENO);
        ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
        ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Result result;
    if (const std::optional<int> status = zovtest::WaitForChildExit(pid, 120s)) {
        result.code = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    } else {
        int ended = 0;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &ended, 0);
    }
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    return result;
}

// Every regular file and link under root with its bytes, by relative path.
std::map<std::string, std::string> Tree(const fs::path& root)
{
    std::map<std::string, std::string> files;
    if (!fs::exists(root))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        if (entry.is_symlink())
            files[relative] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            files[relative] = ReadFile(entry.path());
        else if (entry.is_directory())
            files[relative + "/"] = "";
    }
    return files;
}

class CliFetchProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        mNetwork.emplace();
        if (!mNetwork->Entered())
            mNetwork.reset();
        mFake = std::make_unique<fakeweb::FakeWebApiProcess>(ZOV_FAKE_WEB_API);
        ASSERT_TRUE(mFake->Started()) << mFake->Problem();
        const fs::path settings = mHome.Path() / ".local/share/Zovra/workspace/zovchcli.json";
        fs::create_directories(settings.parent_path());
        std::ofstream(settings) << "{\"cloud_server\": \"" << mFake->CloudServer()
                                << "\", \"cloud_ca_bundle\": \"" << mFake->CABundle() << "\"}\n";
        mWork = mHome.Path() / "work";
        fs::create_directories(mWork);
    }
    void TearDown() override
    {
        mFake.reset();
        mNetwork.reset();
    }

    // A plug-in whose one component is a tar holding a bundle, the manifest
    // the installed-plug-in scan reads (with the version the catalogue
    // serves) and the install script, which copies both under the plug-in's
    // folder of the plug-ins root.
    fs::path MakeNativeTar(const std::string& id, const std::string& payload,
                           const std::string& version = "1.3.17", int build = 3054)
    {
        const fs::path tree = mWork / ("tree-" + id);
        fs::create_directories(tree / (id + ".vst3"));
        std::ofstream(tree / (id + ".vst3") / "payload.bin") << payload;
        const fs::path resources = tree / "algo.bundle" / "Contents" / "Resources";
        fs::create_directories(resources);
        std::ofstream(resources / "manifest.json")
            << R"({"name": ")" << id << R"(", "version": ")" << version << R"(", "build_number": )"
            << build << "}";
        std::ofstream(tree / "install.json")
            << R"({"package": {"name": ")" << id << R"(", "version": ")" << version
            << R"("}, "steps": [{"type": "copy", "from": ")" << id
            << R"(.vst3", "to": "${DEST_ROOT}/)" << id
            << R"(.vst3"}, {"type": "copy", "from": "algo.bundle", "to": "${DEST_ROOT}/algo.bundle"}]})";
        const fs::path tar = mWork / (id + ".tar");
        const std::string command = "bsdtar -cf '" + tar.string() + "' -C '" + tree.string() +
                                    "' install.json algo.bundle " + id + ".vst3";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return tar;
    }
    struct Served {
        std::string id;
        int64_t numeric;
        std::string version;
        fs::path file;
        // The file's "faults" list (see the fake's version table), if any.
        std::string faults = "";
    };
    // The catalogue of these plug-ins (and the applications of apps), the
    // version records of both (appVersions: the table's "apps" object) and
    // their files (an application's archive among appFiles, served at
    // /files/ under its file name).
    void Serve(const std::vector<Served>& plugins, const std::string& apps = "[]",
               const std::string& appVersions = "{}", const std::vector<fs::path>& appFiles = {})
    {
        const fs::path folder = mWork / "catalogue";
        fs::create_directories(folder / "public");
        std::string catalogue = "[", user = "[", versions = "{", files = "{";
        for (const Served& p : plugins) {
            const std::string n = std::to_string(p.numeric);
            const std::string sep = catalogue.size() > 1 ? "," : "";
            catalogue += sep + R"({"id":)" + n + R"(,"name":")" + p.id + R"(","description":")" +
                         p.id + R"(","type":"native","platforms":{"mac":{"id":)" + n +
                         R"(1,"version":")" + p.version +
                         R"(","platform":"mac","phase":"final","published":true}}})";
            user += sep + R"({"name":")" + p.id + R"(","plugin_id":)" + n + R"(,"type":"native"})";
            // The versions route is asked for the version without its build.
            const std::string plain = p.version.substr(0, p.version.rfind('.'));
            versions += sep + "\"" + n + R"(":[{"id":)" + n + R"(1,"version":")" + plain +
                        R"(","platform":"mac","phase":"final","published":true,)" +
                        R"("components":[{"name":")" + p.file.filename().string() + R"(","url":")" +
                        FileURL(p.file.filename().string()) + R"("}]}])";
            files += sep + R"("/files/)" + p.file.filename().string() + R"(":{"path":")" +
                     p.file.string() + "\"" + (p.faults.empty() ? "" : ",\"faults\":" + p.faults) +
                     "}";
        }
        for (const fs::path& file : appFiles)
            files += std::string(files.size() > 1 ? "," : "") + R"("/files/)" +
                     file.filename().string() + R"(":{"path":")" + file.string() + "\"}";
        std::ofstream(folder / "plugins.json") << catalogue + "]";
        std::ofstream(folder / "user_plugins.json") << user + "]";
        std::ofstream(folder / "apps.json") << apps;
        std::ofstream(folder / "user_apps.json") << "[]";
        ASSERT_TRUE(mFake->LoadCatalogue(folder.string()));
        ASSERT_TRUE(mFake->LoadVersionTable(R"({"plugins":)" + versions + R"(},"apps":)" +
                                            appVersions + R"(,"files":)" + files + "}}"));
    }
    std::string FileURL(const std::string& name) const
    {
        return mFake->HttpsURL("/files/" + name, fakeweb::kFilesHost);
    }

    Result Run(std::vector<std::string> args, bool signIn = true)
    {
        if (signIn)
            args.insert(args.end(), {"--username", "U", "--password", kPassword});
        return RunCli(args, mHome.Path() / ("run-" + std::to_string(mRuns++)));
    }
    // The GETs of files since the last look.
    std::vector<std::string> FileGets()
    {
        std::vector<std::string> lines = mFake->LogLines();
        std::vector<std::string> gets;
        for (size_t i = mSeen; i < lines.size(); ++i)
            if (lines[i].find("\"method\":\"GET\"") != std::string::npos &&
                lines[i].find("\"path\":\"/files/") != std::string::npos) {
                const size_t at = lines[i].find("\"path\":\"") + 8;
                gets.push_back(lines[i].substr(at, lines[i].find('"', at) - at));
            }
        mSeen = lines.size();
        return gets;
    }
    fs::path Prefix() const { return mHome.Path() / "system"; }

    zovtest::TempHome mHome;
    zovtest::ScopedEnv mConfig{"ZOVCHCLI_CONFIG_DIR", (mHome.Path() / "cli").string()};
    std::optional<zovtest::NetworkNamespace> mNetwork;
    std::unique_ptr<fakeweb::FakeWebApiProcess> mFake;
    fs::path mWork;
    int mRuns = 0;
    size_t mSeen = 0;
};

const std::string kRowX = "  \u2714 X                         " + [] {
    std::string bar;
    for (int i = 0; i < 45; ++i)
        bar += "\u2588";
    return bar;
}() + " 100%\n";

// The whole run of a newcomer's download, its repetition and its forced
// repetition: what each printed, what each fetched, what stays installed.
TEST_F(CliFetchProcess, ADownloadInstallsUnderThePrefixOnceUnlessForced)
{
    Serve({{"X", 77, "1.3.17.3054", MakeNativeTar("X", "bits")}});
    const fs::path bundle = Prefix() / "share/Zovra/Plug-Ins/X/X.vst3/payload.bin";
    const std::string fetching = "Fetching plugin 'X' 1.3.17.3054...\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string tail;
        size_t gets;
    } cases[] = {
        {"first", {"--download", "--plugin", "X"}, fetching + kRowX, 1},
        {"again",
         {"--download", "--plugin", "X"},
         fetching + "  X: already installed (use --force to re-install)\n",
         0},
        {"forced", {"--download", "--plugin", "X", "--force"}, fetching + kRowX, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result run = Run(c.args);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.out, kMode + kSignedIn + c.tail + kDone);
        EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
        EXPECT_EQ(FileGets().size(), c.gets);
        EXPECT_EQ(ReadFile(bundle), "bits");
    }
}

// A server error of a plug-in's component list or of its file ends that
// item with its key; the unknown name is said; the others are installed.
TEST_F(CliFetchProcess, FailuresMarkTheirItemAndTheOthersRun)
{
    std::string serverErrors = "[";
    for (int i = 0; i < 40; ++i)
        serverErrors += std::string(i ? "," : "") + R"({"status":500})";
    serverErrors += "]";
    const struct {
        const char* name;
        std::string fileFaults;
        int listErrors;
    } cases[] = {
        {"component list", "", 6},
        {"file", serverErrors, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Prefix());
        Serve({{"X", 77, "1.3.17.3054", MakeNativeTar("X", "bits")},
               {"Bad", 78, "2.0.0.1", MakeNativeTar("Bad", "b", "2.0.0", 1), c.fileFaults}});
        ASSERT_TRUE(mFake->Reset());
        for (int i = 0; i < c.listErrors; ++i)
            ASSERT_TRUE(
                mFake->Script("/plugins/78/versions/781/components", 500, "{\"error\":\"fake\"}"));
        const Result run =
            Run({"--download", "--plugin", "nope", "--plugin", "Bad", "--plugin", "X"});
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.out.find("Error: plugin 'nope' not found in cloud catalog\n"
                               "Fetching plugin 'Bad' 2.0.0.1...\n"
                               "Fetching plugin 'X' 1.3.17.3054...\n"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("\n  Bad: failed ("), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\n" + kRowX), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\nFailed.\n"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
        EXPECT_FALSE(fs::exists(Prefix() / "share/Zovra/Plug-Ins/Bad/Bad.vst3"));
        EXPECT_EQ(ReadFile(Prefix() / "share/Zovra/Plug-Ins/X/X.vst3/payload.bin"), "bits");
    }
}

// --package writes the archive once; --install --source then installs the
// same files on a clean prefix without a word to the web API.
TEST_F(CliFetchProcess, APackageRoundTripsWithoutTheNetwork)
{
    Serve({{"X", 77, "1.3.17.3054", MakeNativeTar("X", "bits")}});
    const fs::path output = mHome.Path() / "zov-archive";
    const Result packaged = Run({"--package", "--plugin", "X", "--output", output.string()});
    EXPECT_EQ(packaged.code, 0) << packaged.out;
    EXPECT_EQ(packaged.out,
              kMode + kSignedIn + "Fetching plugin 'X' 1.3.17.3054...\n" + kRowX + kDone);
    EXPECT_EQ(FileGets().size(), 1u);
    const auto package = Tree(output);
    EXPECT_FALSE(package.empty());
    for (const auto& [path, bytes] : package)
        EXPECT_EQ(path.rfind("plugins/", 0), 0u) << path;
    EXPECT_FALSE(fs::exists(Prefix() / "share/Zovra/Plug-Ins/X")); // fetched, not installed

    const Result again = Run({"--package", "--plugin", "X", "--output", output.string()});
    EXPECT_EQ(again.out, kMode + kSignedIn + "Fetching plugin 'X' 1.3.17.3054...\n" +
                             "  X: already in package (use --force to re-download)\n" + kDone);
    EXPECT_TRUE(FileGets().empty());
    EXPECT_EQ(Tree(output), package);

    const size_t logged = mFake->LogLines().size();
    std::string folder;
    for (const auto& entry : fs::directory_iterator(output / "plugins"))
        folder = entry.path().filename().string();
    const Result installed = Run({"--install", "--source", output.string()}, false);
    EXPECT_EQ(installed.code, 0) << installed.out;
    EXPECT_EQ(installed.out, kMode + "Installing plugin from " + folder +
                                 "...\nQueued 1 item(s) for installation.\n" + kRowX + kDone);
    EXPECT_EQ(ReadFile(Prefix() / "share/Zovra/Plug-Ins/X/X.vst3/payload.bin"), "bits");
    EXPECT_EQ(mFake->LogLines().size(), logged); // nothing asked of the fake
    EXPECT_EQ(Tree(output), package);            // the package is read, not changed
}

// Selection problems end the run before anything changes: the prefix is
// byte for byte what it was.
TEST_F(CliFetchProcess, ASelectionErrorLeavesThePrefixAsItWas)
{
    Serve({{"X", 77, "1.3.17.3054", MakeNativeTar("X", "bits")}});
    const fs::path output = mHome.Path() / "pkg";
    ASSERT_EQ(Run({"--package", "--plugin", "X", "--output", output.string()}).code, 0);
    ASSERT_EQ(Run({"--download", "--plugin", "X"}).code, 0);
    fs::path archive;
    for (const auto& entry : fs::directory_iterator(output / "plugins"))
        archive = entry.path();
    // A second version of the same plug-in beside the first.
    const fs::path second = output / "plugins" / "X_9.0.0.1";
    fs::copy(archive, second, fs::copy_options::recursive);
    std::string manifest = ReadFile(second / "archive_manifest.json");
    const std::string version = "\"version\":";
    const size_t at = manifest.find(version);
    ASSERT_NE(at, std::string::npos) << manifest;
    const size_t open = manifest.find('"', at + version.size());
    manifest.replace(open + 1, manifest.find('"', open + 1) - open - 1, "9.0.0.1");
    std::ofstream(second / "archive_manifest.json") << manifest;
    std::ofstream(Prefix() / "share/Zovra/Plug-Ins/X/X.vst3/payload.bin") << "changed here";
    const auto before = Tree(Prefix());

    const Result run = Run({"--install", "--source", output.string()}, false);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(
        run.out.rfind(kMode + "Error: Multiple versions of plugin 'X' found in source:\n    X_", 0),
        0u)
        << run.out;
    EXPECT_NE(run.out.find("\n    X_9_0_0_1\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n  Specify --plugin X_<version> to pick one\n\nFailed.\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(Tree(Prefix()), before);

    // The hint of a named plug-in, typed as printed, selects one of them.
    const Result named = Run({"--install", "--source", output.string(), "--plugin", "X"}, false);
    const std::string marker = "Specify a version, e.g. --plugin ";
    const size_t hint = named.out.find(marker);
    ASSERT_NE(hint, std::string::npos) << named.out;
    const std::string value =
        named.out.substr(hint + marker.size(), named.out.find('\n', hint) - hint - marker.size());
    EXPECT_EQ(Tree(Prefix()), before);
    const Result chosen = Run({"--install", "--source", output.string(), "--plugin", value}, false);
    EXPECT_EQ(chosen.code, 0) << chosen.out;
    EXPECT_EQ(ReadFile(Prefix() / "share/Zovra/Plug-Ins/X/X.vst3/payload.bin"), "bits");
}

TEST_F(CliFetchProcess, AnEmptySourceAndTheUninstall)
{
    const fs::path empty = mHome.Path() / "empty";
    fs::create_directories(empty);
    const Result nothing = Run({"--install", "--source", empty.string()}, false);
    EXPECT_EQ(nothing.code, 0);
    EXPECT_EQ(nothing.out, kMode + "No plugins or apps found in " + empty.string() + "\n" + kDone);

    Serve({{"X", 77, "1.3.17.3054", MakeNativeTar("X", "bits")}});
    ASSERT_EQ(Run({"--download", "--plugin", "X"}).code, 0);
    ASSERT_TRUE(fs::exists(Prefix() / "share/Zovra/Plug-Ins/X/X.vst3"));
    const size_t logged = mFake->LogLines().size();
    const Result run = Run({"--uninstall", "--app", "ORLEN", "--plugin", "X_1.3.17.3054"}, false);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out.substr(0, run.out.find("\nFailed.\n")),
              kMode +
                  "Error: app 'ORLEN' is not installed\n"
                  "Note: version suffix ignored for --uninstall (uninstalling X)\n"
                  "Uninstalling plugin 'X'...\nQueued 1 item(s) for uninstall.\n  X: uninstalled\n")
        << run.out;
    EXPECT_FALSE(fs::exists(Prefix() / "share/Zovra/Plug-Ins/X/X.vst3"));
    EXPECT_EQ(mFake->LogLines().size(), logged);
}

// The README's first steps, as a shell runs them.
TEST_F(CliFetchProcess, TheNewcomersPackageAndInstall)
{
    Serve({{"X", 77, "1.3.17.3054", MakeNativeTar("X", "bits")}});
    const std::string script = "'" + kCli.string() +
                               "' --package --plugin X --output ~/zov-archive --username U "
                               "--password '" +
                               kPassword + "' >/dev/null && '" + kCli.string() +
                               "' --install --plugin X --source ~/zov-archive; echo $?";
    FILE* pipe = ::popen(script.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, got);
    ::pclose(pipe);
    EXPECT_EQ(out.substr(out.size() - 2), "0\n") << out;
    EXPECT_NE(out.find("Queued 1 item(s) for installation.\n"), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(ReadFile(Prefix() / "share/Zovra/Plug-Ins/X/X.vst3/payload.bin"), "bits");
}

// On a terminal the row is drawn in place: carriage returns and cursor
// moves, the cursor hidden while rows show and shown at the end.
TEST_F(CliFetchProcess, OnATerminalTheRowRedrawsInPlace)
{
    Serve({{"X", 77, "1.3.17.3054", MakeNativeTar("X", std::string(4 << 20, 'z'))}});
    zovtest::PseudoTerminal tty(
        {kCli.string(), "--download", "--plugin", "X", "--username", "U", "--password", kPassword},
        100, 30);
    ASSERT_TRUE(tty.Started());
    EXPECT_EQ(tty.Wait(120s), 0) << tty.Bytes();
    const std::string& bytes = tty.Bytes();
    EXPECT_NE(bytes.find("\x1b[?25l"), std::string::npos);
    EXPECT_NE(bytes.find("\r\x1b[K"), std::string::npos);
    EXPECT_NE(bytes.find("\x1b[?25h"), std::string::npos);
    EXPECT_NE(bytes.find("100%"), std::string::npos);
    EXPECT_NE(bytes.find("\u2728 Done."), std::string::npos);
}

// What the user sees at the end of a run with two plug-ins and a failure:
// tmux keeps the screen a terminal would show.
TEST_F(CliFetchProcess, TheFinalScreenHoldsTheFailureAboveTheTwoRows)
{
    if (std::system("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is missing (scripts/setup installs it)";
    Serve({{"X", 77, "1.3.17.3054", MakeNativeTar("X", "bits")},
           {"Y", 79, "4.0.0.9", MakeNativeTar("Y", "why", "4.0.0", 9)},
           {"Bad", 78, "2.0.0.1", MakeNativeTar("Bad", "b", "2.0.0", 1)}});
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(
            mFake->Script("/plugins/78/versions/781/components", 500, "{\"error\":\"fake\"}"));
    const std::string tmux = "tmux -S '" + (mWork / "socket").string() + "' -f /dev/null ";
    const std::string command = "'" + kCli.string() +
                                "' --download --plugin X --plugin Bad --plugin Y --username U "
                                "--password " +
                                kPassword + "; echo exit=\\$?; sleep 60";
    ASSERT_EQ(std::system((tmux + "new-session -d -x 100 -y 30 \"" + command + "\"").c_str()), 0);
    std::string screen;
    // The program runs in tmux, a real process: its screen is polled.
    zovtest::WaitForProcesses(
        [&] {
            screen.clear();
            if (FILE* pipe = ::popen((tmux + "capture-pane -p").c_str(), "r")) {
                char buffer[4096];
                for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
                    screen.append(buffer, got);
                ::pclose(pipe);
            }
            return screen.find("exit=") != std::string::npos;
        },
        90s);
    static_cast<void>(std::system((tmux + "kill-server").c_str()));
    std::vector<std::string> lines;
    std::stringstream in(screen);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    const auto at = [&](const std::string& text) {
        return std::find_if(
                   lines.begin(), lines.end(),
                   [&](const std::string& line) { return line.find(text) != std::string::npos; }) -
               lines.begin();
    };
    const auto failure = at("  Bad: failed (");
    const auto rowX = at("\u2714 X ");
    const auto rowY = at("\u2714 Y ");
    ASSERT_LT(static_cast<size_t>(std::max({failure, rowX, rowY})), lines.size()) << screen;
    EXPECT_LT(failure, std::min(rowX, rowY)) << screen;
    EXPECT_EQ(std::abs(rowX - rowY), 1) << screen; // the rows are one block
    EXPECT_NE(lines[static_cast<size_t>(rowX)].find(" 100%"), std::string::npos);
    EXPECT_EQ(at("\u2718 Failed."), std::max(rowX, rowY) + 1) << screen;
    EXPECT_EQ(lines.back(), "exit=1") << screen;
}

// The application road through the program: an application fetched into a
// package from its version record's archive, installed from a package and
// uninstalled from where the placement put it. (The assistant, not ORLEN:
// whether ORLEN may be removed depends on a process of that name running
// anywhere on the machine, which other tests start.)
TEST_F(CliFetchProcess, TheApplicationRoadThroughTheProgram)
{
    // The application's bundle of the published version, zipped as the web
    // API's archive holds it.
    const fs::path tree = mWork / "tree-assistant";
    fs::create_directories(tree / "Zov Assistant.app" / "Contents" / "MacOS");
    std::ofstream(tree / "Zov Assistant.app" / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleExecutable</key>\n\t<string>Zov Assistant</string>\n"
           "\t<key>CFBundleShortVersionString</key>\n\t<string>1.4.2.0</string>\n"
           "</dict>\n</plist>\n";
    std::ofstream(tree / "Zov Assistant.app" / "Contents" / "MacOS" / "Zov Assistant")
        << "#!/bin/sh\nexit 0\n";
    const fs::path archive = mWork / "Assistant.zip";
    ASSERT_EQ(std::system(("bsdtar --format zip -cf '" + archive.string() + "' -C '" +
                           tree.string() + "' 'Zov Assistant.app'")
                              .c_str()),
              0);

    // --package of a plug-in and an application fills "plugins" and "apps".
    Serve(
        {{"X", 77, "1.3.17.3054", MakeNativeTar("X", "bits")}},
        R"([{"id":10,"name":"Zov_Assistant","type":"zov_assistant_app","description":"Zov Assistant",)"
        R"("platforms":{"mac":{"id":1001,"version":"1.4.2.0","platform":"mac",)"
        R"("phase":"final"}}}])",
        R"({"10":[{"id":1001,"version":"1.4.2.0","platform":"mac","phase":"final",)"
        R"("update_url":")" +
            FileURL("Assistant.zip") + R"("}]})",
        {archive});
    const fs::path output = mHome.Path() / "both";
    const Result packaged =
        Run({"--package", "--plugin", "X", "--app", "Zov_Assistant", "--output", output.string()});
    EXPECT_NE(packaged.out.find("Fetching app 'Zov_Assistant' 1.4.2.0...\n"), std::string::npos)
        << packaged.out;
    EXPECT_TRUE(fs::exists(output / "plugins"));
    EXPECT_EQ(packaged.code, 0) << packaged.out;
    EXPECT_FALSE(Tree(output / "apps").empty());
    const std::vector<std::string> gets = FileGets();
    EXPECT_NE(std::find(gets.begin(), gets.end(), "/files/Assistant.zip"), gets.end());

    // A package of the application: its manifest and the archive it names.
    const fs::path source = mHome.Path() / "pkg";
    fs::create_directories(source / "apps" / "Zov_Assistant_1.4.2.0");
    std::ofstream(source / "apps" / "Zov_Assistant_1.4.2.0" / "archive_manifest.json")
        << R"({"category":"app","name":"Zov_Assistant","version":"1.4.2.0","installType":"bundle",)"
        << R"("file":"Assistant.zip"})";
    fs::copy_file(archive, source / "apps" / "Zov_Assistant_1.4.2.0" / "Assistant.zip");
    const Result install = Run({"--install", "--source", source.string()}, false);
    EXPECT_EQ(install.code, 0) << install.out;

    EXPECT_NE(install.out.find("Installing app from Zov_Assistant_1.4.2.0...\n"
                               "Queued 1 item(s) for installation.\n"),
              std::string::npos)
        << install.out;

    // The installed bundle is where the placement looks for it: the
    // applications folder of the system prefix.
    const fs::path bundle = Prefix() / "share" / "Zovra" / "Apps" / "Zov Assistant.app";
    EXPECT_TRUE(fs::exists(bundle / "Contents" / "Info.plist")) << install.out;
    fs::create_directories(bundle / "Contents");
    const Result uninstall = Run({"--uninstall", "--app", "Zov_Assistant"}, false);
    EXPECT_EQ(uninstall.code, 0) << uninstall.out;
    EXPECT_NE(uninstall.out.find("  Zov_Assistant: uninstalled\n"), std::string::npos)
        << uninstall.out;
    EXPECT_FALSE(fs::exists(bundle));
}

} // namespace
