#pragma once
// The HTTP client every request of the system goes through. Requests may be
// issued from any thread; completions and data callbacks run on the client's
// driver thread, never on the main context. Failures are never thrown: a
// completion receives status 0 and the transfer's error text.

#include "foundation/ZovBroadcaster.h"
#include "foundation/ZovMemoryBlock.h"
#include "foundation/ZovMemoryStream.h"
#include "foundation/json/ZovJsonDocument.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using ZovCharBlock = ZovMemoryBlock<char>;
using ZovCharBlockPtr = std::shared_ptr<ZovCharBlock>;
using ZovCharStream = ZovMemoryStream<char>;
using ZovCharStreamPtr = std::shared_ptr<ZovCharStream>;

struct HTTP_Cookie {
    std::string mDomain;
    std::string mPath;
    std::string mName;
    std::string mValue;
    int32_t mExpires = 0;
    bool mSecure = false;
    bool mTailMatch = false;

    // The Netscape cookie-file line: domain, tail match, path, secure, expiry,
    // name, value, joined by tabs, without a line end.
    std::string ToCookieLine() const;
};

struct HTTP_Options {
    // The defaults for a reply held in memory (a JSON reply, say).
    static constexpr uint64_t kDefaultMaxBodyBytes = 64ull << 20;
    static constexpr int64_t kDefaultReplyDeadlineSeconds = 120;

    std::vector<std::string> mHeaders;
    // Receives every response header byte (all responses of a redirect chain).
    ZovCharBlockPtr mResponseHeaders;
    std::string mUserAgent;
    std::string mPostData;
    std::string mCookieFile;
    std::string mCookieJar;
    std::vector<HTTP_Cookie> mCookies;
    std::string mDownloadFilePath;
    std::string mUploadFilePath;
    ZovCharBlockPtr mUploadData;
    std::map<std::string, std::string> mFormFiles;
    std::map<std::string, std::string> mFormContentTypes;
    std::function<void(uint64_t done, uint64_t total)> mProgress;
    // Whole-transfer deadline in seconds. 0: the default for a body held in
    // memory (kDefaultReplyDeadlineSeconds), none for a body written to a
    // file or streamed to a data callback (they keep the low-speed floor
    // alone); negative: none. A transfer past it ends with curl's time-out
    // code and status 0.
    int64_t mTimeout = 0;
    int64_t mRangeStart = -1;
    int64_t mRangeEnd = -1;
    // Where the body's first byte goes in mDownloadFilePath. -1: the file is
    // truncated and written from its start; at an offset its other bytes
    // stay (a resumed range, or a range of a file written in place).
    int64_t mDownloadFileOffset = -1;
    // The exact number of body bytes a download to a file must hold; 0 for
    // unchecked. With it, and with a range asked for, the reply is checked
    // before its first byte is written: a 2xx whose announced length differs
    // (kWrongLengthError), a 206 whose Content-Range does not name exactly
    // the bytes asked for, or a 200 to a range that does not start at 0
    // (kWrongRangeError) stops the transfer. So does a body that runs past
    // the length, before any byte past it is written, and a body that ends
    // short. The completion keeps the status and gets the error text.
    // Bodies of other statuses are not written to the file.
    uint64_t mExpectedBodySize = 0;
    // Counts the body bytes written to the file, as they are written (on the
    // client's thread): what a stopped transfer left behind.
    std::shared_ptr<std::atomic<uint64_t>> mBytesWritten;
    // A validator of the resource (an ETag or a Last-Modified date) sent as
    // If-Range with the range; empty for none.
    std::string mIfRange;
    // Called on the client's thread when a checked download's reply passed
    // its checks, before its first byte is written, with the validator it
    // gives for If-Range: its strong ETag, else its Last-Modified date, else
    // empty.
    std::function<void(const std::string& validator)> mOnValidator;
    // The transfer fails with curl's time-out code when it stays below this
    // many bytes a second for mLowSpeedTime seconds; 0 for the client's
    // floor of 10 bytes a second over 60 seconds.
    int64_t mLowSpeedLimit = 0;
    int64_t mLowSpeedTime = 0;
    uint32_t mMaxRedirects = 0;
    // The most body bytes held in memory; 0 for no limit. Bodies written to
    // a file or streamed to a data callback are not held and keep no limit.
    // A longer body stops the transfer once one byte more than this has
    // arrived, or at its first bytes when its announced length is already
    // over it: the completion then gets the status, the error text
    // "response body over N bytes" (IsBodyOverLimit) and the bytes held (limit + 1 at most,
    // none when refused by the announced length), so the caller sees the
    // body was too large without it being held whole.
    uint64_t mMaxBodySize = kDefaultMaxBodyBytes;
    bool mUseCookies = false;
    bool mVerifyHost = true;
    bool mVerifyPeer = true;
    // The schemes the transfer and any redirect may use (libcurl's protocol
    // names, comma-separated): a URL that a server or a peer names must not
    // reach file:, plain http: or whatever else libcurl speaks.
    std::string mProtocols = "https";
    // Connects only to public addresses (Cloud_AddressFilter), for URLs a
    // peer names; a refused transfer completes with status 0 and
    // Cloud_AddressFilter::kRefusedText.
    bool mPublicAddressesOnly = false;
    // Counted in the usage report under this name instead of the URL's host
    // and path (an intake whose URL carries a key).
    std::string mUsageName;
    // Stands for the URL in log lines, time-out notices and (without a usage
    // name) usage counts, for a URL that carries a key in its path.
    std::string mLogName;
};
using HTTP_OptionsPtr = std::shared_ptr<HTTP_Options>;

class HTTP_ClientListener : public ZovListener<HTTP_ClientListener> {
public:
    // On the main context, once per transfer that ended with the time-out code.
    virtual void RequestTimedOut(const std::string& url) = 0;
};

class IHTTP_Client : public ZovBroadcaster<HTTP_ClientListener> {
public:
    enum EHTTPType : int32_t {
        eHTTP_GET = 0,
        eHTTP_HEAD = 1,
        eHTTP_POST = 2,
        eHTTP_PUT = 3,
        eHTTP_DELETE = 4,
        eHTTP_PATCH = 5,
    };

    struct HTTPResponseData {
        int32_t mCode = 0;
        std::string mError;
        ZovCharStreamPtr mData;
    };

    using DoneFn =
        std::function<void(int32_t status, const std::string& error, ZovCharStreamPtr body)>;
    using VarDoneFn =
        std::function<void(int32_t status, const std::string& error, ZovJsonDocumentPtr document)>;
    using StringDoneFn = std::function<void(int32_t status, const std::string& error,
                                            std::shared_ptr<std::string> body)>;
    using DataFn = std::function<void(const char* bytes, size_t length)>;
    using StreamDoneFn = std::function<void(int32_t status, const std::string& error)>;
    using LengthDoneFn =
        std::function<void(int32_t status, const std::string& error, int64_t length)>;
    using URLDoneFn =
        std::function<void(int32_t status, const std::string& error, const std::string& url)>;
    using CancelFn = std::function<void(bool removed)>;

    // The error text of a request the client could not run because it was
    // shut down (issued after, or still in flight at, the shutdown).
    static constexpr const char* kShutDownError = "HTTP client shut down";

    ~IHTTP_Client() override = default;

    virtual void Initialize() = 0;
    virtual void Shutdown() = 0;
    virtual uint32_t HTTPRequest(EHTTPType verb, const std::string& url, DoneFn done,
                                 HTTP_OptionsPtr options) = 0;
    virtual uint32_t HTTPRequestVar(EHTTPType verb, const std::string& url, VarDoneFn done,
                                    HTTP_OptionsPtr options) = 0;
    virtual uint32_t HTTPRequestString(EHTTPType verb, const std::string& url, StringDoneFn done,
                                       HTTP_OptionsPtr options) = 0;
    virtual uint32_t HTTPRequestStreaming(EHTTPType verb, const std::string& url, DataFn onData,
                                          StreamDoneFn done, HTTP_OptionsPtr options) = 0;
    virtual uint32_t HTTPGetContentLength(const std::string& url, LengthDoneFn done,
                                          HTTP_OptionsPtr options) = 0;
    virtual uint32_t HTTPGetRedirectURL(const std::string& url, URLDoneFn done,
                                        HTTP_OptionsPtr options) = 0;
    virtual void CancelRequest(uint32_t id, CancelFn done) = 0;
    virtual std::pair<uint32_t, std::future<HTTPResponseData>>
    MakeHTTPRequest(EHTTPType verb, const std::string& url, HTTP_OptionsPtr options) = 0;
    virtual uint32_t MakeHTTPRequest(EHTTPType verb, const std::string& url,
                                     HTTP_OptionsPtr options,
                                     std::promise<HTTPResponseData>& promise) = 0;

    // "GET", "HEAD", "POST", "PUT", "DELETE", "PATCH"; "UNKNOWN" otherwise.
    static const char* GetHTTPTypeName(int32_t verb);
    // The stream's bytes as a string; null for a null stream.
    static std::shared_ptr<std::string> ToStringPtr(const ZovCharStreamPtr& stream);
    // The error text of a body stopped at its limit ("response body over N
    // bytes"), and the test for it: such a completion keeps its status.
    static std::string BodyOverLimitError(uint64_t limit);
    [[nodiscard]] static bool IsBodyOverLimit(const std::string& error);
    // The error texts of a download refused by its expected size or range
    // (HTTP_Options::mExpectedBodySize); such a completion keeps its status.
    static constexpr const char* kWrongLengthError = "reply length differs from the one expected";
    static constexpr const char* kWrongRangeError = "reply range differs from the one asked for";
    // The stream parsed as JSON (a NUL is appended first); null for a null
    // stream, an empty body or a parse error.
    static ZovJsonDocumentPtr ToJSONPtr(const ZovCharStreamPtr& stream);
    // The same, except that a list whose own brackets close but some of
    // whose elements cannot be read (nested too deep, say) keeps the others;
    // skipped counts those left out.
    static ZovJsonDocumentPtr ToJSONPtr(const ZovCharStreamPtr& stream, size_t& skipped);
};
