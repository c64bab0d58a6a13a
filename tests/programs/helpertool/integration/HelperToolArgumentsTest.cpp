// The helper tool refuses what would let a request act elsewhere than it
// says: members of the wrong kind, and paths through a link that someone
// other than root could have planted.

#include "HelperToolHarness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;
using namespace helpertest;

namespace {

// Owner for the folder that plays another user's; what matters to the test is that it is not 0.
constexpr uid_t kNobody = 65534;

// One tool process serves the whole suite, while each test has its own connection and its own
// temporary folder. The allow line names the running test executable, since that is the program
// that connects.
class HelperToolArguments : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sTool = std::make_unique<HelperToolProcess>("allow = " + SelfExecutable() + "\n");
    }
    // Destroying the process object sends SIGTERM and waits for the tool to end, so it is not left
    // running after the suite.
    static void TearDownTestSuite() { sTool.reset(); }
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no request is sent over a
        // connection that was never made. The tool's log is printed as the explanation.
        ASSERT_TRUE(sTool->Started()) << sTool->Log();
        ASSERT_TRUE(mClient.Connect(sTool->SocketPath()));
    }
    std::string P(const std::string& rel) const { return (mDir.Path() / rel).string(); }
    // Uses lstat, so a link reports its own mode and not its target's. The file type bits are
    // masked off, and 0 also stands for a path that cannot be read.
    static unsigned Mode(const std::string& path)
    {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    static inline std::unique_ptr<HelperToolProcess> sTool;
    HelperClient mClient;
    zovtest::TempDir mDir;
};

// Each request goes wrong in the kind of a member. The first two carry a sensible mode, since 0644
// octal is 420 decimal, so the number itself gives no reason to refuse them.
TEST_F(HelperToolArguments, AMemberOfTheWrongKindIsRefusedAndNothingChanges)
{
    const std::string f = P("f");
    std::ofstream(f) << "x";
    // 0640 differs from every mode requested below, so a chmod that went through in spite of the
    // error reply would show in the comparison.
    ASSERT_EQ(chmod(f.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(stat(f.c_str(), &before), 0);
    const Value requests[] = {
        Dict({{"command", Str("chmod")}, {"file", Str(f)}, {"mode", Value::Int64(0644)}}),
        Dict({{"command", Str("chmod")}, {"file", Str(f)}, {"mode", Value::Double(420)}}),
        Dict({{"command", Str("chown")},
              {"file", Str(f)},
              {"uid", Value::Int64(1234)},
              {"gid", Value::UInt64(1234)}}),
        Dict({{"command", Str("chown")},
              {"file", Str(f)},
              {"uid", Value::UInt64(1234)},
              {"gid", Value::Bool(true)}}),
        Dict({{"command", Str("chmod")},
              {"file", Str(f)},
              {"mode", Value::UInt64(0600)},
              {"recursive", Value::UInt64(1)}}),
        Dict({{"command", Str("mkdir")}, {"file", Str(P("d"))}, {"mode", Value::Int64(0755)}}),
        Dict({{"command", Str("remove")}, {"file", Value::Int64(1)}}),
        Dict({{"command", Str("copy")},
              {"refnum", Str("1")},
              {"source", Str(f)},
              {"dest", Str(P("copied"))}}),
        Dict({{"command", Str("copy_batch")},
              {"mode", Value::UInt64(0600)},
              {"entries", Value::MakeArray({Dict({{"source", Str(f)}, {"dest", Str(P("b"))}})})}}),
        Dict({{"command", Str("setxattr")},
              {"path", Str(f)},
              {"name", Str("user.zov")},
              {"value", Str("abc")},
              {"size", Value::Int64(3)}}),
        Dict({{"command", Str("symlink")}, {"target", Value::UInt64(1)}, {"file", Str(P("l"))}}),
    };
    for (const Value& r : requests) {
        const Value reply = mClient.Call(r);
        EXPECT_EQ(reply.GetInt64("code"), -1) << ZovHelper::EncodeValue(r);
        ASSERT_NE(reply.GetString("message"), nullptr);
        EXPECT_STREQ(reply.GetString("message"), "Invalid argument");
    }
    struct stat after {};
    ASSERT_EQ(stat(f.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    char value[8];
    EXPECT_LT(getxattr(f.c_str(), "user.zov", value, sizeof value), 0);
    // symlink_status does not follow links, so a link named "l" would be found even if its target
    // did not exist.
    for (const char* made : {"d", "copied", "b", "l"}) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(P(made)))) << made;
    }
}

TEST_F(HelperToolArguments, APathThroughALinkOthersCouldPlantIsRefused)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "folders of another user need root to make; this test runs as uid "
                     << geteuid();
    }
    // What the links point at: a folder only root may change.
    zovtest::TempDir victimDir;
    const std::string victim = victimDir.Path().string();
    std::ofstream(victim + "/file") << "kept";
    // The mode is narrow so that the chmod to 0666 asked for below would be visible if it reached
    // this file.
    ASSERT_EQ(chmod((victim + "/file").c_str(), 0600), 0);
    const std::string source = P("source");
    std::ofstream(source) << "planted";
    // A folder a user owns, one everyone may write (sticky, as /tmp), and
    // one only root may change, each holding a link to the victim.
    fs::create_directory(P("user"));
    ASSERT_EQ(chown(P("user").c_str(), kNobody, kNobody), 0);
    fs::create_directory(P("shared"));
    // Set with chmod because the mode a new folder gets is cut by the umask; the leading 1 is the
    // sticky bit.
    ASSERT_EQ(chmod(P("shared").c_str(), 01777), 0);
    fs::create_directory(P("root"));
    ASSERT_EQ(chmod(P("root").c_str(), 0755), 0);
    // All three links are made by this process, which runs as root here, and lead to the same
    // place. They differ only in the folder that holds them, so the outcome depends on who may
    // change that folder and not on who owns the link.
    for (const char* folder : {"user", "shared", "root"}) {
        fs::create_directory_symlink(victim, P(std::string(folder) + "/lnk"));
    }
    // Builds the same six requests for a given path through a link. The batch names a folder "sub"
    // that does not exist, so creating missing parents beyond the link is covered as well; move
    // uses the link on both sides.
    const auto requests = [&](const std::string& through) {
        return std::vector<Value>{
            Dict({{"command", Str("copy")},
                  {"source", Str(source)},
                  {"dest", Str(through + "/copied")}}),
            Dict(
                {{"command", Str("copy_batch")},
                 {"mode", Value::Int64(-1)},
                 {"entries", Value::MakeArray({Dict({{"source", Str(source)},
                                                     {"dest", Str(through + "/sub/batched")}})})}}),
            Dict({{"command", Str("mkdir")},
                  {"file", Str(through + "/made")},
                  {"mode", Value::UInt64(0755)}}),
            Dict({{"command", Str("chmod")},
                  {"file", Str(through + "/file")},
                  {"mode", Value::UInt64(0666)}}),
            Dict({{"command", Str("symlink")},
                  {"target", Str("/etc/passwd")},
                  {"file", Str(through + "/linked")}}),
            Dict({{"command", Str("move")},
                  {"source", Str(through + "/file")},
                  {"dest", Str(through + "/moved")}}),
        };
    };
    for (const char* folder : {"user", "shared"}) {
        SCOPED_TRACE(folder);
        for (const Value& r : requests(P(std::string(folder) + "/lnk"))) {
            const Value reply = mClient.Call(r);
            EXPECT_EQ(reply.GetInt64("code"), -1) << ZovHelper::EncodeValue(r);
            ASSERT_NE(reply.GetString("message"), nullptr) << ZovHelper::EncodeValue(r);
            EXPECT_STREQ(reply.GetString("message"),
                         "Path follows a link in a folder others can write");
        }
        // The victim is as it was.
        std::vector<std::string> names;
        // A file copied, made or linked through the link would add a name here, and a move would
        // replace "file" with "moved", so comparing the whole listing catches each of them.
        for (const auto& entry : fs::directory_iterator(victim)) {
            names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{"file"});
        EXPECT_EQ(Mode(victim + "/file"), 0600u);
    }
    // A link only root could have made is followed.
    const Value reply = mClient.Call(Dict({{"command", Str("copy")},
                                           {"source", Str(source)},
                                           {"dest", Str(P("root/lnk") + "/copied")}}));
    // This copy has to come after the listing checks above, because it leaves "copied" in the
    // victim folder.
    EXPECT_EQ(reply.GetInt64("code"), 0);
    EXPECT_TRUE(fs::exists(victim + "/copied"));
    // A folder that does not exist yet below a user's folder is still made.
    ASSERT_EQ(
        mClient
            .Call(Dict({{"command", Str("copy_batch")},
                        {"mode", Value::Int64(-1)},
                        {"entries",
                         Value::MakeArray({Dict({{"source", Str(source)},
                                                 {"dest", Str(P("user/new/deeper/file"))}})})}}))
            .GetInt64("code"),
        0);
    // The reply alone is not enough: the file must really be there, with both missing folders
    // created on the way.
    EXPECT_TRUE(fs::exists(P("user/new/deeper/file")));
}

} // namespace
