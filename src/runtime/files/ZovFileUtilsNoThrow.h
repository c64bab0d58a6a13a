#pragma once
// Used by the ZovFileUtils units only: runs `body`, turning anything it throws
// (in practice memory exhaustion while paths are built) into `fallback`.

namespace ZovFileUtilsDetail {

template <class T, class Body> T NoThrow(T fallback, Body&& body)
{
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

} // namespace ZovFileUtilsDetail
