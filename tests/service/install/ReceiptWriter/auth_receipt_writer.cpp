// auth_receipt_writer RECEIPT SCRIPT [--stop STEP] [--hold COMMAND]
//                     [--fail COMMAND] [--socket PATH] [--uid N --home DIR]
//                     [--log FILE]
// Loads SCRIPT (nothing runs) and writes its receipt to RECEIPT, printing
// "step NAME" as the write reaches each step and "result: KEY" at the end.
// Log lines go to standard error, or to the file --log names.
// --stop STEP prints "stopped STEP" there and waits to be killed. Root-only
// work goes to the helper tool on --socket, or to a scripted tool that holds
// (--hold, printing "held COMMAND") or refuses (--fail) a request; without
// either there is no tool. --uid drops root for that user first, with DIR as
// its home, so that a root-owned receipts folder refuses the plain write.

#include "foundation/log/ZovLog.h"
#include "platform/ZovRunLoop.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "service/core/HelperToolClient.h"
#include "service/install/Auth_InstallExecutor.h"
#include "service/install/HelperToolClientLinux.h"
#include "support/FeatureKeyValues.h"
#include "support/HelperToolClientFake.h"

#include <grp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace {

void Say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool DropTo(uid_t uid, const std::string& home)
{
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
        return false;
    ::setenv("HOME", home.c_str(), 1);
    for (const auto& [name, rel] :
         std::map<std::string, std::string>{{"XDG_DATA_HOME", "/.local/share"},
                                            {"XDG_CONFIG_HOME", "/.config"},
                                            {"XDG_STATE_HOME", "/.local/state"},
                                            {"XDG_CACHE_HOME", "/.cache"},
                                            {"XDG_RUNTIME_DIR", "/.run"}})
        ::setenv(name.c_str(), (home + rel).c_str(), 1);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: auth_receipt_writer RECEIPT SCRIPT [--option value]...\n");
        return 2;
    }
    std::map<std::string, std::string> options;
    for (int i = 3; i + 1 < argc; i += 2)
        options[argv[i]] = argv[i + 1];
    if (options.count("--uid") &&
        !DropTo(static_cast<uid_t>(std::atoi(options["--uid"].c_str())), options["--home"])) {
        std::perror("auth_receipt_writer: cannot change the user");
        return 2;
    }
    ZovLog::SetCategorySeverity(eZovLog_Category_All, eZovLog_SinkMask_Breadcrumb,
                                eZovLog_Severity_Info);
    static FILE* sLog = stderr;
    if (options.count("--log"))
        if (FILE* file = std::fopen(options["--log"].c_str(), "a"))
            sLog = file;
    ZovLog::SetBreadcrumbCallback(
        [](ZovLog_Category, ZovLog_Severity, const char* text) { std::fputs(text, sLog); });
    const char* logArgs[] = {argv[0]};
    ZovLog::Create(1, logArgs, eZovLog_Strategy_Sync, true);

    int status = 1;
    {
        zovtest::FeatureKeyValues keys;
        const auto dispatch = ZovDispatch::CreateInstance();
        dispatch->CreateContext(1, 2);
        if (options.count("--socket")) {
            keys.Set("helper_tool_socket", options["--socket"]);
            keys.SetInt("helper_tool_peer_uid", 0);
            HelperToolClientLinux::Options client = HelperToolClientLinux::ForThisProcess();
            HelperToolClient::SetFactory(
                [client] { return std::make_shared<HelperToolClientLinux>(client); });
        } else if (options.count("--hold") || options.count("--fail")) {
            const auto fake = std::make_shared<zovtest::HelperToolClientFake>();
            zovtest::HelperToolClientFake::Rule rule;
            if (options.count("--hold")) {
                rule.mCommand = options["--hold"];
                rule.mHold = true;
                rule.mAction = [](const auto& request) { Say("held " + request.mCommand); };
            } else {
                rule.mCommand = options["--fail"];
                rule.mCode = 13;
                rule.mMessage = "Permission denied";
            }
            fake->When(rule);
            zovtest::HelperToolClientFake::Use(fake);
        }
        const auto helper = std::make_shared<HelperToolClient>();
        helper->Initialize();
        Auth_InstallExecutor::Doors doors{helper};
        const std::string stop = options["--stop"];
        doors.receiptStep = [stop](const char* step) {
            Say(std::string("step ") + step);
            if (stop == step) {
                Say("stopped " + stop);
                for (;;)
                    ::pause();
            }
        };
        const auto executor = std::make_shared<Auth_InstallExecutor>(doors);
        std::optional<std::string> result;
        if (const char* error = executor->LoadFromFile(argv[2])) {
            result = error;
        } else {
            executor->WriteReceipt(
                argv[1], [&result](const char* error) { result = error ? error : "null"; });
            while (!result)
                ZovRunLoop::GetMain().RunInMode(std::chrono::milliseconds(10), true);
        }
        Say("result: " + *result);
        status = *result == "null" ? 0 : 1;
        helper->Stop();
        HelperToolClient::SetFactory({});
        ZovDispatch::DeleteInstance();
    }
    ZovLog::Destroy();
    return status;
}
