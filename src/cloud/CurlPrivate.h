#pragma once
// Helpers of the HTTP client shared by its driver, its request forms and the
// cloud account service: the time-out notification, the response observer,
// the request-body and header redaction for the log, and the reading of
// response header blocks.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Cloud_Curl;
struct HTTP_Options;

namespace CurlPrivate {

// The URL as log lines and time-out notices show it: the options' log name
// when set, else the URL itself.
[[nodiscard]] const std::string& LoggedURL(const std::string& url, const HTTP_Options* options);

// The usage-count name: the options' usage name, else their log name (empty
// to count the URL's host and path).
[[nodiscard]] std::string UsageName(const HTTP_Options* options);

// The curl codes that count as a time-out: 28.
[[nodiscard]] bool IsTimeoutCode(int32_t curlCode);

// Logs a non-zero code; a time-out code posts RequestTimedOut(url) for every
// listener of the client that sent the request to the main context (nothing
// once that client is gone).
void HandleReturnCode(const std::weak_ptr<Cloud_Curl>& client, const std::string& url,
                      int32_t curlCode);

using ResponseObserver = std::function<void(const std::string& url, int32_t status)>;
// Installs (or, with an empty function, clears) the process-wide observer.
void SetResponseObserver(ResponseObserver observer);
// Calls the observer, outside its lock, when one is installed.
void NotifyResponseObserver(const std::string& url, int32_t status);

// The request body as the log may show it. A JSON body keeps its shape:
// top-level "password"/"Password" read "<password>", "email"/"Email" read
// "<email>", any other top-level text holding "@" (the sign-in's
// "username") reads as the masked address, and every other secret-named
// member at any depth is masked. A form-encoded body gets the password,
// e-mail and secret-name masks per field; any other body is written as its
// length only.
std::string RedactPostData(const std::string& body);

// True for header lines whose value never reaches the log (credentials and
// cookies); the name alone is written for them.
[[nodiscard]] bool IsSecretHeaderLine(const std::string& line);
// The header line as the log may show it.
std::string RedactHeaderLine(const std::string& line);

// Response header block helpers. Header names match exactly, ignoring case
// ("content-length" as HTTP/2 sends it; "X-Foo-Content-Length" does not
// match).
// The value of the last header of that name, or false.
[[nodiscard]] bool FindLastHeader(const char* headers, size_t length, const std::string& name,
                    std::string& outValue);
// The value of the last Content-Length header as a number, 0 when absent or
// not a number.
int64_t LastContentLength(const char* headers, size_t length);
// The request URL followed through every Location header of the block, each
// resolved against the URL of the request it answered.
std::string FinalLocation(const std::string& requestURL, const char* headers, size_t length);

} // namespace CurlPrivate
