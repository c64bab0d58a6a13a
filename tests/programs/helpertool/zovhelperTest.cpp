/*
 * Runs the file operations of zovhelper.h on real files in a temporary folder and checks both the
 * returned number and what is then on disk. Success is 0; a failure is -1 or a positive errno
 * value, depending on the operation and the cause, so the tests pin down the exact number nearly
 * everywhere. One fixture supplies path and inspection helpers, and a second builds on it with a
 * tree whose links lead outside, to show that recursion stays within the tree. Copy progress is
 * captured through a callback and compared call by call.
 */
#include "zovhelper.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture object for each test, so mDir is not shared between tests and
// names such as "src" or "f" can be reused freely.
class ZovHelperOps : public ::testing::Test {
protected:
    // Returns a new string, so P(x).c_str() is valid only until the end of the full expression. A
    // test that stores pointers in an array has to keep the strings in variables first, as the
    // batch test does.
    std::string P(const std::string& rel) const { return (mDir.Path() / rel).string(); }

    // Makes missing parent folders and replaces existing content. The stream is a temporary,
    // closed at the end of the statement, so the text is in the file before the operation under
    // test runs.
    void Write(const std::string& rel, const std::string& text) const
    {
        fs::create_directories(fs::path(P(rel)).parent_path());
        std::ofstream(P(rel), std::ios::binary) << text;
    }
    // A missing file reads as an empty string, so a comparison with non-empty text also proves
    // that the file exists.
    std::string Read(const std::string& rel) const
    {
        std::ifstream in(P(rel), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Uses lstat, so a link is examined itself and not its target. The mask 07777 keeps the
    // setuid, setgid and sticky bits, so a match with 0755 also proves that these are off.
    mode_t Mode(const std::string& rel) const
    {
        struct stat st {};
        EXPECT_EQ(lstat(P(rel).c_str(), &st), 0) << rel;
        return st.st_mode & 07777;
    }
    // On failure the expectation is recorded and a zeroed structure comes back; the test goes on.
    struct stat Stat(const std::string& rel) const
    {
        struct stat st {};
        EXPECT_EQ(lstat(P(rel).c_str(), &st), 0) << rel;
        return st;
    }

    zovtest::TempDir mDir;
};

// Records every progress call.
struct Recorder {
    // Percentage first, query flag second, in order of arrival: a question is (-1, 1), a progress
    // report (percent, 0).
    std::vector<std::pair<float, int>> calls;
    // Static, so that it can be passed as a plain function pointer; the recorder travels in ctx.
    // Returning 0 lets the copy go on, while a non-zero answer to a question stops it.
    static int Fn(void* ctx, float percent, int query)
    {
        static_cast<Recorder*>(ctx)->calls.emplace_back(percent, query);
        return 0;
    }
};

TEST_F(ZovHelperOps, RecursiveChmodWidensFolders)
{
    Write("t/a.txt", "a");
    Write("t/sub/b.txt", "b");
    chmod(P("t/a.txt").c_str(), 0644);
    // A chmod call updates the change time even when the mode stays the same, so an unchanged
    // st_ctim shows that no such call was made on this file.
    const auto before = Stat("t/a.txt");
    ASSERT_EQ(zovhelper_chmod(P("t").c_str(), 0644, true), 0);
    EXPECT_EQ(Mode("t/a.txt"), 0644u);
    EXPECT_EQ(Mode("t/sub/b.txt"), 0644u);
    // Folders do not get the plain 0644: without execute bits nobody but root could enter them.
    EXPECT_EQ(Mode("t/sub"), 0775u);
    EXPECT_EQ(Mode("t"), 0775u);
    // A file that already had the mode is left alone.
    EXPECT_EQ(Stat("t/a.txt").st_ctim.tv_nsec, before.st_ctim.tv_nsec);

    // Without recursion the mode is applied to a folder literally, execute bits or not.
    ASSERT_EQ(zovhelper_chmod(P("t").c_str(), 0644, false), 0);
    EXPECT_EQ(Mode("t"), 0644u);
}

TEST_F(ZovHelperOps, ChmodNeverGrantsSpecialBits)
{
    Write("f", "x");
    // 04755 loses its setuid bit and arrives as 0755.
    ASSERT_EQ(zovhelper_chmod(P("f").c_str(), 04755, false), 0);
    EXPECT_EQ(Mode("f"), 0755u);
    // Sets setuid and setgid beforehand, so the next call has to clear bits that are present and
    // not merely avoid adding them.
    chmod(P("f").c_str(), 06755);
    ASSERT_EQ(zovhelper_chmod(P("f").c_str(), 07755, false), 0);
    EXPECT_EQ(Mode("f"), 0755u);
    fs::create_directory(P("d"));
    // 03777 is setgid and sticky on top of 0777; a folder in recursive mode must lose both as
    // well.
    ASSERT_EQ(zovhelper_chmod(P("d").c_str(), 03777, true), 0);
    EXPECT_EQ(Mode("d"), 0777u);
}

TEST_F(ZovHelperOps, ChmodOfALinkDoesNotReachItsTarget)
{
    Write("outside", "x");
    chmod(P("outside").c_str(), 0600);
    fs::create_symlink(P("outside"), P("link"));
    // 0640 differs from the target's 0600, so a call that followed the link would show in the next
    // check.
    EXPECT_EQ(zovhelper_chmod(P("link").c_str(), 0640, false), -1);
    EXPECT_EQ(Mode("outside"), 0600u);
}

// A tree with a link that leads out of it, to a folder and to a file.
class ZovHelperTraps : public ZovHelperOps {
protected:
    // "outside" lies beside "tree", with narrow modes that the tests never ask for, so a change
    // made through a link is visible. One link sits at the top of the tree and one a level down,
    // which covers both the first folder and the recursion.
    void SetUp() override
    {
        Write("outside/secret", "keep");
        chmod(P("outside/secret").c_str(), 0600);
        chmod(P("outside").c_str(), 0700);
        Write("tree/file", "data");
        fs::create_directories(P("tree/sub"));
        fs::create_directory_symlink(P("outside"), P("tree/sub/dirlink"));
        fs::create_symlink(P("outside/secret"), P("tree/filelink"));
    }
    void ExpectOutsideUntouched()
    {
        EXPECT_EQ(Read("outside/secret"), "keep");
        EXPECT_EQ(Mode("outside/secret"), 0600u);
        EXPECT_EQ(Mode("outside"), 0700u);
        EXPECT_EQ(Stat("outside/secret").st_uid, 0u);
        EXPECT_EQ(Stat("outside").st_uid, 0u);
    }
};

TEST_F(ZovHelperTraps, ChmodStaysInsideTheTree)
{
    // Links met during recursion are passed over and the call still succeeds, whereas a link named
    // directly gives -1.
    ASSERT_EQ(zovhelper_chmod(P("tree").c_str(), 0644, true), 0);
    EXPECT_EQ(Mode("tree/file"), 0644u);
    ExpectOutsideUntouched();
}

TEST_F(ZovHelperTraps, ChownStaysInsideTheTree)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "changing owners needs root";
    }
    ASSERT_EQ(zovhelper_chown(P("tree").c_str(), 4321, 4321, true), 0);
    EXPECT_EQ(Stat("tree/file").st_uid, 4321u);
    EXPECT_EQ(Stat("tree").st_uid, 4321u);
    // The links themselves may change owner; what they point to may not.
    ExpectOutsideUntouched();
}

TEST_F(ZovHelperTraps, TouchStaysInsideTheTree)
{
    // SetUp wrote the file a moment ago, so a wrongful touch could fall in the same second; hence
    // the nanoseconds are compared too.
    const auto before = Stat("outside/secret");
    ASSERT_EQ(zovhelper_touch(P("tree").c_str(), true), 0);
    const auto after = Stat("outside/secret");
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(ZovHelperTraps, RemoveTakesTheLinksNotTheirTargets)
{
    ASSERT_EQ(zovhelper_remove(P("tree").c_str(), true), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(P("tree"))));
    ExpectOutsideUntouched();
}

TEST_F(ZovHelperTraps, ATrailingSlashDoesNotLeadThroughALink)
{
    // With a slash at the end, the system's path lookup resolves a link to the folder behind it,
    // even for calls that otherwise do not follow links.
    const std::string link = P("tree/sub/dirlink") + "/";
    EXPECT_EQ(zovhelper_chmod(link.c_str(), 0640, true), -1);
    EXPECT_EQ(zovhelper_touch(link.c_str(), true), 0); // the link's own times
    // The source holds "dirlink" itself, so a copy led through the link would leave an entry of
    // that name in "outside".
    EXPECT_NE(zovhelper_copy(P("tree/sub").c_str(), link.c_str(), nullptr, nullptr, true), 0);
    EXPECT_FALSE(fs::exists(P("outside/dirlink")));
    // Removing it takes the link only.
    EXPECT_EQ(zovhelper_remove(link.c_str(), true), 0);
    EXPECT_FALSE(fs::is_symlink(P("tree/sub/dirlink")));
    ExpectOutsideUntouched();
}

TEST_F(ZovHelperTraps, RecursiveCopyRefusesLinks)
{
    EXPECT_EQ(zovhelper_copy(P("tree").c_str(), P("copy").c_str(), nullptr, nullptr, true), -1);
    // fs::exists follows links, so this catches a link recreated in the copy as well as a folder
    // copied through it.
    EXPECT_FALSE(fs::exists(P("copy/sub/dirlink/secret")));
    EXPECT_FALSE(fs::exists(P("copy/filelink")));
}

TEST_F(ZovHelperTraps, CopyReplacesAPlantedLinkInsteadOfWritingThroughIt)
{
    // Opening "dest" for writing in the ordinary way would follow this link and overwrite the
    // secret.
    fs::create_symlink(P("outside/secret"), P("dest"));
    ASSERT_EQ(zovhelper_copy(P("tree/file").c_str(), P("dest").c_str(), nullptr, nullptr, false),
              0);
    EXPECT_FALSE(fs::is_symlink(P("dest")));
    EXPECT_EQ(Read("dest"), "data");
    ExpectOutsideUntouched();
}

TEST_F(ZovHelperOps, CopyOfTenThousandBytesReportsEachChunk)
{
    Write("src", std::string(10000, 'x'));
    Recorder r;
    ASSERT_EQ(zovhelper_copy(P("src").c_str(), P("dst").c_str(), Recorder::Fn, &r, false), 0);
    // Steps of 4096 bytes out of 10000: 4096 is 40.96 %, 8192 is 81.92 %, and the last 1808 bytes
    // complete 100 %.
    const std::vector<std::pair<float, int>> expected = {{-1.0f, 1},  {40.96f, 0}, {-1.0f, 1},
                                                         {81.92f, 0}, {-1.0f, 1},  {100.0f, 0}};
    EXPECT_EQ(r.calls, expected);
    EXPECT_EQ(Read("dst"), std::string(10000, 'x'));
}

// The data moves in large chunks, yet the progress is that of 4096-byte
// steps: one question and one percentage per step, the last step short.
TEST_F(ZovHelperOps, CopyReportsFourKilobyteStepsWhateverTheChunks)
{
    const std::size_t big = (std::size_t{8} << 20) + 4096 * 3 + 5; // beyond one chunk
    // The sizes lie around the step boundary: 4095 and 4096 bytes take one step, 4097 takes two.
    // The big one, 8400901 bytes, takes 2052 steps, the last of only 5 bytes.
    for (std::size_t size : {std::size_t{1}, std::size_t{4095}, std::size_t{4096},
                             std::size_t{4097}, std::size_t{3 * 4096}, big}) {
        SCOPED_TRACE(size);
        std::string data(size, '\0');
        // Neighbouring bytes differ, so data shifted by one place would not compare equal.
        for (std::size_t i = 0; i < size; ++i)
            data[i] = static_cast<char>(i * 131 + 7);
        Write("src", data);
        Recorder r;
        ASSERT_EQ(zovhelper_copy(P("src").c_str(), P("dst").c_str(), Recorder::Fn, &r, false), 0);
        EXPECT_TRUE(Read("dst") == data);
        std::vector<std::pair<float, int>> expected;
        // For 4097 bytes this expects about 99.98 after the first step and exactly 100 after the
        // second. The floats are compared for equality, so the division is done in double and
        // narrowed only at the end.
        for (std::size_t done = 0; done < size;) {
            done = std::min(done + 4096, size);
            expected.emplace_back(-1.0f, 1);
            expected.emplace_back(
                done < size ? static_cast<float>(static_cast<double>(done) / size * 100.0) : 100.0f,
                0);
        }
        EXPECT_EQ(r.calls, expected);
    }
}

// A stop on the third question ends the copy there: three questions, two
// percentages, and no file at the destination.
TEST_F(ZovHelperOps, CopyStoppedMidwayStopsAtThatStep)
{
    Write("src", std::string(5 * 4096, 's'));
    struct Stopper {
        std::vector<std::pair<float, int>> calls;
        static int Fn(void* ctx, float percent, int query)
        {
            auto& s = *static_cast<Stopper*>(ctx);
            s.calls.emplace_back(percent, query);
            // The current call is already in the list, so size 5 means this one is the fifth:
            // question, 20 %, question, 40 %, question.
            return query == 1 && s.calls.size() == 5 ? 1 : 0;
        }
    } s;
    EXPECT_EQ(zovhelper_copy(P("src").c_str(), P("dst").c_str(), Stopper::Fn, &s, false), -1);
    const std::vector<std::pair<float, int>> expected = {
        {-1.0f, 1}, {20.0f, 0}, {-1.0f, 1}, {40.0f, 0}, {-1.0f, 1}};
    EXPECT_EQ(s.calls, expected);
    EXPECT_FALSE(fs::exists(P("dst")));
}

TEST_F(ZovHelperOps, CopyKeepsTheModeOfAFileItReplaces)
{
    Write("src", "new");
    Write("dst", "old");
    // Setuid is set on purpose: the permission bits 0751 must survive the replacement, the special
    // bit must not.
    chmod(P("dst").c_str(), 04751);
    ASSERT_EQ(zovhelper_copy(P("src").c_str(), P("dst").c_str(), nullptr, nullptr, false), 0);
    EXPECT_EQ(Read("dst"), "new");
    EXPECT_EQ(Mode("dst"), 0751u);
}

TEST_F(ZovHelperOps, CopyErrors)
{
    fs::create_directory(P("folder"));
    Write("src", "x");
    // A folder copied as a file is an error, not an empty file.
    EXPECT_EQ(zovhelper_copy(P("folder").c_str(), P("dst").c_str(), nullptr, nullptr, false),
              EISDIR);
    EXPECT_FALSE(fs::exists(P("dst")));
    EXPECT_EQ(zovhelper_copy(P("missing").c_str(), P("dst").c_str(), nullptr, nullptr, false),
              ENOENT);
    EXPECT_EQ(zovhelper_copy(P("src").c_str(), P("nofolder/dst").c_str(), nullptr, nullptr, false),
              ENOENT);
    // Stopping on the question gives -1 and leaves no file behind.
    auto stop = [](void*, float, int query) { return query == 1 ? 1 : 0; };
    EXPECT_EQ(zovhelper_copy(P("src").c_str(), P("dst").c_str(), stop, nullptr, false), -1);
    EXPECT_TRUE(fs::is_empty(P("folder")));
    EXPECT_FALSE(fs::exists(P("dst")));
    // Looks for a partly written file left under a temporary name beside the destination.
    for (const auto& e : fs::directory_iterator(mDir.Path())) {
        EXPECT_EQ(e.path().filename().string().find(".zovhelper-"), std::string::npos);
    }
}

TEST_F(ZovHelperOps, RecursiveCopyCountsFileBytesAndReaches100)
{
    Write("src/a", std::string(5000, 'a'));
    Write("src/sub/b", std::string(3000, 'b'));
    fs::create_directories(P("src/empty"));
    // An unusual folder mode, so that the check on "dst/sub" proves it was copied and not a
    // default.
    chmod(P("src/sub").c_str(), 0750);
    Recorder r;
    ASSERT_EQ(zovhelper_copy(P("src").c_str(), P("dst").c_str(), Recorder::Fn, &r, true), 0);
    EXPECT_EQ(Read("dst/a"), std::string(5000, 'a'));
    EXPECT_EQ(Read("dst/sub/b"), std::string(3000, 'b'));
    EXPECT_TRUE(fs::is_directory(P("dst/empty")));
    EXPECT_EQ(Mode("dst/sub"), 0750u);
    // Must be an ASSERT: back() on an empty vector is undefined.
    ASSERT_FALSE(r.calls.empty());
    EXPECT_EQ(r.calls.back(), std::make_pair(100.0f, 0));

    std::uint64_t total = 0;
    // The call takes a writable buffer together with the length of the path in it, so the buffer
    // has the full size and not just that of the path.
    char buf[kZovHelperPathMax];
    std::strcpy(buf, P("src").c_str());
    ASSERT_EQ(zovhelper_tree_size(buf, std::strlen(buf), &total), 0);
    // 5000 + 3000: folders, the empty one included, add nothing.
    EXPECT_EQ(total, 8000u);
}

TEST_F(ZovHelperOps, WalkRefusesPathsBeyondTheBuffer)
{
    fs::create_directories(P("w"));
    Write("w/" + std::string(200, 'n'), "x");
    char buf[kZovHelperPathMax];
    const std::string base = P("w");
    std::strcpy(buf, base.c_str());
    // Pretend the path is long already: the entry would not fit.
    std::string padded = base + std::string(kZovHelperPathMax - base.size() - 100, '/');
    // Repeated slashes count as one, so the path still names "w", but only 100 bytes of the buffer
    // are left for a 200-character name.
    std::strcpy(buf, padded.c_str());
    // Returns 0 throughout, so the -1 expected below cannot come from the callback.
    auto none = [](void*, int, const char*, const char*, zovhelper_entry_kind) { return 0; };
    EXPECT_EQ(zovhelper_walk(buf, padded.size(), -1, eZovHelperChildrenFirst, none, nullptr), -1);
    // A failed walk must hand the path buffer back unchanged.
    EXPECT_EQ(std::string(buf), padded);
    // A path of exactly kZovHelperPathMax characters leaves no room for the terminating null.
    EXPECT_EQ(zovhelper_chmod(std::string(kZovHelperPathMax, 'a').c_str(), 0644, false), -1);
}

TEST_F(ZovHelperOps, MkdirMakesMissingParents)
{
    fs::create_directory(P("a"));
    ASSERT_EQ(zovhelper_mkdir(P("a/b/c/").c_str(), 0755, true), 0);
    EXPECT_TRUE(fs::is_directory(P("a/b/c")));
    // An existing folder counts as success, even without the parents flag, and keeps its 0755; the
    // 0700 asked for is not applied.
    EXPECT_EQ(zovhelper_mkdir(P("a/b").c_str(), 0700, false), 0);
    EXPECT_EQ(Mode("a/b"), 0755u);
    EXPECT_EQ(zovhelper_mkdir(P("x/y").c_str(), 0755, false), ENOENT);
}

TEST_F(ZovHelperOps, RemoveVariants)
{
    Write("f", "x");
    fs::create_directories(P("d/e"));
    EXPECT_EQ(zovhelper_remove(P("f").c_str(), false), 0);
    EXPECT_EQ(zovhelper_remove(P("f").c_str(), false), ENOENT);
    // "d" still holds "e", so removal without recursion must fail and leave both for the next
    // call.
    EXPECT_EQ(zovhelper_remove(P("d").c_str(), false), ENOTEMPTY);
    EXPECT_EQ(zovhelper_remove(P("d").c_str(), true), 0);
    EXPECT_FALSE(fs::exists(P("d")));
}

TEST_F(ZovHelperOps, TouchDoesNotCreate)
{
    EXPECT_EQ(zovhelper_touch(P("missing").c_str(), false), -1);
    EXPECT_FALSE(fs::exists(P("missing")));
}

TEST_F(ZovHelperOps, ExtendedAttributes)
{
    Write("f", "x");
    const char value[] = "hello";
    ASSERT_EQ(zovhelper_setxattr(P("f").c_str(), "user.zov", value, 5, 0, 0), 0);
    char buf[16] = {};
    // The five bytes are stored without a terminating null; the zeroed buffer supplies it for the
    // string comparison.
    EXPECT_EQ(getxattr(P("f").c_str(), "user.zov", buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "hello");
    // The attribute exists by now, and XATTR_CREATE permits only a new one.
    EXPECT_EQ(zovhelper_setxattr(P("f").c_str(), "user.zov", value, 5, 0, XATTR_CREATE), EEXIST);
    EXPECT_EQ(zovhelper_setxattr(P("f").c_str(), "user.zov", value, 5, 7, 0), EINVAL);
    EXPECT_EQ(zovhelper_removexattr(P("f").c_str(), "user.zov", 0), 0);
    EXPECT_EQ(zovhelper_removexattr(P("f").c_str(), "user.zov", 0), 0); // missing: fine
    EXPECT_EQ(zovhelper_removexattr(P("missing").c_str(), "user.zov", 0), ENOENT);
}

TEST_F(ZovHelperOps, SwapPicksAFreeTemporaryBesideTheDestination)
{
    Write("x/Foo.app/bin", "foo");
    Write("y/New.app/bin", "new");
    // Occupies a temporary name the swap might choose; the folder must be neither used nor
    // removed.
    fs::create_directories(P("y/New.1.app"));
    ASSERT_EQ(zovhelper_swap(P("x/Foo.app").c_str(), P("y/New.app").c_str()), 0);
    EXPECT_EQ(Read("y/New.app/bin"), "foo");
    EXPECT_EQ(Read("x/Foo.app/bin"), "new");
    EXPECT_TRUE(fs::is_directory(P("y/New.1.app")));
    // No temporary may remain once the swap is done.
    EXPECT_FALSE(fs::exists(P("y/New.2.app")));

    // A '.' in a folder above the destination does not move the temporary.
    Write("v1.0/App", "old");
    // Putting ".1" before the last dot of the whole path would turn "v1.0/App" into "v1.1.0/App",
    // in a folder that does not exist. Only the last path component may be searched for a dot.
    Write("src/App", "fresh");
    ASSERT_EQ(zovhelper_swap(P("src/App").c_str(), P("v1.0/App").c_str()), 0);
    EXPECT_EQ(Read("v1.0/App"), "fresh");
    EXPECT_EQ(Read("src/App"), "old");

    // A missing source: the destination is put back.
    EXPECT_EQ(zovhelper_swap(P("nothing").c_str(), P("v1.0/App").c_str()), ENOENT);
    EXPECT_EQ(Read("v1.0/App"), "fresh");
}

TEST_F(ZovHelperOps, BatchesStopAtTheFirstFailure)
{
    Write("s1", "one");
    Write("s3", "three");
    const std::string d1 = P("out/deep/d1"), d2 = P("out/d2"), d3 = P("out/d3");
    const std::string s1 = P("s1"), s2 = P("s2"), s3 = P("s3");
    // "s2" was never written, so the second of three copies fails while the third has a valid
    // source.
    const char* sources[] = {s1.c_str(), s2.c_str(), s3.c_str()};
    const char* dests[] = {d1.c_str(), d2.c_str(), d3.c_str()};
    // 7 is neither an index in this batch nor the -1 for no failure, so the check below proves
    // that the call stored a value.
    long failed = 7;
    EXPECT_EQ(zovhelper_copy_batch(0640, false, 3, sources, dests, &failed, nullptr, nullptr),
              ENOENT);
    // The index counts from zero: 1 is the second item.
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(Read("out/deep/d1"), "one");
    EXPECT_EQ(Mode("out/deep/d1"), 0640u);
    // Parents made on the way get 0755; the 0640 passed in is for the files only.
    EXPECT_EQ(Mode("out/deep"), 0755u);
    EXPECT_FALSE(fs::exists(P("out/d3")));

    // With a count of 0 the null arrays are accepted, and the 1 left by the previous call is
    // replaced by -1.
    EXPECT_EQ(zovhelper_copy_batch(-1, false, 0, nullptr, nullptr, &failed, nullptr, nullptr), 0);
    EXPECT_EQ(failed, -1);
    EXPECT_EQ(zovhelper_copy_batch(-1, false, 1, nullptr, dests, &failed, nullptr, nullptr),
              EINVAL);
    const std::string longDest = "/" + std::string(kZovHelperPathMax + 10, 'a') + "/f";
    const char* longDests[] = {longDest.c_str()};
    EXPECT_EQ(zovhelper_copy_batch(-1, false, 1, sources, longDests, &failed, nullptr, nullptr),
              ENAMETOOLONG);

    // The stopped batch never reached "s3", and a copy would have left the source in place anyway,
    // so it can be moved now.
    const char* moveSources[] = {s3.c_str()};
    const std::string moved = P("moved/s3");
    const char* moveDests[] = {moved.c_str()};
    EXPECT_EQ(zovhelper_move_batch(0600, 1, moveSources, moveDests, &failed), 0);
    EXPECT_EQ(failed, -1);
    EXPECT_EQ(Read("moved/s3"), "three");
    EXPECT_EQ(Mode("moved/s3"), 0600u);
}

} // namespace
