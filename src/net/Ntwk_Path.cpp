/*
 * Cuts, joins and counts slash-separated paths purely as text, without consulting a file system or
 * resolving "." and "..". The Remove and Append functions change the caller's string in place,
 * while the others return a new one. They differ in how they treat trailing and doubled slashes,
 * so one cannot simply replace another.
 */
#include "net/Ntwk_Path.h"

#include "foundation/ZovUID.h"

#include <cstdint>

namespace Ntwk {

namespace {

// Only a reservation that saves reallocations; deeper paths still split in full.
constexpr std::size_t kUsualDepth = 12;

} // namespace

void RemoveTrailingSlash(std::string& path)
{
    // The root "/" is kept, and only one slash is taken off.
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
}

void RemoveLastPathComponent(std::string& path)
{
    RemoveTrailingSlash(path);
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return;
    // "/a/b" becomes "/a", but "/a" becomes "/", because a slash at index 0 is the root and stays.
    path.erase(slash == 0 ? 1 : slash);
}

void RemovePathSuffix(std::size_t n, std::string& path)
{
    RemoveTrailingSlash(path);
    const std::size_t size = path.size();
    // n counts the suffix without its slash. "/a/bc" with 2 leaves 5 - 2 - 1 = 2 characters, "/a";
    // "/bc" with 2 would leave none, so the slash is kept and the result is "/". Testing n < size
    // first stops the subtraction from wrapping.
    if (n < size && size - n - 1 >= 2)
        path.resize(size - n - 1);
    else
        path.resize(n < size ? size - n : 0);
}

void AppendPathComponent(std::string& path, const std::string& name)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
}

int CountPathComponents(const std::string& path)
{
    if (path.empty() || path == "/")
        return 0;
    // The scan starts at index 1, so "/a/b" and "a/b" both count 2. Doubled slashes count as well:
    // "a//b" gives 3, where SplitPath returns two pieces.
    int count = 1;
    for (std::string::size_type i = 1; i < path.size(); ++i)
        if (path[i] == '/')
            ++count;
    if (path.size() >= 2 && path.back() == '/')
        --count;
    return count;
}

std::vector<std::string> SplitPath(const std::string& path)
{
    std::vector<std::string> pieces;
    pieces.reserve(kUsualDepth);
    std::string::size_type start = 0;
    while (start < path.size()) {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        // Empty pieces are dropped, so "/a//b/" gives "a" and "b".
        if (end > start)
            pieces.emplace_back(path, start, end - start);
        start = end + 1;
    }
    return pieces;
}

// Finds a slash and returns the text after it, up to the next one. In "/a/b/c", 0 gives "a", -1
// gives "c" and -2 gives "b"; an index out of range gives an empty string.
std::string GetPathComponent(const std::string& path, int n)
{
    std::string::size_type slash = std::string::npos;
    if (n >= 0) {
        std::string::size_type from = 0;
        for (int i = 0; i <= n; ++i) {
            slash = path.find('/', from);
            if (slash == std::string::npos)
                return {};
            from = slash + 1;
        }
    } else {
        std::string::size_type before = path.size();
        // Widened before the sign change, since the smallest int has no positive counterpart.
        const int64_t fromEnd = -static_cast<int64_t>(n);
        for (int64_t i = 0; i < fromEnd; ++i) {
            // The last slash found was at index 0; before - 1 would wrap and search the whole path
            // again.
            if (before == 0)
                return {};
            slash = path.rfind('/', before - 1);
            if (slash == std::string::npos)
                return {};
            before = slash;
        }
    }
    const std::string::size_type next = path.find('/', slash + 1);
    return path.substr(slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1);
}

std::string GetLastPathComponent(const std::string& path)
{
    std::string trimmed = path;
    RemoveTrailingSlash(trimmed);
    const std::string::size_type slash = trimmed.rfind('/');
    // A name without any slash gives an empty string, not the name itself.
    if (slash == std::string::npos)
        return {};
    return trimmed.substr(slash + 1);
}

std::string SplitLastComponent(const std::string& path, std::string* base)
{
    if (path.empty() || path.front() != '/') {
        if (base)
            base->clear();
        return path;
    }
    std::string::size_type slash = path.rfind('/');
    // A final "value" stays with the component before it: "/a/b/value" splits into "/a/" and
    // "b/value". With slash above 0 and a leading slash in the path, the second search finds one.
    // Base and result joined give the path again.
    if (slash > 0 && path.compare(slash + 1, std::string::npos, "value") == 0)
        slash = path.rfind('/', slash - 1);
    if (base)
        base->assign(path, 0, slash + 1);
    return path.substr(slash + 1);
}

std::string FormatPathForDisplay(const std::string& path, int category, int severity)
{
    std::string text;
    for (const std::string& piece : SplitPath(path)) {
        text += '/';
        const ZovUID id = ZovUID::FromString(piece);
        // A piece that does not parse as an id comes back nil and is shown as it stands.
        text += id.IsNil() ? piece : ZovUID::ToShortName(id, category, severity);
    }
    return text;
}

std::string MakeFileURL(const std::string& path)
{
    return "file://" + path;
}

std::string GetURLExtension(const std::string& url)
{
    // Only the path counts, so the query is cut off without decoding it.
    const std::string path = url.substr(0, url.find('?'));
    const std::string::size_type dot = path.rfind('.');
    // Without a dot the whole path is returned, not an empty string; "b.tar.gz?x=1.2" gives "gz".
    return dot == std::string::npos ? path : path.substr(dot + 1);
}

} // namespace Ntwk
