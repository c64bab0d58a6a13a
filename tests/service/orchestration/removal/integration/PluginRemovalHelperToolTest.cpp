// Leftovers the user cannot remove, against the real helper tool: the tool
// runs as root on a socket of its own while the test's side acts as the
// unprivileged user "nobody". A path below an install root, reached without
// a planted link, is removed by the tool; any other stays, and its removal
// and the receipt that names it report "auth.file_io_error". Needs root (to
// run the tool and to switch users); skipped otherwise.

#include "HelperToolClientTestSupport.h"
#include "HelperToolHarness.h"

#include "service/core/Auth_FileIO.h"
#include "service/install/Auth_Uninstall.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using installtest::ClientFixture;

void TouchHelperTool(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "left over";
}

// The effective user of the whole process (every thread) for the object's
// lifetime.
class ActAs {
public:
    explicit ActAs(uid_t uid) : mOk(::seteuid(uid) == 0) {}
    ~ActAs()
    {
        if (mOk)
            static_cast<void>(::seteuid(0));
    }
    ActAs(const ActAs&) = delete;
    ActAs& operator=(const ActAs&) = delete;
    bool Ok() const { return mOk; }

private:
    bool mOk;
};

class PluginRemovalHelperToolTest : public ClientFixture {
protected:
    void SetUp() override
    {
        ClientFixture::SetUp();
        if (::getuid() != 0)
            GTEST_SKIP() << "needs root to run the helper tool and act as another user";
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody)
            GTEST_SKIP() << "no user nobody here";
        mNobody = nobody->pw_uid;
        mTool = std::make_unique<helpertest::HelperToolProcess>(
            "allow = " + helpertest::SelfExecutable() + "\n");
        ASSERT_TRUE(mTool->Started()) << mTool->Log();
        // The unprivileged side reaches the socket and the fixture folders.
        for (const fs::path& folder : {mTool->Dir(), mDir.Path()})
            fs::permissions(folder,
                            fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::permissions(mTool->SocketPath(), fs::perms::all);
        UseSocket(mTool->SocketPath());
        mKeys.SetInt("helper_tool_peer_uid", 0);
        mKeys.Set("install_roots", mRoot.string());
        mOptions.mEffectiveUid = mNobody;
        StartClient();
        // The folders the user owns: the receipts and the link it planted.
        fs::create_directories(mRoot);
        fs::create_directories(mElsewhere);
        fs::create_directories(mUsers);
        fs::create_directory_symlink(mElsewhere, mRoot / "planted");
        for (const fs::path& owned : {mUsers, mRoot / "planted"})
            ASSERT_EQ(::lchown(owned.c_str(), mNobody, static_cast<gid_t>(-1)), 0);
    }
    void TearDown() override
    {
        StopClient();
        mTool.reset();
        ClientFixture::TearDown();
    }

    // A root-owned file in a root-owned folder: the user cannot unlink it.
    fs::path RootsLeftover(const fs::path& folder)
    {
        const fs::path file = folder / "Leftover.vst3" / "Contents" / "binary";
        TouchHelperTool(file);
        return file.parent_path().parent_path();
    }
    // A file the user may remove itself.
    fs::path UsersLeftover(const std::string& name)
    {
        const fs::path file = mUsers / name;
        TouchHelperTool(file);
        EXPECT_EQ(::chown(file.c_str(), mNobody, static_cast<gid_t>(-1)), 0);
        return file;
    }
    // Waits in real time for a file-operation completion; "null" for success.
    template <typename Start> std::string AsNobody(Start start)
    {
        std::optional<std::string> key;
        {
            ActAs nobody(mNobody);
            EXPECT_TRUE(nobody.Ok());
            start([&](const char* k) { key = k ? k : "null"; });
            EXPECT_TRUE(RunMainUntil([&] { return key.has_value(); }));
        }
        return key.value_or("none");
    }

    uid_t mNobody = 0;
    std::unique_ptr<helpertest::HelperToolProcess> mTool;
    fs::path mRoot = mDir.Path() / "root";
    fs::path mElsewhere = mDir.Path() / "elsewhere";
    fs::path mUsers = mDir.Path() / "users";
};

TEST_F(PluginRemovalHelperToolTest, OnlyALeftoverInAnInstallRootIsRemovedByTheTool)
{
    struct Case {
        const char* name;
        fs::path path;
        std::string key;
        bool removed;
    } cases[] = {
        {"in_a_root", RootsLeftover(mRoot / "a"), "null", true},
        {"outside_every_root", RootsLeftover(mElsewhere / "b"), "auth.file_io_error", false},
        {"through_a_planted_link", RootsLeftover(mRoot / "planted" / "c"), "auth.file_io_error",
         false},
        {"the_users_own", UsersLeftover("own.txt"), "null", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = AsNobody([&](auto done) {
            Auth_Uninstall::RemoveConfinedIfNeeded(mClient, c.path.string(), done);
        });
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(fs::exists(c.path), !c.removed);
    }
    // The tool was asked once: for the path in the root.
    const std::string log = mTool->Log();
    size_t asked = 0;
    for (size_t at = log.find("Received command 'remove'"); at != std::string::npos;
         at = log.find("Received command 'remove'", at + 1))
        ++asked;
    EXPECT_EQ(asked, 1u) << log;
}

TEST_F(PluginRemovalHelperToolTest, AReceiptKeepsItselfWhileALeftoverStaysAndGoesOnceAllAre)
{
    const fs::path inRoot = RootsLeftover(mRoot / "d");
    const fs::path outside = RootsLeftover(mElsewhere / "e");
    const fs::path own = UsersLeftover("own.bin");
    const fs::path receipt = mUsers / "receipts" / "item" / "receipt.json";
    fs::create_directories(receipt.parent_path());
    auto write = [&](const std::vector<fs::path>& paths) {
        std::string actions;
        for (const fs::path& path : paths)
            actions += std::string(actions.empty() ? "" : ",") + R"({"type": "copy", "path": ")" +
                       path.string() + R"("})";
        std::ofstream(receipt) << R"({"actions": [)" << actions << "]}";
        for (const fs::path& owned :
             {receipt, receipt.parent_path(), receipt.parent_path().parent_path()})
            EXPECT_EQ(::chown(owned.c_str(), mNobody, static_cast<gid_t>(-1)), 0);
    };
    auto uninstall = [&](auto done) {
        Auth_Uninstall::UninstallFromReceipt(mClient, receipt.string(), "item", done, nullptr);
    };

    write({inRoot, outside, own});
    EXPECT_EQ(AsNobody(uninstall), "auth.file_io_error");
    EXPECT_FALSE(fs::exists(inRoot));
    EXPECT_FALSE(fs::exists(own));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(receipt)) << "kept for a later try";

    // The later try, once the stray entry is gone from the receipt.
    write({inRoot});
    EXPECT_EQ(AsNobody(uninstall), "null");
    EXPECT_FALSE(fs::exists(receipt.parent_path()));
}

} // namespace
