#pragma once
// Used by the ZovFileUtils units only: runs `body`, turning anything it throws
// (in practice memory exhaustion while paths are built) into `fallback`.

#include "foundation/ZovError.h"

namespace ZovFileUtilsDetail {

template <class T, class Body> T NoThrow(T fallback, Body&& body)
{
    try {
        return body();
    } catch (...) {
        Zov::LogSwallowedException("ZovFileUtils", "a default answer");
        return fallback;
    }
}

} // namespace ZovFileUtilsDetail
