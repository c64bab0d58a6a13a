// A bundle the service cannot remove with its own rights (the test's side
// runs as nobody while the uninstall tries) is removed by the real helper
// tool, a child running as root, through the process's helper-tool client.

#include "service/install/integration/HelperToolClientTestSupport.h"

#include "HelperToolHarness.h"
#include "app/AuthApp_AppInstallPeers.h"
#include "service/served/Auth_AppPlacement.h"
#include "service/served/Auth_SrvCloudApp.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using installtest::Outcome;

constexpr uid_t kNobody = 65534;

class AppUninstallHelperToolTest : public installtest::ClientFixture {
protected:
    void TearDown() override
    {
        Auth_SrvCloudApp::ResetLinksForTesting();
        installtest::ClientFixture::TearDown();
    }
};

TEST_F(AppUninstallHelperToolTest, TheRealToolRemovesABundleTheServiceCannot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the tool and to act as nobody";
    helpertest::HelperToolProcess tool("allow = " + helpertest::SelfExecutable() + "\n");
    ASSERT_TRUE(tool.Started()) << tool.Log();
    UseSocket(tool.SocketPath());
    mOptions.mEffectiveUid = 1000; // the removal goes to the tool
    HelperToolClient& client = StartClient();
    // The connection is made (as root) before the test acts as nobody.
    const auto warmUp = std::make_shared<Outcome>();
    client.Remove((mDir.Path() / "nothing").string(), false, Record(warmUp));
    ASSERT_TRUE(Done(warmUp));

    zovtest::TempHome home;
    const fs::path bundle = Auth_AppPlacement::GetAppInstallPath("Zov_Assistant", "Zov Assistant");
    ASSERT_FALSE(bundle.empty());
    fs::create_directories(bundle / "Contents");
    std::ofstream(bundle / "Contents" / "Info.plist") << "<plist><dict/></plist>";
    // Every folder of the test down to the bundle (the applications folder
    // is the process's: it may lie in an earlier test's home) can be looked
    // into by anyone, none changed by anyone but root.
    const fs::path temp = fs::temp_directory_path();
    if (bundle.string().rfind(temp.string() + "/", 0) != 0)
        GTEST_SKIP() << "the applications folder is not a test's: " << bundle;
    for (fs::path folder = bundle; folder != temp; folder = folder.parent_path())
        ::chmod(folder.c_str(), 0755);
    ::chmod((bundle / "Contents" / "Info.plist").c_str(), 0644);

    Auth_SrvCloudApp::Links links;
    links.mInstallPeers = std::make_shared<AuthApp_AppInstallPeers>(std::weak_ptr<Auth_Service>());
    Auth_SrvCloudApp::SetLinks(std::move(links));
    auto app = std::make_shared<Auth_SrvCloudApp>(10, 1);
    // An app whose uninstall asks for no running process: the checks look
    // at the whole machine, where other tests run theirs.
    app->SetDescription("Zov Assistant");
    app->SetName("Zov_Assistant");
    ASSERT_EQ(app->GetLocation(), bundle.string());

    int calls = 0;
    std::string error = "-";
    ASSERT_EQ(::seteuid(kNobody), 0);
    app->Uninstall(false, ZovSrv_MakeCompletion([&](const char* key, const ZovJsonDocumentPtr&) {
                       ++calls;
                       error = key ? key : "none";
                   }));
    ASSERT_EQ(::seteuid(0), 0);
    EXPECT_TRUE(fs::exists(bundle)) << "the service's own removal should have failed";
    ASSERT_TRUE(RunMainUntil([&] { return calls > 0; }));
    EXPECT_EQ(error, "none");
    EXPECT_FALSE(fs::exists(bundle));
    EXPECT_EQ(app->GetLocation(), "");
    EXPECT_EQ(app->GetInstallState(), Auth_SrvCloudApp::eInstallState_Install);
}

} // namespace
