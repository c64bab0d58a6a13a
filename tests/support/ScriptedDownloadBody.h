#pragma once
// The body of a scripted reply written as the real HTTP client writes a
// download to a file: at the options' offset with the file's other bytes
// kept (else into the file truncated), counted in mBytesWritten. For a
// download of an expected size, a body of another status is not written,
// nothing past the size is, and a 2xx of another length is refused.

#include "cloud/IHTTP_Client.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace zovtest {

// Writes `bytes` bytes of `fill` (fewer where the client would) and returns
// the completion's message; `bytes` becomes the count written.
inline std::string WriteScriptedBody(const HTTP_Options& o, int32_t code, uint64_t& bytes,
                                     char fill = 'z')
{
    const uint64_t expected = o.mExpectedBodySize;
    const bool success = code >= 200 && code <= 299;
    std::string message = code == 0 ? "transfer failed" : "";
    if (expected != 0) {
        if (success && bytes != expected)
            message = IHTTP_Client::kWrongLengthError;
        bytes = success || code == 0 ? std::min(bytes, expected) : 0;
        if (success && bytes != expected)
            bytes = 0; // refused by its announced length
    }
    if (o.mDownloadFilePath.empty())
        return message;
    const bool inPlace = o.mDownloadFileOffset >= 0;
    if (inPlace && !std::filesystem::exists(o.mDownloadFilePath))
        std::ofstream(o.mDownloadFilePath, std::ios::binary).close();
    std::fstream out(o.mDownloadFilePath, inPlace
                                              ? std::ios::binary | std::ios::in | std::ios::out
                                              : std::ios::binary | std::ios::out | std::ios::trunc);
    if (inPlace)
        out.seekp(o.mDownloadFileOffset);
    const std::string chunk(std::min<uint64_t>(bytes, 1 << 16), fill);
    for (uint64_t left = bytes; left > 0;) {
        const uint64_t step = std::min<uint64_t>(left, chunk.size());
        out.write(chunk.data(), static_cast<std::streamsize>(step));
        left -= step;
    }
    if (o.mBytesWritten)
        o.mBytesWritten->fetch_add(bytes);
    return message;
}

} // namespace zovtest
