// auth_extract ARCHIVE DEST: a quick check of what the service makes of an
// archive. Prints the folder that holds its content, or the service's error
// lines (a refused member and its name, libarchive's text) and exits 1.

#include "foundation/log/ZovLog.h"
#include "service/core/Auth_FileIO.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: auth_extract ARCHIVE DEST\n");
        return 2;
    }
    ZovLog::SetCategorySeverity(eZovLog_Category_All, eZovLog_SinkMask_Breadcrumb,
                                eZovLog_Severity_Error);
    ZovLog::SetBreadcrumbCallback([](ZovLog_Category, ZovLog_Severity, const char* text) {
        std::fprintf(stderr, "%s\n", text);
    });
    const char* logArgs[] = {argv[0]};
    ZovLog::Create(1, logArgs, eZovLog_Strategy_Sync, true);
    const auto result = Auth_FileIO::ExtractTo(argv[1], argv[2], false);
    ZovLog::Destroy();
    if (!result)
        return 1;
    std::printf("%s\n", result->c_str());
    return 0;
}
