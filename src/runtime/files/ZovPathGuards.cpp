/*
 * Decides by text alone whether a name or path stays where it belongs. IsInside splits both paths
 * with NormalElements and compares the pieces from the front, so a shared run of characters is not
 * enough.
 */
#include "runtime/files/ZovPathGuards.h"

#include <vector>

namespace {

// The elements of an absolute path without "." or ".." elements; false for
// any other path.
bool NormalElements(const std::string& text, std::vector<std::string_view>& elements)
{
    if (text.empty() || text.front() != '/' || text.find('\0') != std::string::npos)
        return false;
    // The views point into `text`, so the caller's string must outlive them.
    const std::string_view view(text);
    size_t start = 0;
    while (start < view.size()) {
        size_t end = view.find('/', start);
        if (end == std::string_view::npos)
            end = view.size();
        const std::string_view element = view.substr(start, end - start);
        if (element == "." || element == "..")
            return false;
        // Doubled and trailing separators leave empty pieces: "/a//b/" gives "a" and "b".
        if (!element.empty())
            elements.push_back(element);
        start = end + 1;
    }
    return true;
}

} // namespace

bool ZovPathGuards::IsSinglePathElement(const std::string& text)
{
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos &&
           text.find('\0') == std::string::npos;
}

bool ZovPathGuards::IsInside(const std::filesystem::path& root, const std::filesystem::path& path)
{
    // Named copies, because the elements are views into them.
    const std::string rootText = root.string();
    const std::string pathText = path.string();
    std::vector<std::string_view> rootElements;
    std::vector<std::string_view> pathElements;
    if (!NormalElements(rootText, rootElements) || !NormalElements(pathText, pathElements))
        return false;
    // Refuses the root itself and keeps the index below in range. The root "/" has no elements, so
    // every normal absolute path except "/" lies inside it.
    if (pathElements.size() <= rootElements.size())
        return false;
    for (size_t i = 0; i < rootElements.size(); ++i)
        if (rootElements[i] != pathElements[i])
            return false;
    return true;
}
