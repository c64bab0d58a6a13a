#pragma once
// Fetching a firmware image over HTTP(S) into memory.

#include "dfu_output.h"

#include <cstddef>
#include <string>

namespace oskor {

// The download buffer; data stays NUL-terminated.
struct MemoryStruct {
    std::string data;
    size_t size = 0;
};

// libcurl write callback: appends to the MemoryStruct in userp. Returns the
// bytes taken; 0 (which aborts the transfer) when the buffer cannot grow.
size_t WriteMemoryCallback(void* contents, size_t size, size_t nmemb, void* userp);

// Fetches url into buffer. Only http and https are followed, also across
// redirects. Returns true only for a complete transfer: no transfer error, an
// HTTP status of 2xx and, when the server sent a Content-Length, exactly that
// many bytes. On any failure the buffer is left empty and the reason printed.
bool download_from_link(const char* url, MemoryStruct& buffer, DfuOutput& out);

} // namespace oskor
