// Archives unpacked in process and child processes run to their end, with
// real libarchive (bsdtar-made fixtures, hostile ones written by libarchive's
// writer here) and real /bin/sh children.

#include "service/core/Auth_FileIO.h"

#include "platform/ZovChildProcess.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <csignal>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Makes any missing parent folders first, so a test can name a nested path directly. An existing
// file is emptied and rewritten, and the mode is set afterwards, so the umask has no say in the
// result.
void Write(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms(0644))
{
    fs::create_directories(path.parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // bytes are in the file before anything else touches it.
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, mode);
}

// A file that cannot be opened reads as an empty string, so a comparison with expected content
// fails instead of throwing.
std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The same size and seed give the same text on every run, because the standard fixes the output of
// mt19937.
std::string Random(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string text(size, '\0');
    for (char& c : text)
        c = static_cast<char>('a' + random() % 26);
    return text;
}

// Every entry below the folder, relative, sorted ("d/" for folders).
std::vector<std::string> Tree(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    // With the error_code overloads a missing folder gives an empty list instead of an exception.
    // A test that expects an empty tree therefore passes whether the destination was never made or
    // was made and holds nothing.
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::string name = fs::relative(it->path(), folder).string();
        // is_directory follows a symbolic link, so the second check is what keeps a link to a
        // folder from being marked as a folder.
        if (it->is_directory() && !it->is_symlink())
            name += "/";
        names.push_back(name);
    }
    // Directory order is unspecified. Sorting is by byte, so capitals come before small letters:
    // "Shared/" stands before "common" in an expected list.
    std::sort(names.begin(), names.end());
    return names;
}

// bsdtar run in `folder` over the members; the format by the archive's name.
void Bsdtar(const fs::path& archive, const fs::path& folder, std::vector<std::string> members)
{
    // -a picks format and compression from the archive's suffix. -C moves into the folder before
    // the members are read, so they are stored relative to it.
    std::vector<std::string> args{"-a", "-c", "-f", archive.string(), "-C", folder.string()};
    args.insert(args.end(), members.begin(), members.end());
    std::string error;
    // A failed assertion only leaves this helper; the calling test runs on without the archive.
    ASSERT_EQ(ZovChildProcess::Run("/usr/bin/bsdtar", args, {}, &error), 0) << error;
}

// One member written by libarchive's writer: hostile names and kinds that
// bsdtar would not store as they are.
struct FileIOExtractMember {
    // Goes into the header exactly as given, so it may hold ".." or begin with a slash.
    std::string name;
    mode_t type = AE_IFREG;
    std::string data;   // a file's bytes
    std::string target; // a symbolic link's target
    // Name of the member to link to. When it is set the entry carries no bytes of its own,
    // whatever the type says.
    std::string hardlink;
    mode_t perm = 0644;
};

// Writes the members in the order given, which matters to the cases where a link has to be there
// before the member that goes through it. It returns void because the ASSERT macros need that.
void WriteTarFileIOExtract(const fs::path& archive, const std::vector<FileIOExtractMember>& members)
{
    ::archive* a = archive_write_new();
    // Format and filter have to be chosen before the archive is opened for writing.
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
    ASSERT_EQ(archive_write_open_filename(a, archive.c_str()), ARCHIVE_OK);
    for (const FileIOExtractMember& m : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.c_str());
        archive_entry_set_filetype(e, m.type);
        archive_entry_set_perm(e, m.perm);
        if (!m.target.empty())
            archive_entry_set_symlink(e, m.target.c_str());
        if (!m.hardlink.empty())
            archive_entry_set_hardlink(e, m.hardlink.c_str());
        // A character device needs a device number; 1,3 is /dev/null on Linux.
        if (m.type == AE_IFCHR)
            archive_entry_set_rdev(e, makedev(1, 3));
        // The size is part of the header and so must be known before the data. Links, folders and
        // special files have no body and announce 0.
        archive_entry_set_size(e, m.type == AE_IFREG && m.hardlink.empty() ? m.data.size() : 0);
        ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << m.name;
        if (m.type == AE_IFREG && !m.data.empty())
            archive_write_data(a, m.data.data(), m.data.size());
        archive_entry_free(e);
    }
    // Closing writes the end of the tar and the rest of the gzip stream; without it the fixture
    // would itself be a cut archive.
    archive_write_close(a);
    archive_write_free(a);
}

// Gives each test a temporary folder and a log capture of its own. Archives, sources and
// destinations all lie below that folder and are named through At, which makes them absolute.
class AuthFileIOExtract : public ::testing::Test {
protected:
    fs::path At(const std::string& relative) const { return mDir.Path() / relative; }

    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    zovtest::TempDir mDir;
};

} // namespace

TEST_F(AuthFileIOExtract, ZipGoesIntoItsStemUnlessIntoDestinationAndTarIgnoresTheFlag)
{
    Write(At("src/A/f.txt"), "zip content");
    Bsdtar(At("pkg.zip"), At("src"), {"A"});
    Bsdtar(At("pkg.tar.gz"), At("src"), {"A"});

    // With the flag off a zip gets a folder named after its stem: "pkg.zip" into "out" gives
    // "out/pkg". The returned path is the folder the members really went to.
    EXPECT_EQ(Auth_FileIO::ExtractTo(At("pkg.zip").string(), At("out").string(), false),
              At("out/pkg"));
    EXPECT_EQ(Read(At("out/pkg/A/f.txt")), "zip content");
    EXPECT_EQ(Auth_FileIO::ExtractTo(At("pkg.zip").string(), At("into").string(), true),
              At("into"));
    EXPECT_EQ(Tree(At("into")), (std::vector<std::string>{"A/", "A/f.txt"}));
    // A tarball goes straight into the destination for both values, so no "pkg" folder appears in
    // either tree.
    for (bool into : {false, true}) {
        const fs::path out = At(into ? "tar-into" : "tar");
        EXPECT_EQ(Auth_FileIO::ExtractTo(At("pkg.tar.gz").string(), out.string(), into), out);
        EXPECT_EQ(Tree(out), (std::vector<std::string>{"A/", "A/f.txt"}));
    }
    // The logged destination is the one the caller passed, without the stem folder that was added
    // to it.
    EXPECT_TRUE(mLog.Contains("processExtract:\nFrom: \"" + At("pkg.zip").string() +
                              "\"\nTo  : \"" + At("out").string() + "\"\n"));
    // Two zip runs and two tar runs.
    EXPECT_EQ(mLog.Count("processExtract - success"), 4);
}

TEST_F(AuthFileIOExtract, ArchivesMergeIntoFoldersAndReplaceFilesOfTheSameName)
{
    Write(At("a/Shared/one"), "1");
    Write(At("a/common"), "from a");
    Write(At("b/Shared/two"), "2");
    Write(At("b/common"), "from b");
    // The two archives also differ in suffix and compression, so the short ".tgz" and the xz
    // filter are covered on the way.
    Bsdtar(At("a.tgz"), At("a"), {"Shared", "common"});
    Bsdtar(At("b.tar.xz"), At("b"), {"Shared", "common"});
    ASSERT_TRUE(Auth_FileIO::ExtractTo(At("a.tgz").string(), At("out").string(), false));
    ASSERT_TRUE(Auth_FileIO::ExtractTo(At("b.tar.xz").string(), At("out").string(), false));
    EXPECT_EQ(Tree(At("out")),
              (std::vector<std::string>{"Shared/", "Shared/one", "Shared/two", "common"}));
    // "common" is in both archives and the later extraction wins, while "Shared" keeps the files
    // of both.
    EXPECT_EQ(Read(At("out/common")), "from b");
}

TEST_F(AuthFileIOExtract, RelativeLinksAndExecutableBitsSurviveSetUserIdDoesNot)
{
    Write(At("src/F.framework/Versions/A/tool"), "#!/bin/sh\n", fs::perms(0755));
    Write(At("src/F.framework/Versions/A/helper"), "x", fs::perms(0644));
    // The link's text is just "A", resolved from the folder the link is in, so it stays valid
    // wherever the tree is unpacked.
    fs::create_directory_symlink("A", At("src/F.framework/Versions/Current"));
    // Replaces the 0644 given above: the helper goes into the archives as set-user-ID and
    // executable. After extraction 0755 must remain and 04000 must be gone.
    ASSERT_EQ(::chmod(At("src/F.framework/Versions/A/helper").c_str(), 04755), 0);
    Bsdtar(At("f.zip"), At("src"), {"F.framework"});
    Bsdtar(At("f.tar"), At("src"), {"F.framework"});
    for (const char* name : {"f.zip", "f.tar"}) {
        SCOPED_TRACE(name);
        const fs::path out = At(std::string("out-") + name);
        ASSERT_TRUE(Auth_FileIO::ExtractTo(At(name).string(), out.string(), true));
        const fs::path versions = out / "F.framework/Versions";
        ASSERT_TRUE(fs::is_symlink(versions / "Current"));
        EXPECT_EQ(fs::read_symlink(versions / "Current"), "A");
        struct stat st {};
        // stat follows links, so reaching the tool through "Current" shows that the extracted link
        // leads to the extracted folder.
        ASSERT_EQ(::stat((versions / "Current/tool").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        ASSERT_EQ(::stat((versions / "A/helper").c_str(), &st), 0);
        // 07000 covers set-user-ID, set-group-ID and the sticky bit together.
        EXPECT_EQ(st.st_mode & 07000, 0u);
        EXPECT_EQ(st.st_mode & 0777, 0755u);
    }
}

// Each archive holds harmless members around one that could leave the
// destination or make a special file: the whole archive is refused, nothing
// of it stays and no staging folder is left behind.
TEST_F(AuthFileIOExtract, ABadMemberRefusesTheWholeArchive)
{
    // Put ahead of the bad member in most cases, so that a good file has already been met when the
    // refusal comes and its absence shows that nothing was kept.
    const FileIOExtractMember ok{"ok.txt", AE_IFREG, "fine"};
    struct Case {
        const char* name;
        std::vector<FileIOExtractMember> members;
    };
    // Some cases look harmless as text. "a/../../x" comes down to "../x". In "chained links" a/l
    // points to "..", the archive's own root, so "a/l/.." reads like "a" but, followed on disk,
    // ends one level above the root. In "hard link to nothing written" no member called later.txt
    // exists.
    const std::vector<Case> cases = {
        {"dotdot", {ok, {"../x", AE_IFREG, "out"}}},
        {"inner dotdot", {ok, {"a/../../x", AE_IFREG, "out"}}},
        {"absolute", {ok, {"/abs/x", AE_IFREG, "out"}}},
        {"link to /etc", {ok, {"etc", AE_IFLNK, "", "/etc"}}},
        {"link up", {ok, {"up", AE_IFLNK, "", "../.."}}},
        {"through a link",
         {{"sub/", AE_IFDIR}, {"l", AE_IFLNK, "", "sub"}, {"l/x", AE_IFREG, "x"}}},
        {"chained links",
         {{"a/", AE_IFDIR}, {"a/l", AE_IFLNK, "", ".."}, {"m", AE_IFLNK, "", "a/l/.."}}},
        {"hard link outside", {ok, {"h", AE_IFREG, "", "", "../../etc/passwd"}}},
        {"hard link absolute", {ok, {"h", AE_IFREG, "", "", "/etc/passwd"}}},
        {"hard link to nothing written", {ok, {"h", AE_IFREG, "", "", "later.txt"}}},
        {"fifo", {ok, {"pipe", AE_IFIFO}}},
        {"device", {ok, {"null", AE_IFCHR}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mLog.Clear();
        const fs::path archive = At("hostile.tar.gz");
        WriteTarFileIOExtract(archive, c.members);
        // All cases share one destination, so something left by one would also fail the cases
        // after it.
        const fs::path out = At("out");
        EXPECT_EQ(Auth_FileIO::ExtractTo(archive.string(), out.string(), false), std::nullopt);
        EXPECT_TRUE(mLog.Contains("processExtract - refused member"))
            << ::testing::PrintToString(mLog.Texts());
        EXPECT_EQ(Tree(out), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(At("x")));  // where "../x" from "out" would land
        EXPECT_FALSE(fs::exists("/abs/x"));
    }
    // A hard link to a file written before is a member like any other.
    WriteTarFileIOExtract(At("links.tar.gz"), {ok, {"h", AE_IFREG, "", "", "ok.txt"}});
    ASSERT_TRUE(Auth_FileIO::ExtractTo(At("links.tar.gz").string(), At("out").string(), false));
    // The link entry has no data, so these bytes can only come from ok.txt.
    EXPECT_EQ(Read(At("out/h")), "fine");
}

// A damaged archive, one cut after half its members, a zip whose central
// directory is broken and an unknown compression: libarchive's text in the
// log and the destination as it was.
TEST_F(AuthFileIOExtract, DamagedArchivesLeaveTheDestinationAsItWas)
{
    // 40 files of 20000 random letters make 800000 bytes that compress only moderately, so a cut
    // at half the archive falls well after the first members.
    for (int i = 0; i < 40; ++i)
        Write(At("src/many/f" + std::to_string(i)), Random(20000, static_cast<unsigned>(i)));
    Bsdtar(At("full.tar.gz"), At("src"), {"many"});
    Bsdtar(At("full.zip"), At("src"), {"many"});
    const std::string tgz = Read(At("full.tar.gz"));
    const std::string zip = Read(At("full.zip"));
    Write(At("cut.tar.gz"), tgz.substr(0, tgz.size() / 2));
    // A zip keeps its central directory at the end, so this half has lost it.
    Write(At("cut.zip"), zip.substr(0, zip.size() / 2));
    std::string broken = zip;
    // These four bytes are the signature of a central directory entry. Changing the third one
    // leaves the members' data ahead of it untouched.
    const size_t central = broken.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    broken[central + 2] = 'X';
    Write(At("broken.zip"), broken);
    Write(At("noise.tar.gz"), Random(5000, 99));

    for (const char* name : {"cut.tar.gz", "cut.zip", "broken.zip", "noise.tar.gz"}) {
        SCOPED_TRACE(name);
        mLog.Clear();
        // Written again for every archive, so each round starts with the same single file.
        Write(At("out/keep"), "old");
        EXPECT_EQ(Auth_FileIO::ExtractTo(At(name).string(), At("out").string(), true),
                  std::nullopt);
        EXPECT_TRUE(mLog.Contains("processExtract - returned error"));
        EXPECT_EQ(Tree(At("out")), std::vector<std::string>{"keep"});
        EXPECT_EQ(Read(At("out/keep")), "old");
    }
    mLog.Clear();
    // The bytes are those of the good zip, so only the suffix can be the cause: suffixes are
    // matched by case.
    Write(At("x.ZIP"), zip);
    EXPECT_EQ(Auth_FileIO::ExtractTo(At("x.ZIP").string(), At("out").string(), true), std::nullopt);
    EXPECT_TRUE(mLog.Contains("ExtractTo - unsupported archive format '.ZIP'"));
    EXPECT_EQ(Tree(At("out")), std::vector<std::string>{"keep"});
}

// Run in the archive's folder with relative paths, as a newcomer would.
TEST_F(AuthFileIOExtract, TheSmallProgramPrintsTheResultOrTheRefusal)
{
    Write(At("src/A/f.txt"), "x");
    Bsdtar(At("pkg.zip"), At("src"), {"A"});
    WriteTarFileIOExtract(
        At("bad.tar.gz"),
        {{"a/", AE_IFDIR}, {"a/l", AE_IFLNK, "", ".."}, {"m", AE_IFLNK, "", "a/l/.."}});
    // The word after the script becomes $0, and folder, program, archive and destination become $1
    // to $4, so no path needs quoting inside the script. exec replaces the shell, so the exit code
    // is the program's own.
    const auto run = [&](const std::string& archive, const std::string& dest, std::string& output) {
        return Auth_FileIO::RunChildProcess("/bin/sh",
                                            {"-c", "cd \"$1\" && exec \"$2\" \"$3\" \"$4\"", "sh",
                                             mDir.Path().string(), ZOV_AUTH_EXTRACT, archive, dest},
                                            output);
    };
    std::string output;
    EXPECT_EQ(run("pkg.zip", "out", output), 0);
    // The path is printed relative, as the destination was given, with the zip's stem folder
    // added.
    EXPECT_EQ(output, "out/pkg\n");
    EXPECT_EQ(run("bad.tar.gz", "out2", output), 1);
    EXPECT_NE(
        output.find("processExtract - refused member a symbolic link leading outside the archive"),
        std::string::npos)
        << output;
    EXPECT_EQ(Tree(At("out2")), std::vector<std::string>{});
}

TEST(AuthFileIOChild, ExitCodesSignalsAndMergedOutput)
{
    struct Case {
        const char* name;
        const char* script;
        // For a child ended by a signal this is the bare signal number, 15 for SIGTERM, and not
        // the shell's 128 + 15.
        int exitCode;
        std::string output;
    };
    // 1 << 20 is 1048576, the count given to head. That is more than a Linux pipe holds by
    // default, so the call must read while the child is still writing or both would wait forever.
    const std::string mebibyte(1 << 20, '\0');
    for (const Case& c :
         {Case{"exit 2", "echo out; echo err >&2; echo more; exit 2", 2, "out\nerr\nmore\n"},
          Case{"SIGTERM", "echo before; kill -TERM $$; echo after", 15, "before\n"},
          Case{"standard error only", "echo only >&2", 0, "only\n"},
          Case{"1 MiB", "head -c 1048576 /dev/zero", 0, mebibyte}}) {
        SCOPED_TRACE(c.name);
        // Old content must be replaced, not added to.
        std::string output = "stale";
        EXPECT_EQ(Auth_FileIO::RunChildProcess("/bin/sh", {"-c", c.script}, output), c.exitCode);
        EXPECT_EQ(output.size(), c.output.size());
        // EXPECT_TRUE keeps a mismatch from printing a mebibyte of zeros; the size check above
        // gives the useful number.
        EXPECT_TRUE(output == c.output);
    }
    std::string output;
    // A bare name is not looked up in PATH. A program that cannot be started throws instead of
    // giving an exit code.
    EXPECT_THROW(Auth_FileIO::RunChildProcess("sh", {"-c", "exit 0"}, output), std::system_error);
    EXPECT_THROW(Auth_FileIO::RunChildProcess("/no/such/program", {}, output), std::system_error);
}

// Children started at once on several threads each see only their own
// output and end: no child holds another's pipe open.
TEST(AuthFileIOChild, ConcurrentChildrenKeepTheirOwnOutput)
{
    std::vector<std::thread> threads;
    // Sized before any thread starts and never resized, so the references stay valid and each
    // thread writes only its own element.
    std::vector<std::string> outputs(6);
    std::vector<int> codes(6, -1);
    for (size_t i = 0; i < outputs.size(); ++i)
        threads.emplace_back([i, &outputs, &codes] {
            // The sleep makes the children's lifetimes overlap.
            codes[i] = Auth_FileIO::RunChildProcess(
                "/bin/sh", {"-c", "sleep 0.2; echo child " + std::to_string(i)}, outputs[i]);
        });
    for (std::thread& t : threads)
        t.join();
    for (size_t i = 0; i < outputs.size(); ++i) {
        EXPECT_EQ(codes[i], 0);
        EXPECT_EQ(outputs[i], "child " + std::to_string(i) + "\n");
    }
}

TEST(AuthFileIOChild, IgnoredSigchldWarnsAtEveryCallTheExpectedLineComesOnce)
{
    zovtest::LogCapture log(eZovLog_Severity_Info);
    std::string output;
    EXPECT_EQ(Auth_FileIO::RunChildProcess("/bin/sh", {"-c", "exit 0"}, output), 0);
    const int expected = log.Count("RunChildProcess - SIGCHLD disposition");
    // The line may have come in an earlier test of the same process, before this capture began, so
    // 0 is as good as 1. What matters is that the second call adds none.
    EXPECT_LE(expected, 1);
    EXPECT_EQ(Auth_FileIO::RunChildProcess("/bin/sh", {"-c", "exit 0"}, output), 0);
    EXPECT_EQ(log.Count("RunChildProcess - SIGCHLD disposition"), expected);
    EXPECT_EQ(log.Count("unexpected SIGCHLD disposition"), 0);

    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    // The disposition belongs to the whole process, so the old one is kept and put back below for
    // the tests that follow.
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old), 0);
    for (int call = 1; call <= 2; ++call) {
        try {
            // An ignored SIGCHLD reaps the child itself: the wait may fail.
            static_cast<void>(Auth_FileIO::RunChildProcess("/bin/sh", {"-c", "exit 0"}, output));
        } catch (const std::system_error&) {
        }
        // The log is not cleared between the calls, so the count must reach at least 1 and then 2.
        // The warning is due even when the call throws.
        EXPECT_GE(log.Count("RunChildProcess - unexpected SIGCHLD disposition"), call);
    }
    EXPECT_EQ(log.SeverityOf("RunChildProcess - unexpected SIGCHLD disposition"),
              eZovLog_Severity_Warn);
    ASSERT_EQ(::sigaction(SIGCHLD, &old, nullptr), 0);
    EXPECT_EQ(log.Count("RunChildProcess - SIGCHLD disposition"), expected);
}
