/*
 * Finds or makes a per-user temporary folder and creates unique folders inside it. UserFolder
 * checks the folder on every call, so no earlier result is relied on.
 */
#include "platform/ZovPrivateTemp.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string SystemTempFolder()
{
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        const char* value = ::getenv(name);
        // The first variable that is not empty wins, whether or not its folder exists.
        if (value && *value)
            return value;
    }
    return "/tmp";
}

bool IsPrivateFolder(const std::string& path)
{
    struct stat st {};
    // lstat does not follow a link, so a link fails the directory test. Mode 0750 fails too, as
    // 0750 & 077 leaves 050.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

} // namespace

namespace ZovPrivateTemp {

std::string UserFolder()
{
    std::string base = SystemTempFolder();
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string folder = base + "/zov-" + std::to_string(::geteuid());
    // An existing folder is no error here, because the check below decides whether it may be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return IsPrivateFolder(folder) ? folder : std::string();
}

std::string MakeFolder(const std::string& prefix)
{
    std::string parent = UserFolder();
    if (parent.empty())
        parent = SystemTempFolder();
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return {};
    return pattern;
}

} // namespace ZovPrivateTemp
