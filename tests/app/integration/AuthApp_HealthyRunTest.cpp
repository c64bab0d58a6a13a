// The service as a user meets it. A healthy run against the fake web API that
// scripts/fake-cloud starts and writes into the home's settings: start, sign
// in, the catalogue sync, sign out and stop; the log it leaves has no line at
// warn or above, and its header line shows the arguments apart. And the
// commands as curl and a tool client see them: a missing or mistyped
// parameter is named in the answer, and tools/list lists every command of
// the tree as one tool under a name of its own, described and checked.

#include "foundation/json/ZovJsonDocument.h"
#include "net/Ntwk_HTTPPeerRun.h"
#include "service/core/Auth_ServiceCommands.h"
#include "support/FakeCloudChild.h"
#include "support/FileText.h"
#include "support/LoopbackPort.h"
#include "support/ProcessGroupChild.h"
#include "support/ScopedEnv.h"
#include "support/ServiceHosts.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const fs::path kService = fs::path(ZOV_BUNDLE_CONTENTS) / "MacOS" / "Zov Cloud Helper";
const fs::path kHealthyRunSource = ZOV_SOURCE_DIR;

using nettest::Shell;
using zovtest::ReadFile;
using Child = zovtest::ProcessGroupChild;

using zovtest::StartFakeCloud;

// The VST3 folder the demo's walk-through sets, inside the system prefix.
fs::path DemoVst3Folder()
{
    return fs::path(std::getenv("ZOV_SYSTEM_PREFIX")) / "lib/vst3";
}

// True once the service says it serves on the port.
bool Serves(const Child& service, uint16_t port)
{
    return zovtest::WaitForProcesses([&] {
        return service.Out().find("\nserving on 127.0.0.1:" + std::to_string(port) + "\n") !=
               std::string::npos;
    });
}

// scripts/fake-cloud --demo and the service of this build (--test) in a
// fresh home, the VST3 folder inside its system prefix as the README's start
// sets it.
struct DemoRun {
    // False, with the test failed, when either does not come up.
    bool Start()
    {
        fs::create_directories(work);
        cloud = StartFakeCloud(home.Path(), work, {});
        if (!cloud)
            return false;
        vst3.emplace("ZOV_PLUGINS_VST3_DIR_FOR_SYSTEM", DemoVst3Folder().string());
        port = zovtest::FreeLoopbackPort();
        service = std::make_unique<Child>(
            std::vector<std::string>{kService.string(), "--port", std::to_string(port), "--test"},
            work, "service");
        const bool serves = Serves(*service, port);
        EXPECT_TRUE(serves) << service->Out();
        return serves;
    }

    zovtest::TempHome home;
    const fs::path work = home.Path() / "work";
    std::unique_ptr<Child> cloud;
    std::optional<zovtest::ScopedEnv> vst3;
    uint16_t port = 0;
    std::unique_ptr<Child> service;
};

// The fake's user signs in; the answer.
std::string SignIn(const std::string& base)
{
    return Shell("curl -s --max-time 20 -X POST --data "
                 "'{\"username\":\"user@example.com\",\"password\":\"secret\"}' " +
                 base + "/auth/sign_in");
}

// The fake's plain-HTTP port, for its scripting routes.
std::string FakeHttpPort(const Child& cloud)
{
    std::smatch port;
    const std::string out = cloud.Out();
    return std::regex_search(out, port, std::regex(R"(\(http port (\d+)\))")) ? port[1].str() : "";
}

TEST(HealthyRun, StartSignInSyncAndStopAgainstTheFakeLogNothingAtWarnOrAbove)
{
    zovtest::TempHome home;
    const fs::path work = home.Path() / "work";
    fs::create_directories(work);
    // The sync's fixture catalogue, with only records the catalogue has.
    const fs::path catalogue = work / "catalogue";
    fs::copy(kHealthyRunSource / "tests/service/sync/integration/catalogue", catalogue,
             fs::copy_options::recursive);
    std::ofstream(catalogue / "user_plugins.json")
        << R"([{"name": "alpha", "plugin_id": 10, "type": "plugin"}])";

    const std::unique_ptr<Child> fake = StartFakeCloud(home.Path(), work, catalogue);
    ASSERT_TRUE(fake);
    Child& cloud = *fake;
    const fs::path settings = zovtest::ServiceSettingsFile(home.Path());
    std::string text = ReadFile(settings);
    EXPECT_NE(text.find("\"cloud_server\": \"zov.localhost:"), std::string::npos) << text;
    // The store's subdomains, as the shipped service runs with them.
    ASSERT_EQ(text.rfind("{", 0), 0u) << text;
    std::ofstream(settings) << text.insert(1, "\n  \"use_zeridoz\": true,");

    const uint16_t port = zovtest::FreeLoopbackPort();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    Child service({kService.string(), "--port", std::to_string(port), "--test"}, work, "service");
    ASSERT_TRUE(Serves(service, port)) << service.Out();

    const std::string signIn = SignIn(base);
    EXPECT_NE(signIn.find("\"success\":true"), std::string::npos) << signIn;
    const auto synced = [&] {
        const std::string folder =
            Shell("curl -s --max-time 20 " + base + "/auth/plugins/cloud/user");
        return folder.find("\"sync_state\":{\"read_only\":true,\"value\":\"complete\"}") !=
                   std::string::npos &&
               folder.find("\"alpha\"") != std::string::npos;
    };
    EXPECT_TRUE(zovtest::WaitForProcesses(synced));
    const std::string sync =
        Shell("curl -s --max-time 20 -X POST --data '{\"context\":\"by hand\"}' " + base +
              "/auth/plugins/cloud/user/sync");
    EXPECT_EQ(sync.find("\"error\""), std::string::npos) << sync;
    EXPECT_TRUE(zovtest::WaitForProcesses(synced));
    const std::string signOut =
        Shell("curl -s --max-time 20 -X POST --data '{}' " + base + "/auth/sign_out");
    EXPECT_EQ(signOut.find("\"error\""), std::string::npos) << signOut;
    EXPECT_EQ(service.Stop(SIGTERM), 0);
    EXPECT_EQ(cloud.Stop(SIGTERM), 0);
    EXPECT_NE(ReadFile(work / "fake/requests.log").find("\"path\":\"/user/tokens\""),
              std::string::npos);

    // The log file of the run: its lines (those with a time stamp) below warn.
    std::string log;
    for (const auto& entry : fs::directory_iterator(home.Path() / ".local/state/Zovra"))
        if (entry.path().extension() == ".txt")
            log += ReadFile(entry.path());
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.find("Zov Cloud Helper --port " + std::to_string(port) + " --test"),
              std::string::npos);
    const std::regex loud(R"(^\d\d\.\d\d\.\d\d\.\d+.*@(warn|error)\b.*$)");
    std::istringstream lines(log);
    std::string found;
    for (std::string line; std::getline(lines, line);)
        if (std::regex_match(line, loud))
            found += line + "\n";
    EXPECT_EQ(found, "");
}

// The program as scripts/run starts it (no --test), with a fresh home
// pointed at the fake: the store's subdomains are on, so the account
// commands reach the fake's account proxy, and the proxy's base is the
// account's own (its upgrade-required answer is heard as the cloud's).
TEST(RunningProgram, TheAccountCommandsReachTheFakesAccountProxy)
{
    zovtest::TempHome home;
    const fs::path work = home.Path() / "work";
    fs::create_directories(work);
    const std::unique_ptr<Child> cloud = StartFakeCloud(
        home.Path(), work, kHealthyRunSource / "tests/service/sync/integration/catalogue");
    ASSERT_TRUE(cloud);
    const std::string fakePort = FakeHttpPort(*cloud);
    ASSERT_FALSE(fakePort.empty()) << cloud->Out();

    const uint16_t port = zovtest::FreeLoopbackPort();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    Child service({kService.string(), "--port", std::to_string(port)}, work, "service");
    ASSERT_TRUE(Serves(service, port)) << service.Out();
    const auto post = [&](const std::string& path, const std::string& body) {
        return Shell("curl -s --max-time 20 -X POST --data '" + body + "' " + base + path);
    };

    const std::string key =
        Shell("curl -s --max-time 20 '" + base + "/feature_key?key=use_zeridoz'");
    EXPECT_NE(key.find(R"("value":true)"), std::string::npos) << key;

    const std::string created =
        post("/auth/create_account", R"({"email":"new@example.com","password":"pw-123456",)"
                                     R"("first_name":"Ada","last_name":"Lovelace"})");
    EXPECT_EQ(created.find("\"error\""), std::string::npos) << created;
    const std::regex proxied(
        R"re("method":"POST","host":"shopproxy\.apps\.zov\.localhost:\d+","path":"/customer",)re");
    EXPECT_TRUE(std::regex_search(ReadFile(work / "fake/requests.log"), proxied))
        << ReadFile(work / "fake/requests.log");

    ASSERT_EQ(Shell("curl -s --max-time 20 -X POST --data '{}' 'http://127.0.0.1:" + fakePort +
                    "/_fake/script?route=/customer/recover_password&status=426'"),
              "ok");
    const std::string recovered = post("/auth/recover_password", R"({"email":"new@example.com"})");
    EXPECT_NE(recovered.find("zovsrv.upgrade_required"), std::string::npos) << recovered;
    const std::string account = Shell("curl -s --max-time 20 " + base + "/cloud");
    EXPECT_NE(account.find(R"("upgrade_required":{"read_only":true,"value":true})"),
              std::string::npos)
        << account;
    EXPECT_EQ(service.Stop(SIGTERM), 0);
    EXPECT_EQ(cloud->Stop(SIGTERM), 0);
}

// A reboot an application's install left pending in this boot of the
// machine shows on its object after the service starts again; an entry of
// an earlier boot is dropped from the file as the applications appear.
TEST(RunningProgram, AnAppsRebootPendingFromThisBootShowsAfterARestart)
{
    std::string boot = ReadFile("/proc/sys/kernel/random/boot_id");
    if (boot.empty())
        GTEST_SKIP() << "no boot id in /proc/sys/kernel/random/boot_id here";
    boot.erase(boot.find_last_not_of('\n') + 1);
    zovtest::TempHome home;
    const fs::path work = home.Path() / "work";
    fs::create_directories(work);
    const std::unique_ptr<Child> cloud = StartFakeCloud(
        home.Path(), work, kHealthyRunSource / "tests/service/sync/integration/catalogue");
    ASSERT_TRUE(cloud);
    // The preferences folder of the service in test mode (docs/folders.md).
    const fs::path prefs = home.Path() / ".local/share/Zovra/workspace_test/preferences_test";
    fs::create_directories(prefs);
    const fs::path pending = prefs / "zovc_pending_reboots.json";
    std::ofstream(pending) << R"({"Kelto2": {"status": "reboot_required", "boot_session": "old"},)"
                           << R"( "ORLEN": {"status": "reboot_required_kext", "boot_session": ")"
                           << boot << "\"}}";

    const uint16_t port = zovtest::FreeLoopbackPort();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    Child service({kService.string(), "--port", std::to_string(port), "--test"}, work, "service");
    ASSERT_TRUE(Serves(service, port)) << service.Out();
    const std::string signIn = SignIn(base);
    EXPECT_NE(signIn.find("\"success\":true"), std::string::npos) << signIn;
    std::string orlen;
    EXPECT_TRUE(zovtest::WaitForProcesses([&] {
        orlen = Shell("curl -s --max-time 20 " + base + "/auth/apps/all/10");
        return orlen.find("\"reboot_status\":{\"read_only\":true,\"value\":"
                          "\"reboot_required_kext\"}") != std::string::npos;
    })) << orlen;
    EXPECT_NE(orlen.find("\"reboot_session\":{\"read_only\":true,\"value\":\"" + boot + "\"}"),
              std::string::npos)
        << orlen;
    EXPECT_TRUE(zovtest::WaitForProcesses([&] {
        return ReadFile(pending).find("Kelto2") == std::string::npos;
    })) << ReadFile(pending);
    EXPECT_NE(ReadFile(pending).find("reboot_required_kext"), std::string::npos);
    EXPECT_EQ(service.Stop(SIGTERM), 0);
    EXPECT_EQ(cloud->Stop(SIGTERM), 0);
}

// scripts/fake-cloud --write-settings into a fresh home makes the settings
// folders the user's only (0700) and the files 0600, merging into a file
// that exists keeps it 0600; without --dir, its folder with the CA's key is
// gone once it ends.
TEST(FakeCloud, WritesPrivateSettingsAndRemovesItsOwnFolderOnExit)
{
    zovtest::TempHome home;
    const fs::path fresh = home.Path() / "fresh";
    fs::create_directories(fresh);
    const auto run = [&](const char* name, std::vector<std::string> more) {
        std::vector<std::string> args = {"/bin/bash",
                                         (kHealthyRunSource / "scripts/fake-cloud").string(),
                                         "--write-settings", fresh.string()};
        args.insert(args.end(), more.begin(), more.end());
        ::setenv("FAKE_WEB_API", ZOV_FAKE_WEB_API, 1);
        auto cloud = std::make_unique<Child>(args, home.Path(), name);
        ::unsetenv("FAKE_WEB_API");
        EXPECT_TRUE(zovtest::WaitForProcesses([&] {
            return cloud->Out().find("serving until Ctrl-C") != std::string::npos;
        })) << cloud->Out();
        return cloud;
    };
    const auto mode = [&](const char* path) {
        struct stat info {};
        return ::stat((fresh / path).c_str(), &info) == 0 ? info.st_mode & 0777 : 01000u;
    };

    std::unique_ptr<Child> cloud = run("fake-cloud", {});
    std::smatch ca;
    const std::string out = cloud->Out();
    ASSERT_TRUE(
        std::regex_search(out, ca, std::regex(R"(CA (/tmp/zov-fake-cloud\.[^/ ]+)/ca\.pem)")))
        << out;
    const fs::path folder = ca[1].str();
    EXPECT_TRUE(fs::exists(folder / "ca.key"));
    for (const char* path : {".local", ".local/share", ".local/share/Zovra",
                             ".local/share/Zovra/Zov Vadazid", ".local/share/Zovra/workspace"})
        EXPECT_EQ(mode(path), 0700u) << path;
    for (const char* path : {".local/share/Zovra/Zov Vadazid/Zov Vadazid.json",
                             ".local/share/Zovra/workspace/zovchcli.json"})
        EXPECT_EQ(mode(path), 0600u) << path;
    EXPECT_EQ(cloud->Stop(SIGTERM), 0);
    EXPECT_FALSE(fs::exists(folder)) << folder;

    // Merged into a file that is there, keeping its members; a --dir stays.
    const fs::path cli = fresh / ".local/share/Zovra/workspace/zovchcli.json";
    std::ofstream(cli) << R"({"kept": 1})";
    ::chmod(cli.c_str(), 0644);
    cloud.reset();
    cloud = run("fake-cloud-again", {"--dir", (home.Path() / "kept").string()});
    EXPECT_EQ(mode(".local/share/Zovra/workspace/zovchcli.json"), 0600u);
    EXPECT_NE(ReadFile(cli).find("\"kept\": 1"), std::string::npos) << ReadFile(cli);
    EXPECT_EQ(cloud->Stop(SIGTERM), 0);
    EXPECT_TRUE(fs::exists(home.Path() / "kept/ca.pem"));
}

// The README's walk-through of the demo catalogue, run as written against
// scripts/fake-cloud --demo and the service of this build: each command of
// the block, on the test's port, until its output shows what the README's
// answer line after it shows (the parts between "..." in order). The block
// installs, updates and uninstalls each item of the demo: the plug-in with
// an install script, the plug-in placed by type and the application.
TEST(DemoCatalogue, TheReadmesWalkThroughRunsAsWritten)
{
    const std::string readme = ReadFile(kHealthyRunSource / "README.md");
    const size_t begin = readme.find("<!-- demo walk-through");
    const size_t end = readme.find("<!-- end of the demo walk-through -->");
    ASSERT_TRUE(begin != std::string::npos && end != std::string::npos && begin < end);
    std::vector<std::pair<std::string, std::string>> steps; // command, answer
    std::istringstream block(readme.substr(begin, end - begin));
    for (std::string line; std::getline(block, line);) {
        if (line.rfind("    ", 0) != 0)
            continue;
        line.erase(0, 4);
        if (line.rfind("# ", 0) == 0 && !steps.empty())
            steps.back().second = line.substr(2);
        else
            steps.emplace_back(line, "");
    }
    const struct {
        const char* object;  // its cloud object
        const char* removal; // the command that uninstalls it
    } items[] = {
        {"/auth/plugins/cloud/user/demo_verb", "/auth/plugins/disk/demo_verb/delete"},
        {"/auth/plugins/cloud/user/demo_comp", "/auth/plugins/disk/demo_comp/delete"},
        {"/auth/apps/user/79", "/auth/apps/user/79/delete"},
    };
    for (const auto& item : items) {
        SCOPED_TRACE(item.object);
        const auto posts = [&](const std::string& body, const std::string& path) {
            return std::count_if(steps.begin(), steps.end(), [&](const auto& step) {
                return step.first.find("--data '" + body + "' http://127.0.0.1:4793" + path) !=
                       std::string::npos;
            });
        };
        EXPECT_EQ(posts(R"({"version":"1.0.0"})", std::string(item.object) + "/download"), 1);
        EXPECT_EQ(posts("{}", std::string(item.object) + "/download"), 1); // the update
        EXPECT_EQ(posts("{}", item.removal), 1);
    }

    DemoRun run;
    ASSERT_TRUE(run.Start());
    const uint16_t port = run.port;
    Child& service = *run.service;

    for (auto [command, answer] : steps) {
        SCOPED_TRACE(command);
        for (size_t at; (at = command.find("127.0.0.1:4793")) != std::string::npos;)
            command.replace(at, 14, "127.0.0.1:" + std::to_string(port));
        std::vector<std::string> parts;
        for (size_t from = 0; from <= answer.size();) {
            const size_t dots = answer.find("...", from);
            const std::string part =
                answer.substr(from, dots == std::string::npos ? std::string::npos : dots - from);
            if (!part.empty())
                parts.push_back(part);
            if (dots == std::string::npos)
                break;
            from = dots + 3;
        }
        const auto shows = [&](const std::string& out) {
            size_t from = 0;
            for (const std::string& part : parts) {
                from = out.find(part, from);
                if (from == std::string::npos)
                    return false;
                from += part.size();
            }
            return true;
        };
        std::string out;
        EXPECT_TRUE(zovtest::WaitForProcesses([&] {
            out = Shell(command);
            return shows(out);
        })) << "wanted: "
            << answer << "\nsaw: " << out << "\nthe service's output:\n"
            << service.Out();
    }
    EXPECT_EQ(service.Stop(SIGTERM), 0);
    EXPECT_EQ(run.cloud->Stop(SIGTERM), 0);
}

// The demo's plug-in placed by type, served from archives that hold no
// component bundle with anything to place: each download fails on the
// cloud object with the verify key and places nothing, and the intact
// update installs after them.
TEST(DemoCatalogue, AComponentArchiveWithNothingToPlaceFailsReadablyAndPlacesNothing)
{
    DemoRun run;
    ASSERT_TRUE(run.Start());
    const fs::path& work = run.work;
    const std::string base = "http://127.0.0.1:" + std::to_string(run.port);
    ASSERT_NE(SignIn(base).find("\"success\":true"), std::string::npos);
    const std::string object = base + "/auth/plugins/cloud/user/demo_comp";
    const fs::path plugIns = fs::path(std::getenv("ZOV_SYSTEM_PREFIX")) / "share/Zovra/Plug-Ins";
    const auto placed = [&] {
        std::vector<std::string> found;
        for (const fs::path& folder : {plugIns, DemoVst3Folder()})
            if (fs::exists(folder))
                for (const auto& entry : fs::directory_iterator(folder))
                    found.push_back(entry.path().string());
        return found;
    };

    const struct {
        const char* name;
        std::map<std::string, std::string> tree; // the archive's files
    } packages[] = {
        {"other folders only", {{"Stuff/readme.txt", "r"}, {"Other/a.bin", "a"}}},
        {"a component bundle of unknown parts",
         {{"demo_comp.orlencomponent/readme.txt", "r"}, {"demo_comp.orlencomponent/x/y", "y"}}},
    };
    int n = 0;
    for (const auto& package : packages) {
        SCOPED_TRACE(package.name);
        // The served archive of 1.0.0 replaced by this one.
        const fs::path tree = work / ("tree-" + std::to_string(++n));
        for (const auto& [path, text] : package.tree) {
            fs::create_directories((tree / path).parent_path());
            std::ofstream(tree / path) << text;
        }
        const fs::path archive = work / "fake/demo/files/demo_comp-1.0.0.zip";
        ASSERT_EQ(Shell("rm -f '" + archive.string() + "' && bsdtar --format zip -cf '" +
                        archive.string() + "' -C '" + tree.string() + "' . && echo ok"),
                  "ok\n");
        // Asked again while the catalogue's sync still makes the object.
        EXPECT_TRUE(zovtest::WaitForProcesses([&] {
            return Shell("curl -s --max-time 20 -X POST --data '{\"version\":\"1.0.0\"}' " +
                         object + "/download") ==
                   R"({"path":"/auth/plugins/cloud/user/demo_comp/download","data":null})";
        }));
        std::string answer;
        EXPECT_TRUE(zovtest::WaitForProcesses([&] {
            answer = Shell("curl -s --max-time 20 " + object);
            return answer.find(R"("download_failure":{"read_only":true,)"
                               R"("value":"auth.plugin_verify_failed"})") != std::string::npos &&
                   answer.find(R"("plugin_state":{"read_only":true,"value":"Install"})") !=
                       std::string::npos;
        })) << answer;
        EXPECT_EQ(placed(), std::vector<std::string>{});
    }

    // The intact update installs over the failures.
    Shell("curl -s --max-time 20 -X POST --data '{}' " + object + "/download");
    EXPECT_TRUE(zovtest::WaitForProcesses([&] {
        return Shell("curl -s --max-time 20 " + object)
                   .find(R"("plugin_state":{"read_only":true,"value":"Complete"})") !=
               std::string::npos;
    }));
    EXPECT_EQ(ReadFile(DemoVst3Folder() / "demo_comp.vst3/Contents/payload.bin"),
              "demo_comp vst3 1.1.0\n");
    EXPECT_EQ(run.service->Stop(SIGTERM), 0);
    EXPECT_EQ(run.cloud->Stop(SIGTERM), 0);
}

// A damaged settings file of the service is set aside at start with one
// warning at the default log level that names the file and where it went.
TEST(RunningProgram, ADamagedSettingsFileIsSetAsideWithOneWarningNamingIt)
{
    zovtest::TempHome home;
    const fs::path work = home.Path() / "work";
    fs::create_directories(work);
    zovtest::PointServiceHosts(home.Path());
    const fs::path state = home.Path() / ".local/share/Zovra/workspace_test/auth_state.json";
    fs::create_directories(state.parent_path());
    std::ofstream(state) << R"({"version":3,"product_analytics":fal)";

    const uint16_t port = zovtest::FreeLoopbackPort();
    Child service({kService.string(), "--port", std::to_string(port), "--test"}, work, "service");
    ASSERT_TRUE(Serves(service, port)) << service.Out();
    EXPECT_EQ(service.Stop(SIGTERM), 0);
    EXPECT_FALSE(fs::exists(state));
    EXPECT_TRUE(fs::exists(state.string() + ".bak"));
    const std::string out = service.Out();
    std::istringstream lines(out);
    std::vector<std::string> warnings;
    for (std::string line; std::getline(lines, line);)
        if (line.find("damaged settings file") != std::string::npos)
            warnings.push_back(line);
    ASSERT_EQ(warnings.size(), 1u) << out;
    // A long text follows its line's header, which holds the level.
    const size_t at = out.find("damaged settings file");
    const size_t level = out.rfind("Authlib@", at);
    ASSERT_NE(level, std::string::npos) << out;
    EXPECT_EQ(out.compare(level, 12, "Authlib@warn"), 0) << out.substr(level, at - level);
    EXPECT_NE(warnings[0].find(state.string() + " set aside as " + state.string() + ".bak"),
              std::string::npos)
        << warnings[0];
}

// One JSON-RPC request over the object-tree port, its NUL-terminated answer.
class JsonRpc {
public:
    explicit JsonRpc(uint16_t port) : mFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        mConnected = zovtest::ConnectLoopback(mFd, port);
    }
    ~JsonRpc() { ::close(mFd); }
    JsonRpc(const JsonRpc&) = delete;
    JsonRpc& operator=(const JsonRpc&) = delete;

    std::string Call(const std::string& request)
    {
        const std::string line = request + "\n";
        if (!mConnected || ::send(mFd, line.data(), line.size(), MSG_NOSIGNAL) < 0)
            return {};
        std::string answer;
        timeval patience{20, 0};
        ::setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        char c = 0;
        while (::recv(mFd, &c, 1, 0) == 1 && c != '\0')
            answer += c;
        return answer;
    }

private:
    int mFd;
    bool mConnected = false;
};

TEST(CommandParameters, MissingAndMistypedParametersAreNamedAndToolsListDescribesThem)
{
    zovtest::TempHome home;
    const fs::path work = home.Path() / "work";
    fs::create_directories(work);
    // Every web API host at a closed loopback port: nothing leaves the machine.
    zovtest::PointServiceHosts(home.Path());
    const uint16_t port = zovtest::FreeLoopbackPort();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    Child service({kService.string(), "--port", std::to_string(port), "--test"}, work, "service");
    ASSERT_TRUE(zovtest::WaitForProcesses([&] {
        return service.Out().find("\nserving on 127.0.0.1:") != std::string::npos;
    })) << service.Out();

    const struct {
        const char* path;
        const char* body;
        const char* answer;
    } posts[] = {
        {"/auth/plugins/cloud/user/sync", "{}",
         R"({"path":"/auth/plugins/cloud/user/sync","error":"zovsrv.missing_field","parameter":"context"})"},
        {"/auth/apps/all/sync", R"({"context":""})",
         R"({"path":"/auth/apps/all/sync","error":"zovsrv.missing_field","parameter":"context"})"},
        {"/auth/register_running_app", R"({"path":"/opt/x.app","process_id":"12"})",
         R"({"path":"/auth/register_running_app","error":"zovsrv.missing_field","parameter":"process_id"})"},
        {"/auth/register_running_app", R"({"process_id":12})",
         R"({"path":"/auth/register_running_app","error":"zovsrv.missing_field","parameter":"path"})"},
    };
    for (const auto& post : posts) {
        SCOPED_TRACE(std::string(post.path) + " " + post.body);
        EXPECT_EQ(Shell("curl -s --max-time 20 -X POST --data '" + std::string(post.body) + "' " +
                        base + post.path),
                  post.answer);
    }

    EXPECT_EQ(service.Stop(SIGTERM), 0);
}

// A tree node of a recursive get with its commands: the path of each object
// and the commands it carries.
void CollectCommands(const ZovJsonValue& node, const std::string& path,
                     std::vector<std::pair<std::string, std::string>>& out)
{
    if (node.HasMember("commands") && node["commands"].IsArray())
        for (const ZovJsonValue& command : node["commands"].GetArray())
            out.emplace_back(path, command["path"].GetString());
    if (node.HasMember("children") && node["children"].IsArray())
        for (const ZovJsonValue& child : node["children"].GetArray())
            CollectCommands(child, (path == "/" ? "" : path) + "/" + child["path"].GetString(),
                            out);
}

// The name a tool client calls the command of an object by: its own name
// when one object carries it, else qualified by the object's path.
std::string ToolName(const std::string& path, const std::string& command, int carriers)
{
    if (carriers == 1)
        return command;
    std::string name;
    for (char c : path.substr(1) + "/" + command)
        name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
    return name;
}

// A value of another kind than the parameter entry declares.
std::string WrongKind(const ZovJsonValue& entry)
{
    const std::string type = entry.HasMember("type") ? entry["type"].GetString() : "";
    return type == "string" ? "12" : "\"x\"";
}

// tools/list and the served tree together, with a catalogue and an
// installed plug-in: every command of every object, the rows of the command
// table among them, is one tool under a name of its own, described with a
// text and an object schema, and a call with arguments of the wrong kinds
// is refused (-32602) before anything runs. The bare name of a command two
// objects carry calls nothing, so "delete_collection" with a plug-in id no
// longer removes a plug-in.
TEST(ToolList, EachCommandIsOneToolUnderItsOwnNameDescribedAndChecked)
{
    zovtest::TempHome home;
    const fs::path work = home.Path() / "work";
    fs::create_directories(work);
    const std::unique_ptr<Child> cloud = StartFakeCloud(
        home.Path(), work, kHealthyRunSource / "tests/service/sync/integration/catalogue");
    ASSERT_TRUE(cloud);
    // An installed plug-in with a data folder, in the system prefix.
    const fs::path installed =
        fs::path(std::getenv("ZOV_SYSTEM_PREFIX")) / "share/Zovra/Plug-Ins/newcomer.orlencomponent";
    fs::create_directories(installed / "algo.bundle/Contents/Resources");
    fs::create_directories(installed / "data");
    std::ofstream(installed / "algo.bundle/Contents/Resources/manifest.json")
        << R"({"name": "Newcomer", "version": "1.0.0"})";
    std::ofstream(installed / "data/samples.bin") << "samples";

    const uint16_t port = zovtest::FreeLoopbackPort();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    Child service({kService.string(), "--port", std::to_string(port), "--test"}, work, "service");
    ASSERT_TRUE(Serves(service, port)) << service.Out();
    const std::string signIn = SignIn(base);
    ASSERT_NE(signIn.find("\"success\":true"), std::string::npos) << signIn;
    Shell("curl -s --max-time 20 -X POST --data '{\"context\":\"test\"}' " + base +
          "/auth/plugins/disk/sync");
    EXPECT_TRUE(zovtest::WaitForProcesses([&] {
        return Shell("curl -s --max-time 20 " + base + "/auth/plugins/disk/newcomer")
                       .find("\"error\"") == std::string::npos &&
               Shell("curl -s --max-time 20 " + base + "/auth/plugins/cloud/all")
                       .find("\"alpha\"") != std::string::npos;
    }));

    ZovJsonDocument tree;
    tree.Parse(
        Shell("curl -s --max-time 20 '" + base + "/?commands=true&children=true&recursive=true'")
            .c_str());
    ASSERT_TRUE(tree.IsObject() && tree.HasMember("data"));
    std::vector<std::pair<std::string, std::string>> commands;
    CollectCommands(tree["data"], "/", commands);
    std::map<std::string, int> carriers;
    for (const auto& [path, command] : commands)
        ++carriers[command];

    JsonRpc rpc(port);
    rpc.Call(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":)"
             R"("2025-03-26","capabilities":{},"clientInfo":{"name":"test","version":"1"}}})");
    const std::string list = rpc.Call(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    ZovJsonDocument document;
    document.Parse(list.c_str());
    ASSERT_TRUE(document.IsObject() && document.HasMember("result")) << list;
    std::map<std::string, const ZovJsonValue*> tools;
    for (const ZovJsonValue& tool : document["result"]["tools"].GetArray())
        EXPECT_TRUE(tools.emplace(tool["name"].GetString(), &tool).second)
            << "listed twice: " << tool["name"].GetString();

    // Each command of the tree is one tool, described; nothing else is.
    std::set<std::string> expected;
    for (const auto& [path, command] : commands) {
        const std::string name = ToolName(path, command, carriers[command]);
        SCOPED_TRACE(path + "/" + command + " as " + name);
        EXPECT_TRUE(expected.insert(name).second);
        const auto tool = tools.find(name);
        ASSERT_NE(tool, tools.end());
        const ZovJsonValue& t = *tool->second;
        // A text of its own, then the object it acts on.
        const std::string description = t["description"].GetString();
        const std::string where = " (runs on " + path + ")";
        EXPECT_GT(description.size(), where.size() + 10) << description;
        EXPECT_EQ(description.rfind(where), description.size() - where.size()) << description;
        ASSERT_TRUE(t["inputSchema"].IsObject() && t["inputSchema"]["properties"].IsObject());
        for (const auto& parameter : t["inputSchema"]["properties"].GetObject())
            EXPECT_GT(std::string(parameter.value["description"].GetString()).size(), 3u)
                << parameter.name.GetString();
    }
    EXPECT_EQ(expected.size(), tools.size());
    // The rows of the command table are among them.
    for (const Auth_ServiceCommands::Entry& row : Auth_ServiceCommands::GetTable()) {
        EXPECT_NE(std::find(commands.begin(), commands.end(),
                            std::make_pair(std::string(row.mPath), std::string(row.mWireName))),
                  commands.end())
            << row.mPath << " " << row.mWireName;
    }

    // The parameters each command reads, declared where a client sees them.
    const struct {
        const char* tool;
        std::vector<std::string> parameters;
        std::vector<std::string> required;
    } declared[] = {
        // One plug-in is installed: its commands keep their names.
        {"move_plugin_data", {"path"}, {"path"}},
        {"reinstall", {"sdk_types"}, {}},
        {"auth_plugins_disk_delete_collection", {"plugin_id"}, {"plugin_id"}},
        {"dante_delete_collection", {"collection_name"}, {"collection_name"}},
        {"auth_plugins_cloud_user_download", {"update", "type", "sdk_types"}, {}},
        {"auth_plugins_cloud_all_alpha_download", {"archive_path", "disk_path", "version"}, {}},
        {"set_default_volume", {"default_volume_id"}, {"default_volume_id"}},
    };
    for (const auto& d : declared) {
        SCOPED_TRACE(d.tool);
        const auto tool = tools.find(d.tool);
        ASSERT_NE(tool, tools.end());
        const ZovJsonValue& schema = (*tool->second)["inputSchema"];
        for (const std::string& parameter : d.parameters)
            EXPECT_TRUE(schema["properties"].HasMember(parameter.c_str())) << parameter;
        std::vector<std::string> required;
        if (schema.HasMember("required"))
            for (const ZovJsonValue& name : schema["required"].GetArray())
                required.emplace_back(name.GetString());
        EXPECT_EQ(required, d.required);
    }

    // Every tool with parameters refuses arguments of the wrong kinds.
    int id = 10;
    for (const auto& [name, tool] : tools) {
        const ZovJsonValue& properties = (*tool)["inputSchema"]["properties"];
        if (properties.MemberCount() == 0)
            continue;
        std::string arguments;
        for (const auto& parameter : properties.GetObject())
            arguments += std::string(arguments.empty() ? "" : ",") + "\"" +
                         parameter.name.GetString() + "\":" + WrongKind(parameter.value);
        const std::string answer = rpc.Call(R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) +
                                            R"(,"method":"tools/call","params":{"name":")" + name +
                                            R"(","arguments":{)" + arguments + "}}}");
        EXPECT_NE(answer.find("\"code\":-32602"), std::string::npos) << name << ": " << answer;
    }

    // The bare name of a command several objects carry runs none of them.
    const std::string removal = rpc.Call(
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"delete_collection",)"
        R"("arguments":{"plugin_id":"newcomer"}}})");
    EXPECT_NE(removal.find("\"code\":-32602"), std::string::npos) << removal;
    EXPECT_NE(removal.find("Unknown tool: delete_collection"), std::string::npos) << removal;
    EXPECT_TRUE(fs::exists(installed / "data/samples.bin"));
    EXPECT_EQ(
        Shell("curl -s --max-time 20 " + base + "/auth/plugins/disk/newcomer").find("\"error\""),
        std::string::npos);
    EXPECT_EQ(service.Stop(SIGTERM), 0);
    EXPECT_EQ(cloud->Stop(SIGTERM), 0);
}

} // namespace
