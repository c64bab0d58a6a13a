// auth_run_script SCRIPT SOURCE DEST [--dry-run] [--receipt PATH]: a quick
// look at what the service makes of an install script. Loads SCRIPT, runs it
// with SOURCE and DEST as its roots, and prints one line per action started
// ("[index/count] phase fraction") and the result ("result: null" or the
// error key, exit 1). With --receipt, a successful run that is no dry run
// then writes its receipt to PATH ("receipt: null" or the error key, exit 1).
// The executor's log lines go to standard error. The run is the user's own:
// the privileged helper tool is not asked, so root-only steps fail.

#include "foundation/log/ZovLog.h"
#include "platform/ZovRunLoop.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "service/core/HelperToolClient.h"
#include "service/install/Auth_InstallExecutor.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

int main(int argc, char** argv)
{
    bool dryRun = false;
    bool usage = argc < 4;
    std::optional<std::string> receipt;
    for (int i = 4; i < argc && !usage; ++i) {
        if (std::strcmp(argv[i], "--dry-run") == 0)
            dryRun = true;
        else if (std::strcmp(argv[i], "--receipt") == 0 && i + 1 < argc && !receipt)
            receipt = argv[++i];
        else
            usage = true;
    }
    if (usage) {
        std::fprintf(stderr,
                     "usage: auth_run_script SCRIPT SOURCE DEST [--dry-run] [--receipt PATH]\n");
        return 2;
    }
    ZovLog::SetCategorySeverity(eZovLog_Category_All, eZovLog_SinkMask_Breadcrumb,
                                eZovLog_Severity_Warn);
    ZovLog::SetCategorySeverity(eZovLog_Category_Authlib, eZovLog_SinkMask_Breadcrumb,
                                eZovLog_Severity_Info);
    ZovLog::SetBreadcrumbCallback(
        [](ZovLog_Category, ZovLog_Severity, const char* text) { std::fputs(text, stderr); });
    const char* logArgs[] = {argv[0]};
    ZovLog::Create(1, logArgs, eZovLog_Strategy_Sync, true);

    int status = 1;
    {
        const auto dispatch = ZovDispatch::CreateInstance();
        dispatch->CreateContext(1, 2); // waited child processes
        // Without a platform client every helper request ends at once.
        const auto helper = std::make_shared<HelperToolClient>();
        Auth_InstallExecutor::Doors doors{helper};
        const auto executor = std::make_shared<Auth_InstallExecutor>(doors);
        std::optional<std::string> result;
        if (const char* error = executor->LoadFromFile(argv[1])) {
            result = error;
        } else {
            Auth_InstallExecutor::ExecutionContext context;
            context.sourceRoot = argv[2];
            context.destRoot = argv[3];
            context.elevate = false;
            context.dryRun = dryRun;
            executor->Execute(
                context,
                [](float fraction, const std::string& phase, int index, int count) {
                    std::printf("[%d/%d] %s %.2f\n", index + 1, count, phase.c_str(), fraction);
                    std::fflush(stdout);
                },
                [&result](const char* error) { result = error ? error : "null"; });
            while (!result)
                ZovRunLoop::GetMain().RunInMode(std::chrono::milliseconds(10), true);
        }
        std::printf("result: %s\n", result->c_str());
        status = *result == "null" ? 0 : 1;
        if (receipt && status == 0 && !dryRun) {
            std::optional<std::string> written;
            executor->WriteReceipt(
                *receipt, [&written](const char* error) { written = error ? error : "null"; });
            while (!written)
                ZovRunLoop::GetMain().RunInMode(std::chrono::milliseconds(10), true);
            std::printf("receipt: %s\n", written->c_str());
            status = *written == "null" ? 0 : 1;
        }
        ZovDispatch::DeleteInstance();
    }
    ZovLog::Destroy();
    return status;
}
