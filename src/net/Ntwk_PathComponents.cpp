/*
 * Turns path text into a list of hashed names and back; splitting and then joining tidies a path,
 * so "a//b/" comes back as "/a/b".
 */
#include "net/Ntwk_PathComponents.h"

namespace Ntwk {

std::size_t SplitHashedPath(const std::string& path, Ntwk_PathComponents& components)
{
    components.reserve(12);
    // Counted apart from the list's size, since the list may already hold components.
    std::size_t count = 0;
    std::string::size_type start = 0;
    while (start < path.size()) {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start) {
            components.emplace_back(path.substr(start, end - start));
            ++count;
        }
        // After the last piece this is path.size() + 1, which ends the loop.
        start = end + 1;
    }
    return count;
}

void AppendHashedComponent(Ntwk_PathComponents& components, const std::string& name)
{
    components.emplace_back(name);
}

void PopHashedComponents(Ntwk_PathComponents& components, std::size_t n)
{
    // Without the test, the unsigned subtraction would wrap to a huge size for a larger n.
    components.resize(n < components.size() ? components.size() - n : 0);
}

std::string JoinHashedComponents(const Ntwk_PathComponents& components)
{
    std::string path;
    for (const HashedComponent& component : components) {
        path += '/';
        path += component.mName;
    }
    return path;
}

} // namespace Ntwk
