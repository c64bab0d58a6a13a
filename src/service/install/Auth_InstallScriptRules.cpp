/*
 * Answers the questions that come up when a script's action is prepared: whether a path stays
 * within the allowed roots, which id a name stands for, which version is newer, what a mode text
 * means and where a program lies. The functions keep no state and can be called in any order. Path
 * confinement compares text alone, while the name lookups and the PATH search ask the system.
 * Where "no answer" has to differ from a valid value, the result is an empty optional.
 */
#include "service/install/Auth_InstallScriptRules.h"

#include "runtime/files/ZovInstallRoots.h"
#include "runtime/files/ZovPathGuards.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace Auth_InstallScriptRules {

namespace fs = std::filesystem;

namespace {

// lexically_normal keeps a trailing slash, which would make "/a/b/" differ from "/a/b" in the
// comparisons, so it is cut off. "/" itself stays.
fs::path Normal(const std::string& text)
{
    fs::path normal = fs::path(text).lexically_normal();
    const std::string s = normal.string();
    if (s.size() > 1 && s.back() == '/')
        normal = s.substr(0, s.size() - 1);
    return normal;
}

std::optional<uint32_t> Decimal(const std::string& text)
{
    // Ten digits hold any 32-bit number and cannot overflow the 64-bit sum. 4294967294 is the
    // largest id accepted, because 4294967295 is kUnchangedId and would quietly mean "leave as it
    // is".
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value >= kUnchangedId)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

long BufferSize(int name)
{
    // sysconf gives -1 when the system names no limit, hence the fixed size.
    const long size = sysconf(name);
    return size > 0 ? size : 16384;
}

int32_t VersionPart(const std::string& part)
{
    // strtol sets errno on overflow but never clears it, so an old ERANGE would spoil a good
    // number. "3b2" gives 3, "beta" gives 0, and so does a number outside 32 bits.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(part.c_str(), &end, 10);
    if (end == part.c_str() || errno == ERANGE || value > INT32_MAX || value < INT32_MIN)
        return 0;
    return static_cast<int32_t>(value);
}

std::vector<int32_t> VersionParts(const std::string& text)
{
    std::vector<int32_t> parts;
    size_t start = 0;
    while (start < text.size()) {
        const size_t dot = text.find('.', start);
        const size_t end = dot == std::string::npos ? text.size() : dot;
        parts.push_back(VersionPart(text.substr(start, end - start)));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return parts;
}

} // namespace

bool IsConfined(const std::string& path, const std::vector<std::string>& runRoots)
{
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        return false;
    const fs::path raw(path);
    // Checked on the path as written, because Normal would fold "/a/../b" into "/b" and hide the
    // "..". If "/a" is a link, the system would resolve that path to somewhere else.
    for (const fs::path& element : raw)
        if (element == "..")
            return false;
    const fs::path normal = Normal(path);
    for (const std::string& root : runRoots) {
        if (root.empty() || root.front() != '/')
            continue;
        const fs::path base = Normal(root);
        bool climbs = false;
        for (const fs::path& element : fs::path(root))
            climbs = climbs || element == "..";
        // A root with ".." is passed over for the same reason, and the remaining roots still
        // count.
        if (climbs)
            continue;
        if (normal == base || ZovPathGuards::IsInside(base, normal))
            return true;
    }
    return ZovInstallRoots::IsUnderRoot(normal);
}

std::optional<uint32_t> ResolveUser(const std::string& name)
{
    if (name.empty())
        return kUnchangedId;
    if (name == "root")
        return 0u;
    // Numbers come before the database, so a user whose name is "501" is taken as id 501.
    if (const auto number = Decimal(name))
        return number;
    std::string buffer(static_cast<size_t>(BufferSize(_SC_GETPW_R_SIZE_MAX)), '\0');
    passwd entry{};
    passwd* found = nullptr;
    // A lookup error, including a buffer that is too small, gives the same result as an unknown
    // name.
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return static_cast<uint32_t>(found->pw_uid);
}

std::optional<uint32_t> ResolveGroup(const std::string& name)
{
    if (name.empty())
        return kUnchangedId;
    if (name == "wheel" || name == "root")
        return 0u;
    if (const auto number = Decimal(name))
        return number;
    std::string buffer(static_cast<size_t>(BufferSize(_SC_GETGR_R_SIZE_MAX)), '\0');
    group entry{};
    group* found = nullptr;
    if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return static_cast<uint32_t>(found->gr_gid);
}

// The first differing part decides: "10.4" against "10.3.9" is settled by 4 > 3. "1.2" equals
// "1.2.0" and so is at least it, but falls short of "1.2.1".
bool IsVersionAtLeast(const std::string& a, const std::string& b)
{
    const std::vector<int32_t> left = VersionParts(a);
    const std::vector<int32_t> right = VersionParts(b);
    const size_t count = std::max(left.size(), right.size());
    for (size_t i = 0; i < count; ++i) {
        const int32_t x = i < left.size() ? left[i] : 0;
        const int32_t y = i < right.size() ? right[i] : 0;
        if (x != y)
            return x > y;
    }
    return true;
}

uint16_t WidenDirectoryMode(uint16_t mode)
{
    // The read bits decide, since a folder that can be listed but not searched is of little use.
    // 0640 becomes 0770 and 0600 becomes 0700; others never gain write.
    if (mode & 0400)
        mode |= 0700;
    if (mode & 040)
        mode |= 070;
    if (mode & 04)
        mode |= 01;
    return mode;
}

std::optional<int32_t> ParseOctal(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '7') {
        value = value * 8 + (text[i] - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
        // "755" gives 493, "-10" gives -8, "8" has no octal digit and gives none.
        if (value > INT32_MAX)
            return std::nullopt;
        ++i;
        ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    return static_cast<int32_t>(negative ? -value : value);
}

std::string SearchPath(const std::string& name, const std::string& pathVariable)
{
    size_t start = 0;
    while (start <= pathVariable.size()) {
        const size_t end = std::min(pathVariable.find(':', start), pathVariable.size());
        const std::string folder = pathVariable.substr(start, end - start);
        // Moved on before the checks, so that a skipped entry cannot hold up the loop. After the
        // last entry `start` is one past the size, which ends it.
        start = end + 1;
        if (folder.empty() || folder.front() != '/')
            continue;
        const std::string candidate = Join(folder, name);
        struct stat st {};
        // stat follows links, so a link to an executable file counts. The file test is needed
        // because folders usually pass X_OK too.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return name;
}

std::string Join(const std::string& p, const std::string& q)
{
    // Without this an empty `p` would turn the relative "x" into the absolute "/x".
    if (p.empty())
        return q;
    if (p.back() == '/')
        return p + q;
    return p + "/" + q;
}

} // namespace Auth_InstallScriptRules
