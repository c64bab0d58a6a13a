#pragma once
// Byte vectors written as lists of small integers and characters, for
// byte-exact expectations: B({'[', '#', 'i', 3}).

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace zovtest {

using Bytes = std::vector<uint8_t>;

inline Bytes B(std::initializer_list<int> list)
{
    Bytes out;
    out.reserve(list.size());
    for (int v : list)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

} // namespace zovtest
