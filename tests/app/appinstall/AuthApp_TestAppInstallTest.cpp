// The install test hook: a post that names no application of its folder or
// no known action is refused without touching anything; the service gives
// the install's answer, the object the uninstall's.

#include "app/AuthApp_TestAppInstall.h"

#include "service/core/Auth_Service.h"
#include "service/core/ServedTreeTestSupport.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_Folder.h"
#include "tree/ZovSrv_Root.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Posts JSON parameters to the install test hook with a folder as the target and compares the
// error key that comes back. The folder holds one application, id 40, so the rows of the table
// differ only in the id, the action and the shape of the JSON. The service is built from its
// context alone, without any rooms, which decides the answer to an install.
class TestAppInstallHookTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        zovtest::MainLoopFixture::SetUp();
        mService = std::make_shared<Auth_Service>(Auth_ServiceContext{*mDispatch, mNoKeys, mRoot});
    }
    void TearDown() override
    {
        mService.reset();
        zovtest::MainLoopFixture::TearDown();
    }
    // Gives the error key, "none" for success, or "-" if the completion has not run by the time
    // Execute returns; no row expects "-", so a late answer fails the test.
    std::string Post(ZovSrv_Command& command, ZovSrv_Object* target, const std::string& json)
    {
        auto parameters = std::make_shared<ZovJsonDocument>();
        parameters->Parse(json.c_str());
        std::string answer = "-";
        command.Execute(target, parameters,
                        ZovSrv_MakeCompletion([&answer](const char* error, ZovJsonDocumentPtr) {
                            answer = error ? error : "none";
                        }));
        return answer;
    }

    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Info};
    servedtest::EmptyFeatureKeyStore mNoKeys;
    ZovSrv_Root mRoot{false, false, false};
    std::shared_ptr<Auth_Service> mService;
};

TEST_F(TestAppInstallHookTest, ItRefusesWhatItCannotFindAndHandsOnTheRest)
{
    auto folder = std::make_shared<ZovSrv_Folder>("user", "");
    auto app = std::make_shared<Auth_SrvCloudApp>(40, 1);
    app->SetName("Zov_Assistant");
    app->SetDescription("Zov Assistant");
    // The folder is handed a raw pointer; the shared pointer here keeps the application alive.
    folder->AddChild(app.get());
    AuthApp_TestAppInstall hook(mService);
    struct Case {
        const char* name;
        const char* parameters;
        const char* error;
    };
    // Id 41 is well formed but not in the folder, and "remove" is no known action even though id
    // 40 is found. Uninstalling what is not installed counts as success.
    for (const Case& row : std::vector<Case>{
             {"no id", R"({"action":"install"})", "zovsrv.invalid_object"},
             {"another id", R"({"id":41,"action":"install"})", "zovsrv.invalid_object"},
             {"unknown action", R"({"id":40,"action":"remove"})", "zovsrv.invalid_object"},
             {"not an object", "[]", "zovsrv.invalid_object"},
             // Without the install room the service answers for it.
             {"install", R"({"id":40,"action":"install"})", "zovsrv.invalid_object"},
             {"uninstall of a missing copy", R"({"id":40,"action":"uninstall"})", "none"}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Post(hook, folder.get(), row.parameters), row.error);
    }
    // Needed before the locals go: app is destroyed ahead of folder, which would otherwise still
    // list it.
    folder->RemoveChild(app.get());
}

} // namespace
