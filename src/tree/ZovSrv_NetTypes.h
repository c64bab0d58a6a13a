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

namespace ZovSrv_Net {

struct PathComponent {
    std::string mName;
    uint32_t mHash = 0;
};
using PathComponents = std::vector<PathComponent>;

inline void AppendHashedComponent(PathComponents& components, const std::string& name)
{
    components.push_back({name, Zov::Fnv1a32(name)});
}

inline void PopHashedComponents(PathComponents& components, size_t n)
{
    components.resize(n > components.size() ? 0 : components.size() - n);
}

inline size_t SplitHashedPath(const std::string& path, PathComponents& components)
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

struct URL {
    std::string mPath;
    std::map<std::string, std::string> mParams;
};

// The object form of an update of path that carries an error.
inline void WriteUpdateError(const std::string& path, const char* errorKey, ZovJsonValue& out,
                             ZovJsonAllocator& allocator)
{
    out.SetObject();
    out.AddMember("path", ZovJsonValue(path, allocator), allocator);
    out.AddMember("error", ZovJsonValue(errorKey, allocator), allocator);
}

} // namespace ZovSrv_Net

using Ntwk_PathComponents = ZovSrv_Net::PathComponents;
using Ntwk_URL = ZovSrv_Net::URL;
