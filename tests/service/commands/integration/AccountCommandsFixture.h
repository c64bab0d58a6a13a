#pragma once
// The account commands against the real account service and the fake web
// API over HTTPS (its account proxy and sign-in routes scripted per case),
// with every log line of the test captured at debug level.

#include "service/commands/CommandsTestSupport.h"
#include "support/LinkedCloudServiceTest.h"
#include "support/LogCapture.h"

#include "foundation/json/JsonGetString.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace commandstest {

class AccountCommandsTest : public webapitest::LinkedCloudServiceTest {
protected:
    void SetUp() override
    {
        LinkedCloudServiceTest::SetUp();
        mKeys.Set("use_zeridoz", true);
        Cloud_Service::SetAutoSignIn(false);
        Start(false);
        mHost->mAccount = mService;
        mHost->mWebApi = WebApi();
    }

    // Posts the command and waits for its answer.
    std::shared_ptr<Answer> Run(ZovSrv_Command& command, const std::string& parameters)
    {
        const auto answer = Post(command, nullptr, ZovVar::ParseJSONShared(parameters));
        EXPECT_TRUE(RunMainUntil([&] { return answer->calls > 0; }, std::chrono::seconds(60)))
            << "no answer to " << parameters;
        return answer;
    }

    // Ends the account and the fake's queued replies between cases.
    void NextCase()
    {
        mService->SignOut();
        ASSERT_TRUE(mFake.Reset());
        DrainMainLoop();
    }

    // Every text the log received, and every file under the home's folders.
    std::string AllLogText() const
    {
        std::string all;
        for (const std::string& text : mLog.Texts())
            all += text + "\n";
        const char* home = std::getenv("HOME");
        std::error_code error;
        if (home)
            for (auto it = std::filesystem::recursive_directory_iterator(home, error);
                 !error && it != std::filesystem::recursive_directory_iterator(); ++it)
                if (it->is_regular_file() && it->path().string().find("Log") != std::string::npos) {
                    std::ifstream in(it->path(), std::ios::binary);
                    std::ostringstream text;
                    text << in.rdbuf();
                    all += text.str();
                }
        return all;
    }

    // The commands reach the test's account service through it.
    std::shared_ptr<TestHost> mHost = std::make_shared<TestHost>();
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
};

} // namespace commandstest
