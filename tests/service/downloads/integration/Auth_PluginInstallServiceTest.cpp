// A plug-in installed by the real service program (the build's bundle, with
// --test) against the fake web API serving real archives made by bsdtar:
// curl signs in, posts "download" (or "reinstall", "pause") and reads the
// plug-in's object, the installed list and "get_error". What a user relies
// on: a failed install says why, leaves the version it replaces whole and
// leaves no staging behind; a kill -9 in the middle of a script is followed,
// at the next start, by the old version or nothing, never "Complete"
// without its files.

#include "net/Ntwk_HTTPPeerRun.h"
#include "platform/ZovChildProcess.h"
#include "support/FakeWebApi/FakeWebApiProcess.h"
#include "support/FileText.h"
#include "support/ImmutableFile.h"
#include "support/LoopbackPort.h"
#include "support/ProcessGroupChild.h"
#include "support/RandomBytes.h"
#include "support/RerunInMountNamespace.h"
#include "support/ServiceHosts.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kService = fs::path(ZOV_BUNDLE_CONTENTS) / "MacOS" / "Zov Cloud Helper";

using nettest::Shell;
using zovtest::ReadFile;
using Child = zovtest::ProcessGroupChild;

std::string Member(const std::string& object, const std::string& name)
{
    std::smatch found;
    return std::regex_search(
               object, found,
               std::regex("\"" + name + R"rx(":\{"read_only":true,"value":"([^"]*)")rx"))
               ? found[1].str()
               : "";
}

class PluginInstallService : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("curl --version > /dev/null 2>&1") != 0 ||
            std::system("bsdtar --version > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "curl or bsdtar is not installed";
        mFake = std::make_unique<fakeweb::FakeWebApiProcess>(ZOV_FAKE_WEB_API);
        ASSERT_TRUE(mFake->Started()) << mFake->Problem();
        const fs::path settings = zovtest::ServiceSettingsFile(mHome.Path());
        fs::create_directories(settings.parent_path());
        std::ofstream(settings) << "{\"cloud_server\": \"" << mFake->CloudServer()
                                << "\", \"cloud_ca_bundle\": \"" << mFake->CABundle() << "\"}\n";
        zovtest::PointServiceHosts(mHome.Path(), "");
        mWork = mHome.Path() / "work";
        fs::create_directories(mWork);
    }
    void TearDown() override
    {
        for (const fs::path& path : mImmutable)
            zovtest::SetImmutable(path, false);
        mService.reset();
        mFake.reset();
    }

    fs::path PlugIns() const { return mHome.Path() / "system/share/Zovra/Plug-Ins"; }
    fs::path Folder() const { return PlugIns() / "X"; }

    // The plug-in tree of a version: a bundle with its payload, the
    // manifest the scan reads and the script's steps (JSON members of the
    // "steps" list), in a tar; kNoScript leaves the script out.
    static constexpr const char* kNoScript = "-";
    fs::path MakeTar(const std::string& name, const std::string& version,
                     const std::string& payload, const std::string& steps,
                     const std::string& script = "", int files = 0)
    {
        const fs::path tree = mWork / ("tree-" + name);
        fs::create_directories(tree / "X.vst3");
        std::ofstream(tree / "X.vst3" / "payload.bin") << payload;
        WriteFiles(tree / "X.vst3", files);
        const fs::path resources = tree / "algo.bundle" / "Contents" / "Resources";
        fs::create_directories(resources);
        std::ofstream(resources / "manifest.json")
            << R"({"name": "X", "version": ")" << version << R"(", "build_number": 3054})";
        std::ofstream(tree / "install.json")
            << (script.empty() ? R"({"package": {"name": "X", "version": ")" + version +
                                     R"("}, "steps": [)" + steps + "]}"
                               : script);
        if (script == kNoScript)
            fs::remove(tree / "install.json");
        const fs::path tar = mWork / (name + ".tar");
        EXPECT_EQ(std::system(("bsdtar -cf '" + tar.string() + "' -C '" + tree.string() + "' " +
                               (script == kNoScript ? "" : "install.json ") + "algo.bundle X.vst3")
                                  .c_str()),
                  0);
        return tar;
    }
    // A native package without a script, placed by its type's rules: the
    // plug-in bundle with the manifest the scan reads.
    fs::path MakeNativeTar(const std::string& name, const std::string& version)
    {
        const fs::path tree = mWork / ("tree-" + name);
        fs::create_directories(tree / "X.nativeplugin");
        std::ofstream(tree / "X.nativeplugin" / "manifest.json")
            << R"({"name": "X", "version": ")" << version << R"(", "build_number": 3054})";
        return Tar(tree, name, "X.nativeplugin");
    }
    // The tar `name`.tar of the members (a list for the shell) of tree.
    fs::path Tar(const fs::path& tree, const std::string& name, const std::string& members) const
    {
        const fs::path tar = mWork / (name + ".tar");
        EXPECT_EQ(
            std::system(("bsdtar -cf '" + tar.string() + "' -C '" + tree.string() + "' " + members)
                            .c_str()),
            0);
        return tar;
    }
    static std::string Copy(const std::string& from)
    {
        return R"({"type": "copy", "from": ")" + from + R"(", "to": "${DEST_ROOT}/)" + from +
               R"("})";
    }
    static std::string TwoCopies() { return Copy("X.vst3") + ", " + Copy("algo.bundle"); }

    // The catalogue of plug-in X at this version, its file (with the
    // fake's faults list, if any).
    void Serve(const std::string& version, const fs::path& file, const std::string& faults = "",
               const std::string& type = "native")
    {
        const fs::path folder = mWork / "catalogue";
        fs::create_directories(folder / "public");
        std::ofstream(folder / "plugins.json")
            << R"([{"id":77,"name":"X","description":"X","type":")" << type
            << R"(","platforms":{"mac":)"
            << R"({"id":771,"version":")" << version
            << R"(","platform":"mac","phase":"final","published":true}}}])";
        std::ofstream(folder / "user_plugins.json")
            << R"([{"name":"X","plugin_id":77,"type":")" << type << R"("}])";
        std::ofstream(folder / "apps.json") << "[]";
        std::ofstream(folder / "user_apps.json") << "[]";
        ASSERT_TRUE(mFake->LoadCatalogue(folder.string()));
        const std::string plain = version.substr(0, version.rfind('.'));
        const std::string name = file.filename().string();
        ASSERT_TRUE(mFake->LoadVersionTable(
            R"({"plugins":{"77":[{"id":771,"version":")" + plain +
            R"(","platform":"mac","phase":"final","published":true,"components":[{"name":")" +
            name + R"(","url":")" + mFake->HttpsURL("/files/" + name, fakeweb::kFilesHost) +
            R"("}]}]},"apps":{},"files":{"/files/)" + name + R"(":{"path":")" + file.string() +
            "\"" + (faults.empty() ? "" : ",\"faults\":" + faults) + "}}}"));
    }

    // The program started (behind the words of a tracer, if any) and
    // signed in, with X in the user's plug-ins.
    void Start(std::vector<std::string> args = {})
    {
        mPort = zovtest::FreeLoopbackPort();
        mBase = "http://127.0.0.1:" + std::to_string(mPort);
        args.insert(args.end(), {kService.string(), "--port", std::to_string(mPort), "--test"});
        mService = std::make_unique<Child>(std::move(args), mWork,
                                           (mStarts++ == 0 ? "service" : "service-again"));
        ASSERT_TRUE(zovtest::WaitForProcesses([&] {
            return mService->Out().find("\nserving on 127.0.0.1:" + std::to_string(mPort) + "\n") !=
                   std::string::npos;
        })) << mService->Out();
        const std::string signIn = Post("/auth/sign_in", R"({"username":"U","password":"pw"})");
        ASSERT_NE(signIn.find("\"success\":true"), std::string::npos) << signIn;
        ASSERT_TRUE(zovtest::WaitForProcesses([&] {
            return !Member(Object(), "plugin_state").empty();
        })) << Object();
    }
    std::string Post(const std::string& path, const std::string& body = "{}")
    {
        return Shell("curl -s --max-time 20 -X POST --data '" + body + "' " + mBase + path);
    }
    std::string Object()
    {
        return Shell("curl -s --max-time 20 " + mBase + "/auth/plugins/cloud/user/X");
    }
    std::string Installed()
    {
        return Shell("curl -s --max-time 20 " + mBase + "/auth/plugins/disk");
    }
    std::string ErrorItem() { return Post("/auth/errors/get_error", R"({"plugin_id":"X"})"); }

    // Posts download and waits until the item leaves the queue: its state.
    std::string DownloadAndWait(const std::string& command = "download")
    {
        const std::string posted = Post("/auth/plugins/cloud/user/X/" + command);
        EXPECT_EQ(posted.find("\"error\""), std::string::npos) << posted;
        // The download clears the object's error before it answers.
        std::string state;
        EXPECT_TRUE(zovtest::WaitForProcesses([&] {
            const std::string object = Object();
            state = Member(object, "plugin_state");
            return state == "Complete" || !Member(object, "download_failure").empty() ||
                   !Member(object, "plugin_error_code").empty();
        })) << Object();
        return state;
    }
    // A download that fails and says why: the object's error members and
    // get_error.
    void ExpectAReadableFailure()
    {
        EXPECT_NE(DownloadAndWait(), "Complete") << Object();
        const std::string object = Object();
        EXPECT_FALSE(Member(object, "plugin_error_code").empty()) << object;
        EXPECT_FALSE(Member(object, "plugin_error_description").empty()) << object;
        EXPECT_FALSE(Member(object, "download_failure").empty()) << object;
        EXPECT_NE(ErrorItem().find("error_code"), std::string::npos) << ErrorItem();
    }
    // What the plug-ins folder holds (hidden staging names too).
    std::vector<std::string> PlugInsEntries() const
    {
        std::vector<std::string> names;
        std::error_code error;
        for (fs::directory_iterator it(PlugIns(), error), end; !error && it != end;
             it.increment(error))
            names.push_back(it->path().filename().string());
        return names;
    }
    // The staging (".zov-" names below the plug-ins folder) and the
    // placement journals that are left.
    std::vector<std::string> StagingAndJournals() const
    {
        std::vector<std::string> left;
        std::error_code error;
        for (fs::recursive_directory_iterator it(PlugIns(), error), end; !error && it != end;
             it.increment(error))
            if (it->path().filename().string().find(".zov-") != std::string::npos)
                left.push_back(it->path().string());
        for (fs::directory_iterator
                 it(mHome.Path() / "system/share/Zovra/Zov Vadazid/placements", error),
             end;
             !error && it != end; it.increment(error))
            left.push_back(it->path().string());
        return left;
    }
    static void WriteFiles(const fs::path& folder, int files)
    {
        for (int i = 0; i < files; ++i)
            std::ofstream(folder / ("f" + std::to_string(i))) << i;
    }
    // An installed version 1.3.17 of X, as an earlier install left it.
    void PlaceOldVersion(int files = 0)
    {
        fs::create_directories(Folder() / "X.vst3");
        std::ofstream(Folder() / "X.vst3" / "payload.bin") << "old";
        WriteFiles(Folder() / "X.vst3", files);
        const fs::path resources = Folder() / "algo.bundle" / "Contents" / "Resources";
        fs::create_directories(resources);
        std::ofstream(resources / "manifest.json")
            << R"({"name": "X", "version": "1.3.17", "build_number": 3054})";
    }

    zovtest::TempHome mHome;
    std::unique_ptr<fakeweb::FakeWebApiProcess> mFake;
    std::unique_ptr<Child> mService;
    fs::path mWork;
    uint16_t mPort = 0;
    std::string mBase;
    int mStarts = 0;
    std::vector<fs::path> mImmutable;
};

TEST_F(PluginInstallService, AScriptInstallIsServedCompleteAndLeavesNoStaging)
{
    Serve("1.3.18.3054", MakeTar("X-1.3.18", "1.3.18", "new", TwoCopies()));
    Start();
    EXPECT_EQ(DownloadAndWait(), "Complete") << Object();
    EXPECT_EQ(ReadFile(Folder() / "X.vst3/payload.bin"), "new");
    EXPECT_EQ(PlugInsEntries(), std::vector<std::string>{"X"});
    EXPECT_NE(Installed().find("\"X\""), std::string::npos) << Installed();
}

// Each way a script install fails, onto a plug-in folder that held nothing:
// the object says why (its error code, its download failure, the errors
// folder), nothing is served as installed and the folder holds nothing.
TEST_F(PluginInstallService, EveryFailedInstallIsReadableAndLeavesNothing)
{
    const struct {
        const char* name;
        std::string steps;
        std::string script;
        bool truncate;
    } cases[] = {
        {"second step fails", Copy("X.vst3") + R"(, {"type": "copy", "from": "missing",
           "to": "${DEST_ROOT}/missing"})",
         "", false},
        {"a script that only runs a tool", R"({"type": "run", "path": "/bin/true"})", "", false},
        {"a broken install.json", "", "{ not json", false},
        // Placed by the type's own rules, which find no plug-in bundle in it.
        {"a native package without a script or a plug-in", "", kNoScript, false},
        {"a damaged archive", TwoCopies(), "", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path tar = MakeTar("X-case" + std::to_string(n++), "1.3.18", "new", c.steps, c.script);
        if (c.truncate)
            fs::resize_file(tar, fs::file_size(tar) / 2);
        Serve("1.3.18.3054", tar);
        if (!mService)
            Start();
        ExpectAReadableFailure();
        EXPECT_EQ(Installed().find("\"X\""), std::string::npos) << Installed();
        for (const std::string& entry : PlugInsEntries())
            ADD_FAILURE() << "left in the plug-ins folder: " << entry;
    }
}

// An update whose second step fails keeps the old version whole.
TEST_F(PluginInstallService, AnUpdateWhoseSecondStepFailsKeepsTheOldVersion)
{
    PlaceOldVersion();
    Serve("1.3.18.3054",
          MakeTar("X-1.3.18", "1.3.18", "new",
                  Copy("X.vst3") +
                      R"(, {"type": "copy", "from": "missing", "to": "${DEST_ROOT}/m"})"));
    Start();
    EXPECT_NE(DownloadAndWait(), "Complete");
    EXPECT_EQ(ReadFile(Folder() / "X.vst3/payload.bin"), "old");
    EXPECT_NE(ReadFile(Folder() / "algo.bundle/Contents/Resources/manifest.json").find("1.3.17"),
              std::string::npos);
    EXPECT_FALSE(Member(Object(), "plugin_error_code").empty()) << Object();
    EXPECT_NE(Installed().find("\"X\""), std::string::npos) << Installed();
    EXPECT_EQ(PlugInsEntries(), std::vector<std::string>{"X"});
}

// A reinstall whose file answers 500 keeps the installed copy served.
TEST_F(PluginInstallService, AReinstallWhoseFileFailsKeepsThePlugin)
{
    PlaceOldVersion();
    Serve("1.3.17.3054", MakeTar("X-1.3.17", "1.3.17", "again", TwoCopies()),
          R"([{"status":500},{"status":500},{"status":500},{"status":500},{"status":500},)"
          R"({"status":500},{"status":500},{"status":500}])");
    Start();
    ASSERT_NE(Installed().find("\"X\""), std::string::npos) << Installed();
    const std::string posted = Post("/auth/plugins/disk/X/reinstall");
    EXPECT_EQ(posted.find("\"error\""), std::string::npos) << posted;
    // The transfer's failure pauses the item for a later retry, with its key.
    EXPECT_TRUE(zovtest::WaitForProcesses([&] {
        return !Member(Object(), "plugin_error_code").empty();
    })) << Object();
    EXPECT_NE(ErrorItem().find("auth."), std::string::npos) << ErrorItem();
    EXPECT_EQ(ReadFile(Folder() / "X.vst3/payload.bin"), "old");
    EXPECT_NE(Installed().find("\"X\""), std::string::npos) << Installed();
}

// A package placed by its type's rules (no script) is swapped in whole: a
// first install is served complete; an update whose swap cannot replace the
// installed manifest keeps the installed version, says why, and leaves no
// staging behind.
TEST_F(PluginInstallService, APackagePlacedByItsTypeIsSwappedInWholeOrNotAtAll)
{
    const fs::path manifest = PlugIns() / "X.nativeplugin" / "manifest.json";
    Serve("1.3.18.3054", MakeNativeTar("X-native-1.3.18", "1.3.18"));
    Start();
    EXPECT_EQ(DownloadAndWait(), "Complete") << Object();
    EXPECT_NE(ReadFile(manifest).find("1.3.18"), std::string::npos);
    EXPECT_NE(Installed().find("\"X\""), std::string::npos) << Installed();
    EXPECT_EQ(PlugInsEntries(), std::vector<std::string>{"X.nativeplugin"});

    if (!zovtest::SetImmutable(manifest, true))
        GTEST_SKIP() << "the file system refuses the immutable flag here";
    mImmutable.push_back(manifest);
    // The update, found by the next start's catalogue.
    mService->Stop(SIGTERM);
    mService.reset();
    Serve("1.3.19.3054", MakeNativeTar("X-native-1.3.19", "1.3.19"));
    Start();
    ExpectAReadableFailure();
    EXPECT_NE(ReadFile(manifest).find("1.3.18"), std::string::npos);
    EXPECT_NE(Installed().find("\"X\""), std::string::npos) << Installed();
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(PlugIns()))
        names.push_back(entry.path().lexically_relative(PlugIns()).string());
    EXPECT_EQ(names, (std::vector<std::string>{"X.nativeplugin", "X.nativeplugin/manifest.json"}));
}

// A pause while the item places its files is refused with its key and the
// item goes on: it ends complete with its files placed once, never paused
// with its files in place (a later download would place them again).
TEST_F(PluginInstallService, APauseWhilePlacingIsRefusedAndTheInstallEndsComplete)
{
    const fs::path go = mWork / "go";
    Serve("1.3.18.3054",
          MakeTar("X-p", "1.3.18", "new",
                  TwoCopies() + R"(, {"type": "run", "path": "/bin/sh", "args": ["-c",
                      "while [ ! -e ')" +
                      go.string() + R"(' ]; do sleep 0.05; done"]})"));
    Start();
    Post("/auth/plugins/cloud/user/X/download");
    std::error_code error;
    ASSERT_TRUE(zovtest::WaitForProcesses([&] {
        error.clear();
        return fs::exists(Folder() / ".algo.bundle.zov-staging", error);
    })) << Object();
    EXPECT_NE(Post("/auth/plugins/cloud/user/X/pause").find("auth.install_in_progress"),
              std::string::npos);
    EXPECT_EQ(Member(Object(), "plugin_state"), "Moving");
    std::ofstream(go) << "";
    std::string state;
    EXPECT_TRUE(zovtest::WaitForProcesses([&] {
        state = Member(Object(), "plugin_state");
        return state == "Complete" || state == "Paused" || state == "Install";
    })) << Object();
    EXPECT_EQ(state, "Complete") << Object();
    EXPECT_EQ(ReadFile(Folder() / "X.vst3/payload.bin"), "new");
    EXPECT_EQ(PlugInsEntries(), std::vector<std::string>{"X"});
    EXPECT_NE(Installed().find("\"X\""), std::string::npos) << Installed();
}

// kill -9 at each stage of an install (and in an uninstall), then a new
// start on the same home: onto nothing, nothing is served or left; onto an
// old version, the old version, whole; a killed uninstall leaves the plug-in
// absent. No staging and no journal survive the start. The test kills the
// service itself at a stage that lasts (a paced download, a script step
// that waits); where a stage is too short to catch, strace sends SIGKILL
// at the service's n-th call of a system call (on a path): libarchive's
// umask per member, the swap's rename of the marker's staged tree, the
// removal's unlinkat in the payload's folder.
TEST_F(PluginInstallService, AKillAtEachStageLeavesTheOldVersionOrNothing)
{
    // strace needs ptrace, which some sandboxes refuse: its stages are
    // then left out, said so.
    const bool traced = std::system("strace -f -qq -o /dev/null true > /dev/null 2>&1") == 0;
    const auto trap = [](const std::string& calls, const std::string& when,
                         const std::string& path) {
        std::vector<std::string> args{ZovChildProcess::FindProgram("strace"),
                                      "-f",
                                      "-qq",
                                      "-o",
                                      "/dev/null",
                                      "-e",
                                      "trace=" + calls,
                                      "-e",
                                      "inject=" + calls + ":signal=SIGKILL" + when};
        if (!path.empty())
            args.insert(args.end(), {"-P", path});
        return args;
    };
    const std::string slow =
        R"([{"rate":2000},{"rate":2000},{"rate":2000},{"rate":2000},{"rate":2000}])";
    const std::string wait = R"(, {"type": "run", "path": "/bin/sleep", "args": ["60"]})";
    const std::string renames = "rename,renameat,renameat2";
    const struct {
        const char* stage;
        std::string steps;
        std::string faults;
        std::vector<std::string> tracer; // none: the test kills at the stage
        bool uninstall = false;
    } stages[] = {
        {"download", TwoCopies(), slow, {}},
        {"extraction", TwoCopies(), "", trap("umask", ":when=200", "")},
        {"script", TwoCopies() + wait, "", {}},
        {"swap", TwoCopies(), "", trap(renames, "", Folder() / ".algo.bundle.zov-staging")},
        {"uninstall", "", "", trap("unlinkat", ":when=500", Folder() / "X.vst3"), true},
    };
    int n = 0;
    for (const auto& stage : stages)
        for (const bool old : {false, true}) {
            if (stage.uninstall && !old)
                continue;
            if (!stage.tracer.empty() && !traced) {
                std::printf("[  SKIPPED ] the kill during the %s: strace cannot trace here\n",
                            stage.stage);
                continue;
            }
            SCOPED_TRACE(std::string(stage.stage) + (old ? ", over 1.3.17" : ", first install"));
            std::error_code error;
            fs::remove_all(PlugIns(), error);
            if (old)
                PlaceOldVersion(stage.uninstall ? 3000 : 0);
            Serve("1.3.18.3054",
                  MakeTar("X-k" + std::to_string(n++), "1.3.18", std::string(20000, 'n'),
                          stage.steps, "", 400),
                  stage.faults);
            Start(stage.tracer);
            if (stage.uninstall) {
                ASSERT_NE(Installed().find("\"X\""), std::string::npos) << Installed();
                Post("/auth/plugins/disk/X/delete");
            } else {
                Post("/auth/plugins/cloud/user/X/download");
            }
            if (!stage.tracer.empty()) {
                ASSERT_TRUE(zovtest::WaitForProcesses([&] { return mService->Ended(); }))
                    << Object();
            } else {
                ASSERT_TRUE(zovtest::WaitForProcesses([&] {
                    if (!stage.faults.empty())
                        return Member(Object(), "plugin_state") == "Downloading";
                    error.clear();
                    return fs::exists(Folder() / ".algo.bundle.zov-staging", error);
                })) << Object();
                if (stage.faults.empty()) {
                    EXPECT_NE(
                        Post("/auth/plugins/cloud/user/X/pause").find("auth.install_in_progress"),
                        std::string::npos);
                    EXPECT_EQ(Member(Object(), "plugin_state"), "Moving");
                }
                mService->Stop(SIGKILL);
            }
            mService.reset();
            // A download the new start resumes fails; what is on disk stays.
            Serve("1.3.18.3054", mWork / ("X-k" + std::to_string(n - 1) + ".tar"),
                  R"([{"status":404},{"status":404},{"status":404},{"status":404}])");
            Start();
            if (old && !stage.uninstall) {
                EXPECT_TRUE(ReadFile(Folder() / "X.vst3/payload.bin") == "old");
                EXPECT_FALSE(fs::exists(Folder() / "X.vst3/f0"));
                EXPECT_NE(ReadFile(Folder() / "algo.bundle/Contents/Resources/manifest.json")
                              .find("1.3.17"),
                          std::string::npos);
                EXPECT_NE(Installed().find("\"X\""), std::string::npos) << Installed();
            } else {
                EXPECT_NE(Member(Object(), "plugin_state"), "Complete") << Object();
                EXPECT_EQ(Installed().find("\"X\""), std::string::npos) << Installed();
                EXPECT_FALSE(fs::exists(Folder() / "X.vst3"));
                EXPECT_FALSE(fs::exists(Folder() / "algo.bundle"));
            }
            std::vector<std::string> left = StagingAndJournals();
            // The download's own folders (its extraction's staging among
            // them) go with the start too.
            for (fs::recursive_directory_iterator it(mHome.Path() / ".local/share", error), end;
                 !error && it != end; it.increment(error))
                if (it->path().filename() == "staging" || it->path().filename() == "components")
                    left.push_back(it->path().string());
            EXPECT_TRUE(left.empty()) << left.front();
            mService->Stop(SIGTERM);
            mService.reset();
        }
}

// A small full file system under the install, through the running service:
// the plug-ins folder, or the service's temporary folder, is a tmpfs of a
// private mount namespace too small for the plug-in's 3 MiB. The item ends
// not installed with an error a client reads that names the missing space,
// nothing is left in the plug-ins folder and the service goes on serving.
// The test runs itself again under "unshare -rm" to mount (skipped where
// the machine allows no such namespace).
TEST_F(PluginInstallService, AFullDiskEndsTheInstallReadablyAndLeavesNothing)
{
    if (!std::getenv("ZOV_FULL_DISK_RUN")) {
        std::string refused;
        if (!zovtest::RerunInMountNamespace("ZOV_FULL_DISK_RUN", mWork, refused))
            GTEST_SKIP() << "private mount namespaces are refused here: " << refused;
        return;
    }
    const fs::path mark = std::getenv("ZOV_FULL_DISK_RUN");
    const struct {
        const char* name;
        bool tempFolder; // else the plug-ins folder
        const char* size;
    } cases[] = {
        {"the plug-ins folder", false, "size=1m"},
        {"the temporary folder", true, "size=4m"},
    };
    // The service's temporary folder, as its first start makes it.
    Serve("1.3.18.3054", MakeTar("X-fits", "1.3.18", "small", TwoCopies()));
    Start();
    mService->Stop(SIGTERM);
    fs::path temp;
    std::error_code error;
    for (fs::recursive_directory_iterator it(mHome.Path() / ".local/share", error), end;
         !error && it != end; it.increment(error))
        if (it->is_directory() && it->path().filename() == "temp" &&
            it->path().parent_path().filename().string().ends_with("_test"))
            temp = it->path();
    ASSERT_FALSE(temp.empty()) << "no temporary folder of the service";
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path where = c.tempFolder ? temp : PlugIns();
        fs::create_directories(where);
        ASSERT_EQ(::mount("zovfull", where.c_str(), "tmpfs", 0, c.size), 0)
            << "mount tmpfs on " << where << ": " << std::strerror(errno);
        Serve("1.3.18.3054", MakeTar("X-full" + std::to_string(n++), "1.3.18",
                                     zovtest::RandomBytes(3 << 20, 7), TwoCopies()));
        Start();
        EXPECT_NE(DownloadAndWait(), "Complete") << Object();
        const std::string error = ErrorItem();
        EXPECT_TRUE(error.find("ENOSPC") != std::string::npos ||
                    error.find("space") != std::string::npos)
            << error;
        EXPECT_FALSE(Member(Object(), "download_failure").empty()) << Object();
        EXPECT_EQ(Installed().find("\"X\""), std::string::npos) << Installed();
        for (const std::string& entry : PlugInsEntries())
            ADD_FAILURE() << "left in the plug-ins folder: " << entry;
        EXPECT_NE(Shell("curl -s --max-time 20 " + mBase + "/status").find("{"), std::string::npos);
        mService->Stop(SIGTERM);
        mService.reset();
        EXPECT_EQ(::umount2(where.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    }
    if (!HasFailure())
        std::ofstream(mark / "passed") << "1";
}

// A DSP-platform bundle (catalogue type "kelto2"): one folder per
// component in "X.kelto2plugin", each with its own script, whose copies go
// beside their targets until every component has run. A first install is
// served complete with its files placed; each update that fails keeps the
// installed version whole, says why and leaves no staging or journal.
TEST_F(PluginInstallService, ADspPlatformBundleIsSwappedInWholeOrNotAtAll)
{
    // The bundle of a version: "data" copies the manifest's bundle,
    // "vst3" the format's bundle, into X's folder of the plug-ins folder
    // (or `vst3Steps` in place of its copy).
    const auto bundle = [&](const std::string& name, const std::string& version,
                            const std::string& vst3Steps = "", const std::string& dataTo = "") {
        const fs::path tree = mWork / ("tree-" + name);
        const fs::path data = tree / "X.kelto2plugin" / "data";
        const fs::path resources = data / "algo.bundle" / "Contents" / "Resources";
        fs::create_directories(resources);
        std::ofstream(resources / "manifest.json")
            << R"({"name": "X", "version": ")" << version << R"(", "build_number": 3054})";
        const fs::path vst3 = tree / "X.kelto2plugin" / "vst3";
        fs::create_directories(vst3 / "X.vst3");
        std::ofstream(vst3 / "X.vst3" / "payload.bin") << version;
        const auto script = [&](const fs::path& folder, const std::string& steps) {
            std::ofstream(folder / "install.json")
                << R"({"package": {"name": "X", "version": ")" << version << R"("}, "steps": [)"
                << steps << "]}";
        };
        const auto copy = [&](const std::string& from, const std::string& to) {
            return R"({"type": "copy", "from": ")" + from + R"(", "to": ")" + to + R"("})";
        };
        script(data,
               copy("algo.bundle", dataTo.empty() ? (Folder() / "algo.bundle").string() : dataTo));
        script(vst3,
               vst3Steps.empty() ? copy("X.vst3", (Folder() / "X.vst3").string()) : vst3Steps);
        return Tar(tree, name, "X.kelto2plugin");
    };
    const fs::path manifest = Folder() / "algo.bundle/Contents/Resources/manifest.json";
    Serve("1.3.18.3054", bundle("X-k2-1.3.18", "1.3.18"), "", "kelto2");
    Start();
    ASSERT_EQ(DownloadAndWait(), "Complete") << Object();
    EXPECT_EQ(ReadFile(Folder() / "X.vst3/payload.bin"), "1.3.18");
    EXPECT_NE(ReadFile(manifest).find("1.3.18"), std::string::npos);
    // A bundle's disk scan waits until the queue is idle: the files are in
    // place at "Complete", the installed list follows.
    EXPECT_TRUE(zovtest::WaitForProcesses([&] {
        return Installed().find("\"X\"") != std::string::npos;
    })) << Installed();
    EXPECT_EQ(PlugInsEntries(), std::vector<std::string>{"X"});

    const struct {
        const char* name;
        std::string vst3Steps;
        std::string dataTo;
    } updates[] = {
        {"the second component copies a file that is not there",
         R"({"type": "copy", "from": "missing", "to": ")" + (Folder() / "m").string() + R"("})",
         ""},
        {"the second component refuses a path outside the install roots",
         R"({"type": "copy", "from": "X.vst3", "to": "/zov-outside-the-roots/X.vst3"})", ""},
        {"the second component's script is not JSON", "{ not json", ""},
        // Each copy stays in the download's own folder, which goes.
        {"the components place nothing", R"({"type": "copy", "from": "X.vst3",
          "to": "${DEST_ROOT}/again.vst3"})",
         "${DEST_ROOT}/again.bundle"},
    };
    // The update, found by the next start's catalogue.
    mService->Stop(SIGTERM);
    mService.reset();
    int n = 0;
    for (const auto& update : updates) {
        SCOPED_TRACE(update.name);
        Serve("1.3.19.3054",
              bundle("X-k2-u" + std::to_string(n++), "1.3.19", update.vst3Steps, update.dataTo), "",
              "kelto2");
        if (!mService)
            Start();
        ExpectAReadableFailure();
        EXPECT_EQ(ReadFile(Folder() / "X.vst3/payload.bin"), "1.3.18");
        EXPECT_NE(ReadFile(manifest).find("1.3.18"), std::string::npos);
        EXPECT_NE(Installed().find("\"X\""), std::string::npos) << Installed();
        for (const std::string& path : StagingAndJournals())
            ADD_FAILURE() << "left behind: " << path;
    }
}

} // namespace
