// Bundles named by installer packages (xar archives made by bsdtar in the
// test), and restarting the Dock through a child process.

#include "../SystemUtilsFixture.h"

#include "platform/ZovChildProcess.h"
#include "platform/ZovPrivateTemp.h"
#include "runtime/system/ZovSystemUtils.h"
#include "support/AssertRecorder.h"
#include "support/TempHome.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Points TMPDIR at a folder of the test's own, so that ZovPrivateTemp::UserFolder() is made inside
// mTmp and can be inspected there. Packages are built in mDir instead, which keeps the checks on
// mTmp free of the test's own input.
class ZovSystemUtilsPkg : public SystemUtilsFixture {
protected:
    void SetUp() override
    {
        SystemUtilsFixture::SetUp();
        const char* old = ::getenv("TMPDIR");
        // The value is copied because the setenv below may overwrite what getenv pointed at. The
        // optional keeps "not set" apart from "set to an empty text", so TearDown can restore
        // either state.
        mOldTmp = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("TMPDIR", mTmp.Path().c_str(), 1);
    }

    void TearDown() override
    {
        if (mOldTmp)
            ::setenv("TMPDIR", mOldTmp->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        SystemUtilsFixture::TearDown();
    }

    // A flat package: a xar archive of the given files (path, text).
    std::string MakePkg(const std::vector<std::pair<std::string, std::string>>& files)
    {
        const fs::path tree = mDir.Path() / "tree";
        fs::remove_all(tree);
        for (const auto& [path, text] : files) {
            fs::create_directories((tree / path).parent_path());
            std::ofstream(tree / path) << text;
        }
        const std::string pkg = (mDir.Path() / "test.pkg").string();
        fs::remove(pkg);
        // An absent bsdtar and a failed run both come back as an empty path, which the tests turn
        // into a skip. Archiving "." from inside the tree gives member names relative to it, such
        // as ./apps.pkg/PackageInfo.
        const std::string tar = ZovChildProcess::FindProgram("bsdtar");
        if (tar.empty() || ZovChildProcess::Run(
                               tar, {"-c", "-f", pkg, "--format", "xar", "-C", tree.string(), "."},
                               {true, true}) != 0)
            return {};
        return pkg;
    }

    zovtest::TempDir mDir;
    zovtest::TempDir mTmp;
    std::optional<std::string> mOldTmp;
};

TEST_F(ZovSystemUtilsPkg, ComponentPathsFromPackageInfoFiles)
{
    const std::string pkg = MakePkg({
        {"Distribution", "<installer-gui-script/>"},
        {"plugins.pkg/PackageInfo",
         R"(<pkg-info format-version="2" install-location = '/Library/Audio/Plug-Ins/Components' identifier="com.zovra.pkg">
  <bundle path="./Zov Comp.component" id="a"/>
  <bundle id="b" path="./Helper.bundle"/>
  <bundle path="./lib/x.dylib"/>
  <bundle path="./"/>
  <bundle path="../../../../../etc/evil.component"/>
</pkg-info>)"},
        {"apps.pkg/PackageInfo",
         R"(<pkg-info identifier="com.zovra.apps">
  <bundle path="./Applications/Zov Vadazid.app"/>
  <bundle path="Library/Audio/Plug-Ins/Components/Zov Comp.component"/>
  <bundle path="./Library/Audio/Plug-Ins/VST3/./Zov.vst3"/>
  <bundle path="./tmp/Outside.app"/>
</pkg-info>)"},
        {"apps.pkg/Payload", "not read"},
    });
    if (pkg.empty())
        GTEST_SKIP() << "bsdtar cannot write xar archives on this machine";

    // The first PackageInfo joins its install location with ./Zov Comp.component; the second has
    // no location, so its paths count from the root. Zov Comp.component is thus named twice and
    // listed once, and the inner "./" of the VST3 path is dropped. Helper.bundle, x.dylib and "./"
    // yield neither a result nor a warning.
    EXPECT_THAT(ZovSystemUtils::GetComponentPathsFromPkg(pkg),
                ElementsAre("/Applications/Zov Vadazid.app",
                            "/Library/Audio/Plug-Ins/Components/Zov Comp.component",
                            "/Library/Audio/Plug-Ins/VST3/Zov.vst3"));
    const auto warnings = Lines(eZovLog_Category_General, eZovLog_Severity_Warn);
    EXPECT_EQ(warnings.size(), 2u);
    // Five steps up from /Library/Audio/Plug-Ins/Components, which is four folders deep, end at
    // the root, so the path would resolve to /etc/evil.component.
    EXPECT_THAT(warnings, testing::Contains(HasSubstr(
                              "refused component path ../../../../../etc/evil.component")));
    EXPECT_THAT(warnings, testing::Contains(HasSubstr("refused component path ./tmp/Outside.app")));

    // The expansion lived in the user's private folder and is gone.
    const std::string folder = ZovPrivateTemp::UserFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(fs::path(folder).parent_path(), mTmp.Path());
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(ZovSystemUtilsPkg, HugePackageInfoTextsAreReadNotFatal)
{
    // A backtracking matcher recursed once per character of these values.
    const std::string location = "/Library/Audio/Plug-Ins/" + std::string(50000, 'L');
    // The gap lies between the tag name and its attribute, and the filler adds 1 MiB after the
    // bundle, so length is tried in a value, in white space and in plain text.
    const std::string gap(200000, ' ');
    const std::string filler(1u << 20, 'x');
    const std::string pkg = MakePkg({
        {"a.pkg/PackageInfo", "<pkg-info install-location=\"" + location +
                                  "\"><bundle path='./A.component'/></pkg-info>"},
        {"b.pkg/PackageInfo", "<pkg-info install-location='/Library/Audio/Plug-Ins/VST3'><bundle" +
                                  gap + "path='./B.vst3'/>" + filler + "</pkg-info>"},
    });
    if (pkg.empty())
        GTEST_SKIP() << "bsdtar cannot write xar archives on this machine";
    EXPECT_THAT(ZovSystemUtils::GetComponentPathsFromPkg(pkg),
                ElementsAre(location + "/A.component", "/Library/Audio/Plug-Ins/VST3/B.vst3"));
}

TEST_F(ZovSystemUtilsPkg, PackagesWithoutBundlesOrNotPackages)
{
    const std::string pkg =
        MakePkg({{"a.pkg/PackageInfo", "<pkg-info><bundle path='./x.dylib'/></pkg-info>"}});
    if (pkg.empty())
        GTEST_SKIP() << "bsdtar cannot write xar archives on this machine";
    EXPECT_TRUE(ZovSystemUtils::GetComponentPathsFromPkg(pkg).empty());
    EXPECT_TRUE(
        ZovSystemUtils::GetComponentPathsFromPkg((mDir.Path() / "missing.pkg").string()).empty());
    // Both calls return an empty list, so the warnings are what tells an opened package without
    // components from one that could not be expanded.
    EXPECT_THAT(Lines(eZovLog_Category_General, eZovLog_Severity_Warn),
                ElementsAre("GetComponentPathsFromPkg: did not found component paths in " + pkg,
                            "GetComponentPathsFromPkg: failed to expand " +
                                (mDir.Path() / "missing.pkg").string()));
    EXPECT_TRUE(fs::is_empty(ZovPrivateTemp::UserFolder()));
}

TEST_F(ZovSystemUtilsPkg, APrivateFolderOpenToOthersIsNotUsed)
{
    // UserFolder() would pick this name, zov- and the effective user id, under TMPDIR. Creating it
    // first with mode 0777 stands for a folder that others can write to; chmod sets the mode
    // exactly, whatever the umask.
    const fs::path shared = mTmp.Path() / ("zov-" + std::to_string(::geteuid()));
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 0777);
    EXPECT_EQ(ZovPrivateTemp::UserFolder(), "");
    // With the shared folder refused, MakeFolder() still succeeds by placing its folder directly
    // in TMPDIR, with mode 0700 of its own.
    const std::string made = ZovPrivateTemp::MakeFolder("x-");
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(fs::path(made).parent_path(), mTmp.Path());
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ZovSystemUtilsPkg, RefreshDockAnswersByTheRestartCommand)
{
    zovtest::AssertRecorder asserts;
    EXPECT_TRUE(ZovSystemUtils::RefreshDock()); // no Dock to restart
    ZovSystemUtils::SetDockRestartCommand({"true"});
    EXPECT_TRUE(ZovSystemUtils::RefreshDock());
    ZovSystemUtils::SetDockRestartCommand({"sh", "-c", "exit 3"});
    EXPECT_FALSE(ZovSystemUtils::RefreshDock());
    // A program that cannot be found also gives false, but through the assertion checked below and
    // without an error line, which is why the log holds just the exit code 3.
    ZovSystemUtils::SetDockRestartCommand({"zov-no-such-program"});
    EXPECT_FALSE(ZovSystemUtils::RefreshDock());
    // The command is static state and would outlive this test, so it is emptied again.
    ZovSystemUtils::SetDockRestartCommand({});
    EXPECT_TRUE(asserts.SawOnly("utilityPath.size() > 0", "RefreshDock"));
    EXPECT_THAT(Lines(eZovLog_Category_General, eZovLog_Severity_Error),
                ElementsAre("RefreshDock - non-zero exit code 3"));
}

} // namespace
