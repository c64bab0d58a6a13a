/*
 * Downloads a URL into memory through libcurl. download_from_link sets up one transfer, libcurl
 * hands each piece to WriteMemoryCallback, and the finished transfer is then judged by its status
 * and length. The buffer travels through libcurl's user pointer, while the output for messages
 * reaches the callback through a thread-local pointer set for the duration of the call.
 */
#include "url_download.h"

#include <curl/curl.h>
#include <new>

namespace oskor {
namespace {

thread_local DfuOutput* tCallbackOutput = nullptr;

} // namespace

size_t WriteMemoryCallback(void* contents, size_t size, size_t nmemb, void* userp)
{
    const size_t realSize = size * nmemb;
    auto* mem = static_cast<MemoryStruct*>(userp);
    // The callback is called from C code, which an exception must not cross, so a failed
    // allocation becomes a return value instead.
    try {
        mem->data.append(static_cast<const char*>(contents), realSize);
    } catch (const std::bad_alloc&) {
        if (tCallbackOutput)
            print_message(*tCallbackOutput, "Error: Not enough memory for download.");
        return 0;
    }
    // Counted only after the append succeeded, so size stays equal to the length of data.
    mem->size += realSize;
    return realSize;
}

bool download_from_link(const char* url, MemoryStruct& buffer, DfuOutput& out)
{
    buffer = MemoryStruct{};
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
        print_message(out, "Error: URL download failed: libcurl could not start.");
        return false;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        curl_global_cleanup();
        print_message(out, "Error: URL download failed: libcurl could not start.");
        return false;
    }
    tCallbackOutput = &out;
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteMemoryCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &buffer);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "libcurl-agent/1.0");
    // Keeps libcurl from using signals, which would affect the whole process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // An error page must never be taken for firmware.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");

    bool complete = false;
    const CURLcode res = curl_easy_perform(curl);
    if (res != CURLE_OK) {
        print_message(out, format_text("Error: URL download failed: %s.", curl_easy_strerror(res)));
    } else {
        long status = 0;
        // -1 stands for a length the server did not give; the size check is then skipped.
        curl_off_t expected = -1;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
        // CURLOPT_FAILONERROR covers statuses from 400 up; this also turns away others outside
        // 2xx, such as 304.
        if (status < 200 || status > 299) {
            print_message(out, format_text("Error: URL download failed: HTTP status %ld.", status));
        } else if (expected >= 0 && static_cast<curl_off_t>(buffer.size) != expected) {
            print_message(out, format_text("Error: URL download failed: received %zu of %lld "
                                           "bytes.",
                                           buffer.size, static_cast<long long>(expected)));
        } else {
            complete = true;
        }
    }
    tCallbackOutput = nullptr;
    curl_easy_cleanup(curl);
    curl_global_cleanup();
    // Drops a partial image: 4000 bytes received of 4096 leave the buffer empty.
    if (!complete)
        buffer = MemoryStruct{};
    return complete;
}

} // namespace oskor
