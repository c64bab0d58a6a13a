#pragma once
// TEMPORARY: stands in for the protocol message layer's path components, URL
// and update message until they are on main; then this file only includes
// them.

#include "foundation/ZovFnv1a.h"
#include "foundation/ZovJsonValue.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class Ntwk_Socket;
class Ntwk_Command;

namespace Ntwk {

struct HashedComponent {
    std::string mName;
    uint32_t mHash = 0;
};
} // namespace Ntwk
using Ntwk_PathComponents = std::vector<Ntwk::HashedComponent>;
namespace Ntwk {

inline void AppendHashedComponent(Ntwk_PathComponents& components, const std::string& name)
{
    components.push_back({name, Zov::Fnv1a32(name)});
}

inline void PopHashedComponents(Ntwk_PathComponents& components, size_t n)
{
    components.resize(n > components.size() ? 0 : components.size() - n);
}

inline size_t SplitHashedPath(const std::string& path, Ntwk_PathComponents& components)
{
    components.reserve(components.size() + 12);
    size_t count = 0;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start) {
            AppendHashedComponent(components, path.substr(start, end - start));
            ++count;
        }
        start = end + 1;
    }
    return count;
}

} // namespace Ntwk

struct Ntwk_URL {
    std::string mPath;
    std::map<std::string, std::string> mParams;
};

namespace ZovSrvShim {

// The object form of an update of path that carries an error.
inline void WriteUpdateError(const std::string& path, const char* errorKey, ZovJsonValue& out,
                             ZovJsonAllocator& allocator)
{
    out.SetObject();
    out.AddMember("path", ZovJsonValue(path, allocator), allocator);
    out.AddMember("error", ZovJsonValue(errorKey, allocator), allocator);
}

} // namespace ZovSrvShim
