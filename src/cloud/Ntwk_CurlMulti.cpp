/*
 * Runs HTTP transfers through libcurl on one thread that drives an asio io_context. Callers on
 * other threads get a request number at once, and the work itself is posted to that thread, which
 * builds the transfer and hands it to the multi handle. libcurl then says which sockets and which
 * timeout it waits for, asio reports them back through curl_multi_socket_action, and after each
 * such step the finished transfers are collected, completed and freed. In blocking mode the same
 * thread runs each transfer to its end instead. The request map, the socket map and the multi
 * handle have no lock: they belong to the driver's thread, and the destructor touches them after
 * stopping it.
 */
#include "cloud/Ntwk_CurlMulti.h"

#include "cloud/Cloud_AddressFilter.h"
#include "cloud/Cloud_HttpApiUsage.h"
#include "cloud/CurlPrivate.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovThread.h"
#include "foundation/log/ZovLog.h"
#include "runtime/files/ZovFile.h"

#include <boost/asio.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sys/socket.h>

namespace asio = boost::asio;

namespace {

constexpr ZovLog_Category kCurl = eZovLog_Category_Curl;
constexpr ZovLog_Category kRequests = eZovLog_Category_CurlRequests;

// Asked before log calls so that their arguments are not built for a line that would be dropped.
bool On(ZovLog_Category category, ZovLog_Severity severity)
{
    return ZovLog::IsLineEnabled(category, severity);
}

// The table is indexed by libcurl's CURL_POLL_ values, from CURL_POLL_NONE (0) to CURL_POLL_REMOVE
// (4), so its order is fixed: 3 gives "INOUT", and 5 or a negative value gives "?".
const char* ActionName(int action)
{
    static const char* const kNames[] = {"none", "IN", "OUT", "INOUT", "REMOVE"};
    return action >= 0 && action <= 4 ? kNames[action] : "?";
}

// CURLM_BAD_SOCKET needs no name here because CheckMultiCode accepts it before naming a code. A
// code without a case prints as CURLM_unknown, with libcurl's own text beside it in the same log
// line.
const char* MultiCodeName(int code)
{
    switch (code) {
    case -1:
        return "CURLM_CALL_MULTI_PERFORM";
    case 1:
        return "CURLM_BAD_HANDLE";
    case 2:
        return "CURLM_BAD_EASY_HANDLE";
    case 3:
        return "CURLM_OUT_OF_MEMORY";
    case 4:
        return "CURLM_INTERNAL_ERROR";
    case 6:
        return "CURLM_UNKNOWN_OPTION";
    case 8:
        return "CURLM_LAST";
    default:
        return "CURLM_unknown";
    }
}

class CurlMultiDriver;

// Owns one TCP socket that libcurl uses by descriptor and asio waits on. The driver's socket map
// holds the lasting reference. Pending waits hold weak ones, so taking the entry out of the map
// closes the socket.
struct SocketDesc {
    // A failed open is kept in mOpenError instead of thrown, since the constructor runs inside a
    // libcurl callback, which no exception may cross. Any family but AF_INET6 opens as IPv4;
    // OpenSocket lets only the two through.
    SocketDesc(asio::io_context& io, int family) : mSocket(io)
    {
        boost::system::error_code ec;
        mSocket.open(family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), ec);
        if (!ec)
            mDescriptor = mSocket.native_handle();
        mOpenError = ec;
    }
    // Closing here is what closes the descriptor for libcurl. Waits still pending end with
    // operation_aborted, and their weak pointers no longer lock.
    ~SocketDesc()
    {
        boost::system::error_code ec;
        mSocket.cancel(ec);
        mSocket.close(ec);
    }
    int mDescriptor = -1;
    asio::ip::tcp::socket mSocket;
    // What libcurl last asked to wait for on this socket. SockCB gives libcurl the address of this
    // very field through curl_multi_assign, so the object must not move while libcurl knows the
    // socket.
    int mAction = CURL_POLL_NONE;
    boost::system::error_code mOpenError;
};

// All that one transfer needs from its creation to Cleanup. libcurl keeps raw pointers to it and
// to its error buffer, so it lives on the heap and its address must not change; moving the
// unique_ptr that owns it is fine. It has no destructor for the libcurl handles, so every path
// that drops a Request calls Cleanup first.
struct Request {
    uint32_t mNumber = 0;
    CURL* mEasy = nullptr;
    // libcurl uses this list without copying it, so it must outlive the easy handle; Cleanup frees
    // it afterwards.
    curl_slist* mHeaderList = nullptr;
    curl_mime* mForm = nullptr;
    std::string mURL;
    // What log lines show for the URL (the options' log name when set).
    std::string mLogURL;
    // Gets a libcurl code, the HTTP status, an error text and the body. A cancelled request is
    // dropped without calling it.
    Ntwk_CurlMulti::CurlDoneFn mDone;
    IHTTP_Client::DataFn mOnData;
    // Held for the whole transfer because libcurl reads the post data straight from it, and the
    // callbacks look up limits, upload bytes and hooks in it.
    HTTP_OptionsPtr mOptions;
    // Null when a data callback takes the body. For a download to a file it exists but stays
    // empty.
    ZovCharStreamPtr mBody;
    CurlMultiDriver* mDriver = nullptr;
    std::shared_ptr<ZovFile> mDownloadFile;
    // Body bytes written to the download file so far, counted from mFileBase and not from the
    // start of the file.
    uint64_t mWritten = 0;
    // The first failed download write; the transfer stops with it.
    std::string mWriteError;
    // The body passed the options' limit; the transfer was stopped there.
    bool mBodyLimitHit = false;
    // The reply's status, length and range were checked against the
    // options' expected size and range (at the first body bytes).
    bool mReplyChecked = false;
    // The reply is not written to the file (not a 2xx of a checked download).
    bool mReplyDiscarded = false;
    // Why a checked download was refused; the transfer stops with it and
    // the completion keeps the status.
    std::string mReplyError;
    // Where the body's first byte goes in the download file.
    uint64_t mFileBase = 0;
    // An address was refused by the options' address check.
    bool mAddressRefused = false;
    std::shared_ptr<ZovFile> mUploadFile;
    // The next upload byte to send. ReadCB moves it forward until it reaches mUploadSize, which is
    // fixed when the transfer is built.
    uint64_t mUploadPos = 0;
    uint64_t mUploadSize = 0;
    char mErrorBuffer[CURL_ERROR_SIZE] = {};
    // Started only when the settings carry a usage counter, and handed back to it in Finish.
    Cloud_HttpApiUsage::RequestTimer mMark;
    std::string mVerb;
};

// Must be owned by a shared_ptr, as Create does: posted work finds the driver through
// weak_from_this, so that work waiting in the queue does not keep it alive.
class CurlMultiDriver final : public Ntwk_CurlMulti,
                              public std::enable_shared_from_this<CurlMultiDriver> {
public:
    CurlMultiDriver(uint32_t index, Ntwk_CurlSettings settings)
        : mIndex(index), mSettings(std::move(settings))
    {
        mIO = std::make_shared<asio::io_context>();
        // Without this guard io.run() would return as soon as no handler is pending, and the
        // thread would end before the first request.
        mGuard = std::make_shared<asio::executor_work_guard<asio::io_context::executor_type>>(
            mIO->get_executor());
        mTimer = std::make_shared<asio::steady_timer>(*mIO);
        mMulti = curl_multi_init();
        // In blocking mode curl_easy_perform does its own waiting, so the multi handle gets no
        // socket or timer callbacks.
        if (!mSettings.mBlocking && mMulti) {
            curl_multi_setopt(mMulti, CURLMOPT_SOCKETFUNCTION, &CurlMultiDriver::SockCB);
            curl_multi_setopt(mMulti, CURLMOPT_SOCKETDATA, this);
            curl_multi_setopt(mMulti, CURLMOPT_TIMERFUNCTION, &CurlMultiDriver::MultiTimerCB);
            curl_multi_setopt(mMulti, CURLMOPT_TIMERDATA, this);
        }
        // Read once, so a later change of the log level does not reach the checks that use
        // mVerbose; those that call On directly do follow it.
        mVerbose = On(kCurl, eZovLog_Severity_Debug);
    }

    // The thread function captures the io_context and not the driver, so the context lives as long
    // as the loop runs while the driver can still be destroyed by its last owner.
    void Start()
    {
        auto io = mIO;
        mThread = std::make_shared<ZovThread>(
            "Cloud_Curl", [io](ZovThread::StopFlag& stop) { RunLoop(*io, stop); }, nullptr, -1, 0,
            0);
        mThread->Start();
    }

    // stop() makes run() return without waiting for queued handlers, and the thread is ended after
    // that. A second call does no harm, which the destructor counts on when Stop was already
    // called.
    void Stop() override
    {
        mGuard.reset();
        mIO->stop();
        if (mThread)
            static_cast<void>(mThread->Stop()); // no time-out: always ends
        mThread.reset();
    }

    ~CurlMultiDriver() override
    {
        Stop();
        // Requests still in flight are answered with the shutdown error,
        // here. libcurl may still call the socket and timer callbacks; the
        // thread is gone, so nothing they queue runs.
        for (auto& [number, request] : mRequests) {
            // libcurl wants an easy handle taken out of its multi handle before it is cleaned up.
            // In blocking mode it was never added.
            if (mMulti && !mSettings.mBlocking)
                curl_multi_remove_handle(mMulti, request->mEasy);
            // Cleanup comes before the completion, so a partly written download file is already
            // flushed and closed when the caller hears of the shutdown.
            Cleanup(*request);
            if (request->mDone)
                request->mDone(-1, 0, IHTTP_Client::kShutDownError, nullptr);
        }
        mRequests.clear();
        // libcurl closes the connections it kept for reuse here, and that calls CloseSocket, which
        // erases from mSockets. The socket map and the io_context must therefore still exist; they
        // go last, the sockets before the context they were opened on.
        if (mMulti)
            curl_multi_cleanup(mMulti);
        mMulti = nullptr;
        mTimer.reset();
        mSockets.clear();
        mIO.reset();
    }

    uint32_t GetIndex() const override { return mIndex; }

    // Keeps the low 24 bits: 0x01000005 is stored as 5. The next request gets the number that
    // NextRequestNumber derives from the stored value.
    void SetRequestCounter(uint32_t value) override { mCounter.store(value & 0x00FFFFFFu); }

    // Callable from any thread. It only reserves the number and posts the rest, so the number
    // comes back before the transfer exists, and every later error reaches the caller through the
    // completion.
    uint32_t AddRequest(IHTTP_Client::EHTTPType verb, const std::string& url, CurlDoneFn done,
                        IHTTP_Client::DataFn onData, HTTP_OptionsPtr options) override
    {
        uint32_t previous = mCounter.load();
        uint32_t number = NextRequestNumber(previous);
        // When another thread took a number in between, the exchange fails and loads the new
        // counter value into previous, so the number is worked out again from that. Two callers
        // thus never get a number from the same counter value.
        while (!mCounter.compare_exchange_weak(previous, number))
            number = NextRequestNumber(previous);
        std::weak_ptr<CurlMultiDriver> weak = weak_from_this();
        // The URL is copied into the handler and the callbacks are moved, because the caller's
        // arguments are gone by the time the driver's thread runs it. The lambda is mutable so
        // that they can be moved on into AddEasy.
        asio::post(*mIO, [weak, number, verb, url, done = std::move(done),
                          onData = std::move(onData), options = std::move(options)]() mutable {
            if (auto self = weak.lock())
                self->AddEasy(number, verb, url, std::move(done), std::move(onData),
                              std::move(options));
        });
        return number;
    }

    // The answer comes on the driver's thread: true when the request was still there and was
    // removed, false when it had finished or was never known.
    void CancelRequest(uint32_t number, IHTTP_Client::CancelFn done) override
    {
        std::weak_ptr<CurlMultiDriver> weak = weak_from_this();
        asio::post(*mIO, [weak, number, done = std::move(done)]() {
            auto self = weak.lock();
            if (!self)
                return;
            const bool removed = self->Cancel(number);
            if (done)
                done(removed);
        });
    }

private:
    // Runs handlers until the context is stopped. An exception that leaves a handler is logged and
    // run() is entered again, so one throwing completion does not end the transfers of all the
    // others.
    static void RunLoop(asio::io_context& io, ZovThread::StopFlag& stop)
    {
        while (!stop.load()) {
            try {
                boost::system::error_code ec;
                io.run(ec);
                if (ec)
                    ZovLog::Printf(kCurl, eZovLog_Severity_Error,
                                   "Ntwk_CurlMulti returned error: %s", ec.message().c_str());
                // stop() leaves the context in the stopped state, in which run() would return at
                // once each time; the loop ends here instead of spinning until the stop flag is
                // seen.
                if (io.stopped())
                    break;
            } catch (const std::exception& e) {
                // A type that derives from both std::exception and boost::exception lands here,
                // since the handlers are tried in order.
                ZovLog::Printf(kCurl, eZovLog_Severity_Error,
                               "Ntwk_CurlMulti threw std::exception: %s", e.what());
            } catch (const boost::exception& e) {
                ZovLog::Printf(kCurl, eZovLog_Severity_Error,
                               "Ntwk_CurlMulti threw boost::exception: %s",
                               boost::diagnostic_information(e).c_str());
            } catch (...) {
                ZovLog::Printf(kCurl, eZovLog_Severity_Error,
                               "Ntwk_CurlMulti threw unknown exception");
            }
        }
    }

    // Returns true when the caller may go on. CURLM_BAD_SOCKET counts as success because an event
    // can arrive for a socket that libcurl has already dropped.
    bool CheckMultiCode(const char* label, CURLMcode code)
    {
        if (code == CURLM_OK || code == CURLM_BAD_SOCKET)
            return true;
        ZovLog::Printf(kCurl, eZovLog_Severity_Error, "%s(%s): %s", label, MultiCodeName(code),
                       curl_multi_strerror(code));
        return false;
    }

    // The value goes through libcurl's variadic call with the type it has here, so callers must
    // pass exactly what the option expects: 1L and not 1 for a long, curl_off_t for the _LARGE
    // options. The recorder sees integral values only, never strings or pointers.
    template <class T> void SetOpt(Request& request, CURLoption option, T value)
    {
        curl_easy_setopt(request.mEasy, option, value);
        if constexpr (std::is_integral_v<T>) {
            if (mSettings.mOptionRecorder)
                mSettings.mOptionRecorder(request.mNumber, static_cast<int>(option),
                                          static_cast<long>(value));
        }
    }

    // The default whole-transfer deadline of a body held in memory (in
    // milliseconds: a deadline the caller asked for is set in seconds).
    void SetDefaultDeadline(Request& r)
    {
        SetOpt(r, CURLOPT_TIMEOUT_MS,
               static_cast<long>(HTTP_Options::kDefaultReplyDeadlineSeconds * 1000));
    }

    // For errors before the transfer starts: status 0 and no body. It frees nothing, so callers
    // still have to clean up what was built.
    static void Fail(Request& request, int32_t code, const char* text)
    {
        if (request.mDone)
            request.mDone(code, 0, text, nullptr);
    }

    // Builds the transfer; null after completing the request with an error.
    Request* CreateEasy(uint32_t number, IHTTP_Client::EHTTPType verb, const std::string& url,
                        CurlDoneFn done, IHTTP_Client::DataFn onData, HTTP_OptionsPtr options)
    {
        // Held here until the request enters mRequests near the end. Until then an early return
        // has to call Cleanup itself once the easy handle exists.
        auto owned = std::make_unique<Request>();
        Request& r = *owned;
        r.mNumber = number;
        r.mURL = url;
        r.mDone = std::move(done);
        r.mOnData = std::move(onData);
        r.mOptions = std::move(options);
        r.mLogURL = CurlPrivate::LoggedURL(url, r.mOptions.get());
        r.mDriver = this;
        r.mVerb = IHTTP_Client::GetHTTPTypeName(verb);
        if (!r.mOnData)
            r.mBody = std::make_shared<ZovCharStream>();
        r.mEasy = curl_easy_init();
        if (!r.mEasy) {
            ZovLog::Printf(kCurl, eZovLog_Severity_Error, "curl_easy_init() failed!");
            Fail(r, -1, "curl_easy_init() failed");
            return nullptr;
        }
        SetOpt(r, CURLOPT_URL, url.c_str());
        // https only unless the options name more (copied by libcurl).
        const std::string protocols = r.mOptions ? r.mOptions->mProtocols : "https";
        SetOpt(r, CURLOPT_PROTOCOLS_STR, protocols.c_str());
        SetOpt(r, CURLOPT_REDIR_PROTOCOLS_STR, protocols.c_str());
        if (mSettings.mUsage)
            r.mMark = mSettings.mUsage->StartRequest(url, CurlPrivate::UsageName(r.mOptions.get()));
        if (verb == IHTTP_Client::eHTTP_HEAD) {
            SetOpt(r, CURLOPT_NOBODY, 1L);
        } else {
            SetOpt(r, CURLOPT_WRITEFUNCTION, &CurlMultiDriver::WriteCB);
            SetOpt(r, CURLOPT_WRITEDATA, &r);
        }
        SetOpt(r, CURLOPT_ERRORBUFFER, r.mErrorBuffer);
        // Lets CheckMultiInfo get from a finished easy handle back to its Request.
        SetOpt(r, CURLOPT_PRIVATE, &r);
        // The two low-speed values fall back one by one: a limit of 1000 with no time given means
        // under 1000 bytes a second for 60 seconds.
        const HTTP_Options* limits = r.mOptions.get();
        SetOpt(r, CURLOPT_LOW_SPEED_LIMIT,
               limits && limits->mLowSpeedLimit > 0 ? static_cast<long>(limits->mLowSpeedLimit)
                                                    : 10L);
        SetOpt(r, CURLOPT_LOW_SPEED_TIME,
               limits && limits->mLowSpeedTime > 0 ? static_cast<long>(limits->mLowSpeedTime)
                                                   : 60L);
        // Fewer, larger writes for big bodies (libcurl reads up to this much at once).
        SetOpt(r, CURLOPT_BUFFERSIZE, 256L * 1024L);
        if (!mSettings.mCABundle.empty())
            SetOpt(r, CURLOPT_CAINFO, mSettings.mCABundle.c_str());
        if (mVerbose && r.mLogURL == r.mURL) {
            // libcurl's own verbose output would print every header line to
            // stderr: it goes through the log, with secrets taken out. A URL
            // shown by a log name keeps its own request line out of it.
            SetOpt(r, CURLOPT_DEBUGFUNCTION, &CurlMultiDriver::DebugCB);
            SetOpt(r, CURLOPT_VERBOSE, 1L);
        }
        const HTTP_Options* o = r.mOptions.get();
        // libcurl calls the progress function only while NOPROGRESS is 0, so it is switched on
        // just for requests that have a progress callback.
        SetOpt(r, CURLOPT_NOPROGRESS, (o && o->mProgress) ? 0L : 1L);
        // Without options no file can be named, so a missing data callback means that the body is
        // held in memory.
        if (!o && !r.mOnData)
            SetDefaultDeadline(r);
        if (o) {
            // libcurl verifies the host name and the certificate by default, so these options are
            // touched only to switch a check off.
            if (!o->mVerifyHost)
                SetOpt(r, CURLOPT_SSL_VERIFYHOST, 0L);
            if (!o->mVerifyPeer)
                SetOpt(r, CURLOPT_SSL_VERIFYPEER, 0L);
            // With 0 libcurl's default stands: a redirect is not followed and its 3xx reply is the
            // result.
            if (o->mMaxRedirects != 0) {
                SetOpt(r, CURLOPT_FOLLOWLOCATION, 1L);
                SetOpt(r, CURLOPT_MAXREDIRS, static_cast<long>(o->mMaxRedirects));
            }
            if (o->mUseCookies) {
                // Setting this option turns on libcurl's cookie engine even when no file is named,
                // so it is set without a check. The jar is set only when named; libcurl writes it
                // when the easy handle is cleaned up.
                SetOpt(r, CURLOPT_COOKIEFILE, o->mCookieFile.c_str());
                if (!o->mCookieJar.empty())
                    SetOpt(r, CURLOPT_COOKIEJAR, o->mCookieJar.c_str());
                for (const HTTP_Cookie& cookie : o->mCookies)
                    SetOpt(r, CURLOPT_COOKIELIST, cookie.ToCookieLine().c_str());
            }
            // Start 100 and end 199 give "100-199", start 100 alone gives "100-", and end 500
            // alone gives "-500", which in HTTP means the last 500 bytes. With both negative the
            // text stays empty and no range is sent. Two 19-digit numbers and a dash fit in the
            // buffer.
            char range[64] = {};
            if (o->mRangeStart >= 0 && o->mRangeEnd >= 0)
                std::snprintf(range, sizeof(range), "%lld-%lld",
                              static_cast<long long>(o->mRangeStart),
                              static_cast<long long>(o->mRangeEnd));
            else if (o->mRangeStart >= 0)
                std::snprintf(range, sizeof(range), "%lld-",
                              static_cast<long long>(o->mRangeStart));
            else if (o->mRangeEnd >= 0)
                std::snprintf(range, sizeof(range), "-%lld", static_cast<long long>(o->mRangeEnd));
            if (range[0])
                SetOpt(r, CURLOPT_RANGE, range); // copied by libcurl
            // A body held in memory gets a deadline of its own by default;
            // files and streams keep the low-speed floor alone.
            const bool held = o->mDownloadFilePath.empty() && !r.mOnData;
            // A timeout of 30 gives 30 seconds, 0 gives a held body the default of 120 seconds and
            // a file or stream none, and a negative value matches neither branch, so no deadline
            // is set.
            if (o->mTimeout > 0)
                SetOpt(r, CURLOPT_TIMEOUT, static_cast<long>(o->mTimeout));
            else if (o->mTimeout == 0 && held)
                SetDefaultDeadline(r);
            for (const std::string& line : o->mHeaders)
                r.mHeaderList = curl_slist_append(r.mHeaderList, line.c_str());
            // If-Range has a meaning only together with a range, so it is left out when no range
            // is sent.
            if (range[0] && !o->mIfRange.empty())
                r.mHeaderList =
                    curl_slist_append(r.mHeaderList, ("If-Range: " + o->mIfRange).c_str());
            if (r.mHeaderList)
                SetOpt(r, CURLOPT_HTTPHEADER, r.mHeaderList);
            if (o->mResponseHeaders) {
                SetOpt(r, CURLOPT_HEADERFUNCTION, &CurlMultiDriver::HeaderCB);
                SetOpt(r, CURLOPT_HEADERDATA, &r);
            }
            if (!o->mUserAgent.empty())
                SetOpt(r, CURLOPT_USERAGENT, o->mUserAgent.c_str());
            if (!o->mPostData.empty()) {
                // The size is given explicitly, so the data may contain NUL bytes. POSTFIELDS is
                // not copied by libcurl: the string in mOptions must stay unchanged until the
                // transfer is over.
                SetOpt(r, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(o->mPostData.size()));
                SetOpt(r, CURLOPT_POSTFIELDS, o->mPostData.c_str());
            }
            if (o->mProgress) {
                SetOpt(r, CURLOPT_XFERINFOFUNCTION, &CurlMultiDriver::ProgressCB);
                SetOpt(r, CURLOPT_XFERINFODATA, &r);
            }
            if (!o->mDownloadFilePath.empty()) {
                // Truncated, unless written at an offset: an older, longer
                // file must not keep its tail.
                r.mDownloadFile = ZovFile::Create(o->mDownloadFilePath);
                // An offset of 0 also counts as in place: the file is then written from its start
                // but not truncated, unlike with -1.
                const bool inPlace = o->mDownloadFileOffset >= 0;
                r.mFileBase = inPlace ? static_cast<uint64_t>(o->mDownloadFileOffset) : 0;
                // The file is opened before the request is sent, so a path that cannot be written
                // fails without any traffic.
                if (!r.mDownloadFile->Open(
                        ZovFile::eWrite | ZovFile::eCreate |
                        (inPlace ? 0u : static_cast<unsigned>(ZovFile::eTruncate)) |
                        ZovFile::eNoCache)) {
                    Fail(r, -1, "can't create file at mDownloadFilePath");
                    // Dropped before Cleanup, which would otherwise flush and close a file that
                    // never opened.
                    r.mDownloadFile.reset();
                    Cleanup(r);
                    return nullptr;
                }
            }
            // One body source is used, in this order: data in memory, an upload file, form files.
            // The later ones are ignored when an earlier one is set.
            if (o->mUploadData) {
                r.mUploadSize = o->mUploadData->Size();
                SetOpt(r, CURLOPT_UPLOAD, 1L);
                SetOpt(r, CURLOPT_READFUNCTION, &CurlMultiDriver::ReadCB);
                SetOpt(r, CURLOPT_READDATA, &r);
                SetOpt(r, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(r.mUploadSize));
            } else if (!o->mUploadFilePath.empty()) {
                r.mUploadFile = ZovFile::Create(o->mUploadFilePath);
                if (!r.mUploadFile->Open(ZovFile::eRead)) {
                    Fail(r, -1, "mUploadFilePath does not exist");
                    r.mUploadFile.reset();
                    Cleanup(r);
                    return nullptr;
                }
                // The size is fixed here and announced to the server, so bytes added to the file
                // later are not sent.
                r.mUploadSize = r.mUploadFile->GetEOF();
                SetOpt(r, CURLOPT_UPLOAD, 1L);
                SetOpt(r, CURLOPT_READFUNCTION, &CurlMultiDriver::ReadCB);
                SetOpt(r, CURLOPT_READDATA, &r);
                SetOpt(r, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(r.mUploadSize));
            } else if (!o->mFormFiles.empty()) {
                r.mForm = curl_mime_init(r.mEasy);
                for (const auto& [name, path] : o->mFormFiles) {
                    // Each part is named by the map's key and its content is read from the path by
                    // libcurl itself. A part without an entry in mFormContentTypes keeps the type
                    // that libcurl picks.
                    curl_mimepart* part = curl_mime_addpart(r.mForm);
                    curl_mime_name(part, name.c_str());
                    curl_mime_filedata(part, path.c_str());
                    const auto type = o->mFormContentTypes.find(name);
                    if (type != o->mFormContentTypes.end() && !type->second.empty())
                        curl_mime_type(part, type->second.c_str());
                }
                SetOpt(r, CURLOPT_MIMEPOST, r.mForm);
            }
        }
        switch (verb) {
        case IHTTP_Client::eHTTP_POST:
        case IHTTP_Client::eHTTP_PUT:
        case IHTTP_Client::eHTTP_DELETE:
        case IHTTP_Client::eHTTP_PATCH:
            // Post data alone would make libcurl send POST and an upload would make it send PUT;
            // this puts the caller's verb in the request line and leaves the body as set up. GET
            // and HEAD need no override.
            SetOpt(r, CURLOPT_CUSTOMREQUEST, r.mVerb.c_str());
            break;
        default:
            break;
        }
        if (!mSettings.mBlocking) {
            // The sockets are opened as asio sockets so that the io_context can wait on them.
            SetOpt(r, CURLOPT_OPENSOCKETFUNCTION, &CurlMultiDriver::OpenSocket);
            SetOpt(r, CURLOPT_OPENSOCKETDATA, &r);
            SetOpt(r, CURLOPT_CLOSESOCKETFUNCTION, &CurlMultiDriver::CloseSocket);
            // The close callback gets the driver and not the request, because libcurl may keep a
            // connection for reuse after the request that opened it has been freed.
            SetOpt(r, CURLOPT_CLOSESOCKETDATA, this);
        } else if (o && o->mPublicAddressesOnly) {
            // A blocking transfer needs its own open function only for the address check;
            // otherwise libcurl opens its sockets itself.
            SetOpt(r, CURLOPT_OPENSOCKETFUNCTION, &CurlMultiDriver::OpenBlockingSocket);
            SetOpt(r, CURLOPT_OPENSOCKETDATA, &r);
        }
        // Taken before owned is moved into the map; the Request stays where it is, so the pointer
        // remains good.
        Request* raw = owned.get();
        auto existing = mRequests.find(number);
        if (existing != mRequests.end()) {
            Cleanup(*existing->second);
            existing->second = std::move(owned);
        } else {
            mRequests.emplace(number, std::move(owned));
        }
        LogCreate(*raw);
        return raw;
    }

    // The URL appears in its log form, and header lines and post data pass through CurlPrivate's
    // redaction first, because they can carry keys. Building these texts costs time, so each part
    // is behind its own severity check.
    void LogCreate(const Request& r)
    {
        if (On(kRequests, eZovLog_Severity_Info))
            ZovLog::PrintfWithText(kRequests, eZovLog_Severity_Info, r.mLogURL.c_str(),
                                   "%s(%u): %s id: %u, total: %u, url:", "CreateEasy", mIndex,
                                   r.mVerb.c_str(), r.mNumber,
                                   static_cast<unsigned>(mRequests.size()));
        const HTTP_Options* o = r.mOptions.get();
        if (!o)
            return;
        if ((!o->mUserAgent.empty() || o->mRangeStart >= 0) &&
            On(kRequests, eZovLog_Severity_Debug))
            ZovLog::Printf(kRequests, eZovLog_Severity_Debug,
                           "%s(%u) Agent: \"%s\", Range: (%lld, %lld), Redir:%d, Cookies:%s",
                           "CreateEasy", mIndex, o->mUserAgent.c_str(),
                           static_cast<long long>(o->mRangeStart),
                           static_cast<long long>(o->mRangeEnd), static_cast<int>(o->mMaxRedirects),
                           o->mUseCookies ? "y" : "n");
        if (!o->mHeaders.empty() && On(kRequests, eZovLog_Severity_Debug)) {
            std::string lines;
            for (const std::string& line : o->mHeaders)
                lines += CurlPrivate::RedactHeaderLine(line) + "\n";
            ZovLog::PrintfWithText(kRequests, eZovLog_Severity_Debug, lines.c_str(),
                                   "%s(%u) Headers:", "CreateEasy", mIndex);
        }
        if (!o->mPostData.empty() && On(kRequests, eZovLog_Severity_Info))
            ZovLog::PrintfWithText(kRequests, eZovLog_Severity_Info,
                                   CurlPrivate::RedactPostData(o->mPostData).c_str(),
                                   "%s(%u) PostData ", "CreateEasy", mIndex);
        if (!o->mDownloadFilePath.empty() && On(kRequests, eZovLog_Severity_Info))
            ZovLog::PrintfWithText(kRequests, eZovLog_Severity_Info, o->mDownloadFilePath.c_str(),
                                   "%s(%u) DownloadPath ", "CreateEasy", mIndex);
        if (!o->mUploadFilePath.empty() && On(kRequests, eZovLog_Severity_Info))
            ZovLog::PrintfWithText(kRequests, eZovLog_Severity_Info, o->mUploadFilePath.c_str(),
                                   "%s(%u) UploadPath ", "CreateEasy", mIndex);
    }

    // Runs on the driver's thread. Adding the handle makes libcurl ask for a timeout through
    // MultiTimerCB, and the TimerCB that follows starts the transfer; nothing is sent from here
    // directly.
    void AddEasy(uint32_t number, IHTTP_Client::EHTTPType verb, const std::string& url,
                 CurlDoneFn done, IHTTP_Client::DataFn onData, HTTP_OptionsPtr options)
    {
        Request* r =
            CreateEasy(number, verb, url, std::move(done), std::move(onData), std::move(options));
        if (!r)
            return;
        if (mSettings.mBlocking) {
            PerformBlocking(*r);
            return;
        }
        if (On(kCurl, eZovLog_Severity_MoreInfo))
            ZovLog::Printf(kCurl, eZovLog_Severity_MoreInfo,
                           "adding easy %p to multi %p - %d others", static_cast<void*>(r->mEasy),
                           static_cast<void*>(mMulti), mRunning);
        // The settings may supply their own add function, whose result is treated like libcurl's.
        const CURLMcode code = mSettings.mAddHandle
                                   ? static_cast<CURLMcode>(mSettings.mAddHandle(mMulti, r->mEasy))
                                   : curl_multi_add_handle(mMulti, r->mEasy);
        if (!CheckMultiCode("AddEasy: curl_multi_add_handle", code)) {
            // The first argument is a multi code here, unlike in Finish, where it is an easy code.
            // The completion runs before DeleteEasy because it belongs to the request.
            if (r->mDone)
                r->mDone(code, 0, "curl_multi_add_handle failed", nullptr);
            DeleteEasy(r);
        }
    }

    // Occupies the driver's thread until the transfer ends, so other requests wait in the queue. A
    // cancel posted meanwhile runs afterwards, finds the number gone and answers false.
    void PerformBlocking(Request& r)
    {
        const CURLcode result = curl_easy_perform(r.mEasy);
        long status = 200;
        if (curl_easy_getinfo(r.mEasy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
            status = 200;
        char* effective = nullptr;
        curl_easy_getinfo(r.mEasy, CURLINFO_EFFECTIVE_URL, &effective);
        // The URL text belongs to the easy handle, so it is copied before DeleteEasy frees that
        // handle.
        const std::string effectiveURL = effective ? effective : "";
        Finish(r, effectiveURL, result, status);
        DeleteEasy(&r);
    }

    // Telemetry, observer and completion of a finished transfer.
    void Finish(Request& r, const std::string& effectiveURL, CURLcode result, long status)
    {
        // Usage and the observer get the status as the server gave it. The cases below may set it
        // to 0 for the caller.
        if (mSettings.mUsage)
            mSettings.mUsage->Record(r.mMark, effectiveURL, status, result,
                                     Cloud_HttpApiUsage::ElapsedMs(r.mMark));
        CurlPrivate::NotifyResponseObserver(effectiveURL, static_cast<int32_t>(status));
        std::string error = r.mErrorBuffer;
        int32_t code = result;
        // The result is tested as well because libcurl may try a host's next address after one was
        // refused. If that one worked, the transfer is a success and the refusal does not matter.
        if (r.mAddressRefused && result != CURLE_OK) {
            status = 0;
            error = Cloud_AddressFilter::kRefusedText;
        } else if (!r.mWriteError.empty()) {
            // The file lacks bytes: no success with a status.
            status = 0;
            error = r.mWriteError;
            if (code == CURLE_OK)
                code = CURLE_WRITE_ERROR;
        } else if (!r.mReplyError.empty() ||
                   (result == CURLE_OK && ChecksReply(r) && !ReplyComplete(r, status))) {
            // Refused by its expected size or range: the status stands, so
            // the caller can tell a whole reply to a range from a fault.
            error = r.mReplyError.empty() ? IHTTP_Client::kWrongLengthError : r.mReplyError;
            // A body that ended early but without an error still has CURLE_OK here: 1000 bytes
            // expected, 600 received, status 200. The code is changed so that a caller who looks
            // at it alone does not take the file for whole.
            if (code == CURLE_OK)
                code = CURLE_WRITE_ERROR;
        } else if (r.mBodyLimitHit) {
            // Stopped on purpose: the status and the bytes held stand.
            error = IHTTP_Client::BodyOverLimitError(MaxBodySize(r));
        } else if (result != CURLE_OK) {
            status = 0;
            if (error.empty())
                error = curl_easy_strerror(result);
        }
        if (r.mDone) {
            if (!mSettings.mBlocking) {
                // Closed before the completion so that the caller can open, move or read the
                // finished file. It must come after the checks above, since ChecksReply is true
                // only while the request still holds its download file.
                CloseDownloadFile(r);
                if (On(kRequests, eZovLog_Severity_Info))
                    ZovLog::Printf(kRequests, eZovLog_Severity_Info, "CurlResult(%u) code: %d(%s)",
                                   r.mNumber, static_cast<int>(status), error.c_str());
            }
            r.mDone(code, static_cast<int32_t>(status), error, r.mBody);
        }
    }

    // Has to follow each curl_multi_socket_action, because libcurl reports finished transfers only
    // through this queue. Several can end in one step, hence the loop.
    void CheckMultiInfo()
    {
        if (mVerbose)
            ZovLog::Printf(kCurl, eZovLog_Severity_Debug, "REMAINING: %d", mRunning);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(mMulti, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            CURL* easy = message->easy_handle;
            // Copied out now, because the message is no longer valid once its handle has been
            // removed below.
            const CURLcode result = message->data.result;
            Request* r = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, &r);
            char* effective = nullptr;
            curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            const std::string effectiveURL = effective ? effective : "";
            if (On(kCurl, eZovLog_Severity_MoreInfo))
                ZovLog::Printf(kCurl, eZovLog_Severity_MoreInfo, "%s DONE(%d left): %s => (%d) %s",
                               "CheckMultiInfo", mRunning,
                               r && r->mLogURL != r->mURL ? r->mLogURL.c_str()
                                                          : effectiveURL.c_str(),
                               static_cast<int>(result), r ? r->mErrorBuffer : "");
            curl_multi_remove_handle(mMulti, easy);
            if (!r)
                continue;
            // A completion may start or cancel requests: both are only posted, so the request map
            // does not change under this loop.
            Finish(*r, effectiveURL, result, status);
            DeleteEasy(r);
        }
    }

    // An unknown number gives false. When libcurl refuses the removal the answer is false too, but
    // the request is freed all the same.
    bool Cancel(uint32_t number)
    {
        auto found = mRequests.find(number);
        if (found == mRequests.end())
            return false;
        Request* r = found->second.get();
        bool ok = true;
        if (!mSettings.mBlocking)
            ok = CheckMultiCode("CancelRequest: curl_multi_remove_handle",
                                curl_multi_remove_handle(mMulti, r->mEasy));
        DeleteEasy(r);
        return ok;
    }

    void DeleteEasy(Request* r)
    {
        auto found = mRequests.find(r->mNumber);
        if (found != mRequests.end()) {
            // The pointer is compared because the number alone does not prove that the entry is
            // this request; another one may be stored under it.
            ZOV_ASSERT(found->second.get() == r);
            if (found->second.get() == r) {
                // Taken out of the map but kept alive until Cleanup is through, which still needs
                // its handles and files.
                std::unique_ptr<Request> owned = std::move(found->second);
                mRequests.erase(found);
                if (On(kRequests, eZovLog_Severity_Info))
                    ZovLog::Printf(kRequests, eZovLog_Severity_Info, "%s(%u): id: %u, total: %u",
                                   "DeleteEasy", mIndex, owned->mNumber,
                                   static_cast<unsigned>(mRequests.size()));
                Cleanup(*owned);
                return;
            }
        }
        Cleanup(*r);
    }

    // Called from Finish and again from Cleanup. The reset at the end makes the second call do
    // nothing.
    static void CloseDownloadFile(Request& r)
    {
        if (!r.mDownloadFile)
            return;
        if (On(kCurl, eZovLog_Severity_Debug))
            ZovLog::Printf(kCurl, eZovLog_Severity_Debug, "%s(%p) written bites: %zu",
                           "CloseDownloadFile", static_cast<void*>(&r),
                           static_cast<size_t>(r.mWritten));
        r.mDownloadFile->Flush();
        r.mDownloadFile->Close();
        r.mDownloadFile.reset();
    }

    // The easy handle goes first because it still refers to the header list and the form. The
    // pointers are cleared, so a second call does nothing. A handle that sits in the multi handle
    // has to be removed before, and the completion is not called from here.
    static void Cleanup(Request& r)
    {
        if (r.mEasy)
            curl_easy_cleanup(r.mEasy);
        r.mEasy = nullptr;
        if (r.mHeaderList)
            curl_slist_free_all(r.mHeaderList);
        r.mHeaderList = nullptr;
        if (r.mForm)
            curl_mime_free(r.mForm);
        r.mForm = nullptr;
        CloseDownloadFile(r);
        if (r.mUploadFile)
            r.mUploadFile->Close();
        r.mUploadFile.reset();
    }

    // libcurl callbacks.

    static size_t WriteCB(char* bytes, size_t size, size_t count, void* data)
    {
        // The body goes to one of three places: the download file, the data callback or the memory
        // stream. Returning less than n makes libcurl end the transfer with CURLE_WRITE_ERROR, so
        // each refusal first records its reason in the request, where Finish looks for it.
        Request& r = *static_cast<Request*>(data);
        const size_t n = size * count;
        if (r.mDriver->mVerbose)
            ZovLog::Printf(kCurl, eZovLog_Severity_Debug, "%s %d bytes (%s)", "WriteCB",
                           static_cast<int>(n), r.mLogURL.c_str());
        if (r.mDownloadFile) {
            // The first body bytes are the earliest point at which the headers of the final reply
            // are complete. The flag makes the check, and with it the validator callback, happen
            // once per transfer.
            if (ChecksReply(r) && !r.mReplyChecked) {
                r.mReplyChecked = true;
                CheckReply(r);
                if (r.mReplyError.empty() && !r.mReplyDiscarded && r.mOptions->mOnValidator)
                    r.mOptions->mOnValidator(Validator(r));
            }
            if (!r.mReplyError.empty())
                return 0; // stops the transfer
            // Claims the bytes as taken, so that an error page runs to its end and the caller gets
            // its status without the file being touched.
            if (r.mReplyDiscarded)
                return n;
            const uint64_t expected = r.mOptions ? r.mOptions->mExpectedBodySize : 0;
            // With 1000 bytes expected and 900 written, a chunk of 200 is refused as a whole: the
            // file keeps its 900 bytes and mWritten stays at 900.
            if (expected != 0 && r.mWritten + n > expected) {
                // Longer than announced: nothing past the length reaches the file.
                r.mReplyError = IHTTP_Client::kWrongLengthError;
                return 0; // stops the transfer
            }
            // With a file offset of 4096 and 1000 bytes already written, this chunk goes to
            // position 5096.
            if (!r.mDownloadFile->WriteAt(r.mFileBase + r.mWritten, n, bytes)) {
                ZovLog::Printf(kCurl, eZovLog_Severity_Warn,
                               "%s(%p) : Write failed for %s, error: %s", "WriteCB",
                               static_cast<void*>(&r), r.mDownloadFile->GetPath().c_str(),
                               r.mDownloadFile->GetLastError().c_str());
                if (r.mWriteError.empty())
                    r.mWriteError = "Write failed for " + r.mDownloadFile->GetPath() +
                                    ", error: " + r.mDownloadFile->GetLastError();
                return 0; // stops the transfer
            }
            // Moved forward only after a successful write, so both counters tell how much of the
            // file can be relied on for a resume.
            r.mWritten += n;
            if (r.mOptions && r.mOptions->mBytesWritten)
                r.mOptions->mBytesWritten->fetch_add(n);
        } else if (r.mOnData) {
            // The bytes lie in libcurl's buffer and are valid only during this call. A consumer
            // that needs them later has to copy them.
            r.mOnData(bytes, n);
        } else if (r.mBody) {
            const uint64_t limit = MaxBodySize(r);
            const uint64_t held = r.mBody->GetLength();
            // Asked only while nothing is held, so it decides at the first bytes. A reply without
            // an announced length counts as 0 here and is caught by the running total below.
            if (limit != 0 && held == 0 && AnnouncedLength(r) > limit) {
                // Announced as too long: refused before any of it is held.
                RefuseBody(r, limit);
                return 0; // stops the transfer
            }
            if (limit != 0 && held + n > limit) {
                // Keep one byte past the limit so the caller sees the excess,
                // then stop: the rest of the body is never read.
                const uint64_t keep = limit + 1 > held ? limit + 1 - held : 0;
                // With a limit of 10, 8 bytes held and 5 arriving, 3 are kept, which makes 11: one
                // more than the limit.
                if (keep > 0)
                    r.mBody->Write(bytes, static_cast<size_t>(std::min<uint64_t>(keep, n)), 0);
                RefuseBody(r, limit);
                return 0; // stops the transfer
            }
            r.mBody->Write(bytes, n, 0);
        }
        return n;
    }

    // A download to a file with an expected size or a range is checked
    // before its body is written (HTTP_Options::mExpectedBodySize).
    static bool ChecksReply(const Request& r)
    {
        // Applies while the download file is open. A range with only an end set does not count as
        // one here, so it is checked only when an expected size is given too.
        const HTTP_Options* o = r.mOptions.get();
        return r.mDownloadFile && o && (o->mExpectedBodySize != 0 || o->mRangeStart >= 0);
    }

    static long ResponseCode(const Request& r)
    {
        long status = 0;
        curl_easy_getinfo(r.mEasy, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }

    // A checked 2xx that ended without an error holds all it should.
    static bool ReplyComplete(const Request& r, long status)
    {
        // The one check that also covers a reply without any body, for which WriteCB never runs: a
        // 200 with 1000 bytes expected and none written is incomplete. Other statuses pass, since
        // their bodies were not written.
        const uint64_t expected = r.mOptions->mExpectedBodySize;
        return status < 200 || status > 299 || expected == 0 || r.mWritten == expected;
    }

    // Sets mReplyError when the reply is not the one asked for, or
    // mReplyDiscarded when it is no 2xx (its body is not the resource's).
    static void CheckReply(Request& r)
    {
        // Runs inside WriteCB, when status and headers are known but nothing has been written yet.
        const HTTP_Options& o = *r.mOptions;
        const long status = ResponseCode(r);
        if (status < 200 || status > 299) {
            r.mReplyDiscarded = true;
            return;
        }
        const bool ranged = o.mRangeStart >= 0;
        if (status == 206) {
            curl_header* header = nullptr;
            int64_t first = -1;
            int64_t last = -1;
            // Index 0 and request -1 ask for the first such header of the last reply in a redirect
            // chain. For start 100, end 199 and 100 bytes expected, "bytes 100-199/5000" passes
            // because 199 - 100 + 1 is 100, while "bytes 100-149/5000" is refused. A 206 is also
            // refused when no range start was asked for.
            if (!ranged ||
                curl_easy_header(r.mEasy, "Content-Range", 0, CURLH_HEADER, -1, &header) !=
                    CURLHE_OK ||
                !header || !ParseContentRange(header->value, first, last) ||
                first != o.mRangeStart || (o.mRangeEnd >= 0 && last != o.mRangeEnd) ||
                (o.mExpectedBodySize != 0 &&
                 static_cast<uint64_t>(last - first + 1) != o.mExpectedBodySize)) {
                r.mReplyError = IHTTP_Client::kWrongRangeError;
                return;
            }
        } else if (ranged && o.mRangeStart != 0) {
            // A whole resource answers a range only when the range starts at 0.
            r.mReplyError = IHTTP_Client::kWrongRangeError;
            return;
        }
        // Stays -1 when the server announces no length, as with a chunked reply. Such a reply
        // passes here, and its bytes are counted in WriteCB and ReplyComplete. A whole 5000-byte
        // resource sent for the range 0-99 fails here when 100 bytes are expected.
        curl_off_t announced = -1;
        if (curl_easy_getinfo(r.mEasy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) !=
            CURLE_OK)
            announced = -1;
        if (o.mExpectedBodySize != 0 && announced >= 0 &&
            static_cast<uint64_t>(announced) != o.mExpectedBodySize)
            r.mReplyError = IHTTP_Client::kWrongLengthError;
    }

    // The reply's strong ETag, else its Last-Modified date, else empty.
    static std::string Validator(const Request& r)
    {
        curl_header* header = nullptr;
        // An ETag starting with "W/" is weak, and If-Range needs a strong one, so a weak or empty
        // tag falls through to the date.
        if (curl_easy_header(r.mEasy, "ETag", 0, CURLH_HEADER, -1, &header) == CURLHE_OK &&
            header && header->value && std::strncmp(header->value, "W/", 2) != 0 &&
            *header->value)
            return header->value;
        if (curl_easy_header(r.mEasy, "Last-Modified", 0, CURLH_HEADER, -1, &header) ==
                CURLHE_OK &&
            header && header->value)
            return header->value;
        return {};
    }

    // "bytes FIRST-LAST/TOTAL" (TOTAL may be "*").
    static bool ParseContentRange(const char* value, int64_t& first, int64_t& last)
    {
        long long a = -1;
        long long b = -1;
        char slash = 0;
        if (!value || std::sscanf(value, " bytes %lld-%lld%c", &a, &b, &slash) != 3 ||
            slash != '/' || a < 0 || b < a)
            return false;
        first = a;
        last = b;
        return true;
    }

    static uint64_t MaxBodySize(const Request& r)
    {
        // A request without options gets the default of 64 MiB (67108864 bytes). A 0 in the
        // options is passed on and means no limit to WriteCB.
        return r.mOptions ? r.mOptions->mMaxBodySize : HTTP_Options::kDefaultMaxBodyBytes;
    }

    // The length the reply announced (Content-Length), 0 when none.
    static uint64_t AnnouncedLength(const Request& r)
    {
        curl_off_t length = -1;
        if (curl_easy_getinfo(r.mEasy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
            return 0;
        // libcurl reports -1 for an unknown length; as 0 it can never exceed a limit.
        return length > 0 ? static_cast<uint64_t>(length) : 0;
    }

    // One line per refused reply, naming its URL without the query (which
    // may carry a key).
    static void RefuseBody(Request& r, uint64_t limit)
    {
        r.mBodyLimitHit = true;
        // Without a "?" or "#" the search gives npos, and the whole text is kept.
        const std::string shown = r.mLogURL.substr(0, r.mLogURL.find_first_of("?#"));
        ZovLog::Printf(kCurl, eZovLog_Severity_Warn,
                       "reply over %llu bytes refused, transfer stopped: %s",
                       static_cast<unsigned long long>(limit), shown.c_str());
    }

    static size_t HeaderCB(char* bytes, size_t size, size_t count, void* data)
    {
        Request& r = *static_cast<Request*>(data);
        const size_t n = size * count;
        if (r.mDriver->mVerbose)
            ZovLog::Printf(kCurl, eZovLog_Severity_Debug, "%s %d bytes (%s)", "HeaderCB",
                           static_cast<int>(n), r.mLogURL.c_str());
        if (r.mOptions && r.mOptions->mResponseHeaders) {
            ZovCharBlock& block = *r.mOptions->mResponseHeaders;
            // libcurl passes one header line per call, and each is put behind the earlier ones.
            // The old size is read before the block grows and Data() after it, so the copy lands
            // in the right place even when growing moves the memory.
            block.SetGrowth(true);
            const uint64_t old = block.Size();
            block.Resize(static_cast<size_t>(old + n));
            block.SetSize(old + n);
            std::memcpy(block.Data() + old, bytes, n);
        }
        return n;
    }

    static size_t ReadCB(char* buffer, size_t size, size_t count, void* data)
    {
        Request& r = *static_cast<Request*>(data);
        const size_t room = size * count;
        // Returning 0 tells libcurl that the upload is complete.
        if (r.mUploadPos >= r.mUploadSize)
            return 0;
        // 100000 bytes with room for 65536 go out as 65536, then 34464, and the next call returns
        // 0.
        const size_t step =
            static_cast<size_t>(std::min<uint64_t>(room, r.mUploadSize - r.mUploadPos));
        if (r.mOptions && r.mOptions->mUploadData) {
            std::memcpy(buffer, r.mOptions->mUploadData->Data() + r.mUploadPos, step);
        } else if (r.mUploadFile) {
            if (!r.mUploadFile->ReadAt(r.mUploadPos, step, buffer))
                return 0;
        } else {
            return 0;
        }
        r.mUploadPos += step;
        return step;
    }

    static int ProgressCB(void* data, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal,
                          curl_off_t upNow)
    {
        Request& r = *static_cast<Request*>(data);
        // Both directions are added up: 100 of 100 bytes sent and 50 of 200 received are reported
        // as 150 of 300. A total that libcurl does not know yet counts as 0.
        if (r.mOptions && r.mOptions->mProgress)
            r.mOptions->mProgress(static_cast<uint64_t>(downNow + upNow),
                                  static_cast<uint64_t>(downTotal + upTotal));
        return 0;
    }

    static int DebugCB(CURL*, curl_infotype type, char* text, size_t size, void*)
    {
        if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT)
            return 0; // bodies and TLS records never reach the log
        // A block can hold several header lines, while the redaction takes one line at a time, so
        // the block is split. Carriage returns and blank lines are dropped, and a last line
        // without a line feed is still taken.
        std::string block(text, size);
        std::string out;
        size_t start = 0;
        while (start < block.size()) {
            size_t end = block.find('\n', start);
            if (end == std::string::npos)
                end = block.size();
            std::string line = block.substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                out += CurlPrivate::RedactHeaderLine(line) + "\n";
            start = end + 1;
        }
        if (!out.empty())
            ZovLog::PrintfWithText(kCurl, eZovLog_Severity_Debug, out.c_str(), "curl %s",
                                   type == CURLINFO_TEXT        ? "*"
                                   : type == CURLINFO_HEADER_IN ? "<"
                                                                : ">");
        return 0;
    }

    // False (and the request marked) when the options refuse the address.
    static bool AddressAllowed(Request& r, const curl_sockaddr* address)
    {
        // libcurl asks with the resolved address it is about to connect to, so a public host name
        // that resolves to a local address is caught, and so is a new connection opened for a
        // redirect.
        if (!r.mOptions || !r.mOptions->mPublicAddressesOnly ||
            Cloud_AddressFilter::MayConnect(&address->addr,
                                            r.mDriver->mSettings.mAllowedLocalAddresses))
            return true;
        ZovLog::Printf(kCurl, eZovLog_Severity_Warn, "%s: address %s refused for %s", "OpenSocket",
                       Cloud_AddressFilter::ToText(&address->addr).c_str(), r.mLogURL.c_str());
        r.mAddressRefused = true;
        return false;
    }

    // A plain socket that asio does not know. No close callback is set for it, so libcurl closes
    // it itself.
    static curl_socket_t OpenBlockingSocket(void* data, curlsocktype, curl_sockaddr* address)
    {
        if (!AddressAllowed(*static_cast<Request*>(data), address))
            return CURL_SOCKET_BAD;
        return ::socket(address->family, address->socktype, address->protocol);
    }

    static curl_socket_t OpenSocket(void* data, curlsocktype purpose, curl_sockaddr* address)
    {
        Request& request = *static_cast<Request*>(data);
        auto* self = request.mDriver;
        if (On(kCurl, eZovLog_Severity_MoreInfo))
            ZovLog::Printf(kCurl, eZovLog_Severity_MoreInfo,
                           "%s: purpose: %d, address family: %d, sockettype: %d, protocol: %d",
                           "OpenSocket", purpose, address->family, address->socktype,
                           address->protocol);
        // Only ordinary IP connections can be wrapped in a SocketDesc, so other purposes and
        // address families are turned away before a socket exists.
        if (purpose != CURLSOCKTYPE_IPCXN ||
            (address->family != AF_INET && address->family != AF_INET6)) {
            ZovLog::Printf(kCurl, eZovLog_Severity_Error,
                           "%s : Unable to open socket, purpose: %d, address family: %d, "
                           "sockettype: %d, protocol: %d",
                           "OpenSocket", purpose, address->family, address->socktype,
                           address->protocol);
            return CURL_SOCKET_BAD;
        }
        if (!AddressAllowed(request, address))
            return CURL_SOCKET_BAD;
        auto desc = std::make_shared<SocketDesc>(*self->mIO, address->family);
        if (desc->mOpenError) {
            ZovLog::Printf(kCurl, eZovLog_Severity_Error, "%s: error %d (%s) opening socket",
                           "OpenSocket", desc->mOpenError.value(),
                           desc->mOpenError.message().c_str());
            return CURL_SOCKET_BAD;
        }
        if (On(kCurl, eZovLog_Severity_MoreInfo))
            ZovLog::Printf(kCurl, eZovLog_Severity_MoreInfo, "opened socket %d", desc->mDescriptor);
        // The map becomes the owner, under the descriptor by which libcurl names the socket in
        // every later callback.
        self->mSockets[desc->mDescriptor] = desc;
        return desc->mDescriptor;
    }

    static int CloseSocket(void* data, curl_socket_t socket)
    {
        auto* self = static_cast<CurlMultiDriver*>(data);
        if (On(kCurl, eZovLog_Severity_MoreInfo))
            ZovLog::Printf(kCurl, eZovLog_Severity_MoreInfo, "%s : %d", "CloseSocket", socket);
        // Dropping the entry destroys the SocketDesc, and that closes the descriptor. libcurl does
        // not close it itself once this callback is set.
        self->mSockets.erase(socket);
        return 0;
    }

    // libcurl calls this when it wants a socket watched differently. The stored pointer is null
    // until curl_multi_assign has set it, so a first call starts from CURL_POLL_NONE.
    static int SockCB(CURL*, curl_socket_t socket, int what, void* data, void* stored)
    {
        auto* self = static_cast<CurlMultiDriver*>(data);
        if (self->mVerbose)
            ZovLog::Printf(kCurl, eZovLog_Severity_Debug, "%s: socket=%d, what=%s, sockp=%p",
                           "SockCB", socket, ActionName(what), stored);
        // No wait is cancelled here. One that still fires goes through EventCB, where an answer of
        // CURLM_BAD_SOCKET is accepted.
        if (what == CURL_POLL_REMOVE)
            return 0;
        int* action = static_cast<int*>(stored);
        // Read before SetSock, which writes the new action into the same int.
        const int old = action ? *action : CURL_POLL_NONE;
        int* current = self->SetSock(socket, what, old);
        if (action) {
            ZOV_ASSERT(current == action);
        } else if (current) {
            curl_multi_assign(self->mMulti, socket, current);
        }
        return 0;
    }

    // Starts waits only for directions that were not wanted before, because a wait for the others
    // is already pending: going from IN to INOUT adds just an OUT wait. Going from INOUT to IN
    // cancels nothing; EventCB drops the leftover OUT wait as stale.
    int* SetSock(curl_socket_t socket, int action, int old)
    {
        auto found = mSockets.find(socket);
        if (found == mSockets.end()) {
            if (mVerbose)
                ZovLog::Printf(kCurl, eZovLog_Severity_Debug,
                               "socket %d is a c-ares socket, ignoring", socket);
            // Null tells SockCB to assign nothing, so later calls for this socket end up here
            // again.
            return nullptr;
        }
        std::shared_ptr<SocketDesc> desc = found->second;
        desc->mAction = action;
        const bool wantIn = action == CURL_POLL_IN || action == CURL_POLL_INOUT;
        const bool hadIn = old == CURL_POLL_IN || old == CURL_POLL_INOUT;
        const bool wantOut = action == CURL_POLL_OUT || action == CURL_POLL_INOUT;
        const bool hadOut = old == CURL_POLL_OUT || old == CURL_POLL_INOUT;
        if (wantIn && !hadIn)
            Watch(desc, CURL_POLL_IN);
        if (wantOut && !hadOut)
            Watch(desc, CURL_POLL_OUT);
        return &desc->mAction;
    }

    // Waits for readiness once and moves no data; libcurl does the reading and writing. EventCB
    // has to call it again for further events. The weak pointer keeps a pending wait from holding
    // a closed socket open.
    void Watch(const std::shared_ptr<SocketDesc>& desc, int direction)
    {
        std::weak_ptr<SocketDesc> weak = desc;
        desc->mSocket.async_wait(direction == CURL_POLL_IN ? asio::ip::tcp::socket::wait_read
                                                           : asio::ip::tcp::socket::wait_write,
                                 [this, weak, direction](const boost::system::error_code& ec) {
                                     EventCB(ec, weak, direction);
                                 });
    }

    void EventCB(const boost::system::error_code& ec, const std::weak_ptr<SocketDesc>& weak,
                 int direction)
    {
        std::shared_ptr<SocketDesc> desc = weak.lock();
        if (!desc) {
            if (mVerbose)
                ZovLog::Printf(kCurl, eZovLog_Severity_Debug, "%s event_cb: socket already closed",
                               "EventCB");
            return;
        }
        // libcurl has since stopped asking for this direction, so the event is dropped and the
        // wait is not renewed.
        if (desc->mAction != direction && desc->mAction != CURL_POLL_INOUT)
            return; // stale wait
        if (ec == asio::error::operation_aborted)
            return;
        // A failed wait is passed on as a socket error, so that libcurl fails the transfer itself
        // and it ends in CheckMultiInfo like any other.
        const int mask = ec ? CURL_CSELECT_ERR
                            : (direction == CURL_POLL_IN ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
        const int descriptor = desc->mDescriptor;
        // If this reference were kept, CloseSocket would only erase the map entry, and the
        // descriptor would stay open until the end of this function.
        desc.reset(); // libcurl may close it during the action
        if (!CheckMultiCode("event_cb: curl_multi_socket_action",
                            curl_multi_socket_action(mMulti, descriptor, mask, &mRunning)))
            return;
        CheckMultiInfo();
        if (mRunning < 1) {
            if (mVerbose)
                ZovLog::Printf(kCurl, eZovLog_Severity_Debug, "%s last transfer done, kill timeout",
                               "EventCB");
            mTimer->cancel();
        }
        // Locked again because both calls above can close the socket: libcurl during its action,
        // CheckMultiInfo when it frees a request.
        desc = weak.lock();
        if (!desc) {
            if (mVerbose)
                ZovLog::Printf(kCurl, eZovLog_Severity_Debug,
                               "%s event_cb: socket closed after curl_multi_socket_action",
                               "EventCB");
            return;
        }
        // Waits fire once, so this one is renewed as long as libcurl still wants the direction and
        // transfers are running. After an error it is not, since the same error would come back at
        // once.
        if (!ec && (desc->mAction == direction || desc->mAction == CURL_POLL_INOUT) &&
            mRunning != 0)
            Watch(desc, direction);
    }

    static int MultiTimerCB(CURLM*, long timeoutMs, void* data)
    {
        auto* self = static_cast<CurlMultiDriver*>(data);
        // libcurl has one timeout at a time, and each call replaces the one before. The cancelled
        // wait reaches TimerCB with an error and is ignored there.
        self->mTimer->cancel();
        if (timeoutMs <= 0) {
            if (self->mVerbose)
                ZovLog::Printf(kCurl, eZovLog_Severity_Debug, "%s - posting timer immediately",
                               "MultiTimerCB");
            std::weak_ptr<CurlMultiDriver> weak = self->weak_from_this();
            // Posted and not called directly, because libcurl forbids calling
            // curl_multi_socket_action from inside its own callback. The weak pointer covers a
            // driver that is gone by the time the handler runs.
            asio::post(*self->mIO, [weak]() {
                if (auto driver = weak.lock())
                    driver->TimerCB(boost::system::error_code());
            });
            return 0;
        }
        if (self->mVerbose)
            ZovLog::Printf(kCurl, eZovLog_Severity_Debug, "%s - arming timer in %d ms",
                           "MultiTimerCB", static_cast<int>(timeoutMs));
        self->mTimer->expires_after(std::chrono::milliseconds(timeoutMs));
        self->mTimer->async_wait(
            [self](const boost::system::error_code& ec) { self->TimerCB(ec); });
        return 0;
    }

    // Runs libcurl's due timeouts, which start new transfers and end those past their deadline;
    // finished ones are therefore collected afterwards.
    void TimerCB(const boost::system::error_code& ec)
    {
        if (ec)
            return;
        if (mVerbose)
            ZovLog::Printf(kCurl, eZovLog_Severity_Debug, "TimerCB");
        CheckMultiCode("TimerCB: curl_multi_socket_action",
                       curl_multi_socket_action(mMulti, CURL_SOCKET_TIMEOUT, 0, &mRunning));
        CheckMultiInfo();
    }

    uint32_t mIndex;
    Ntwk_CurlSettings mSettings;
    std::shared_ptr<asio::io_context> mIO;
    // Keeps the io_context running while it has nothing to do; Stop releases it.
    std::shared_ptr<asio::executor_work_guard<asio::io_context::executor_type>> mGuard;
    std::shared_ptr<asio::steady_timer> mTimer;
    std::shared_ptr<ZovThread> mThread;
    CURLM* mMulti = nullptr;
    // The number of running transfers, as curl_multi_socket_action last reported it. Adding a
    // handle does not change it until the next action.
    int mRunning = 0;
    // The sockets opened through OpenSocket, by descriptor. A descriptor missing here is not
    // watched.
    std::map<int, std::shared_ptr<SocketDesc>> mSockets;
    bool mVerbose = false;
    // The one counter that callers' threads change themselves, hence atomic.
    std::atomic<uint32_t> mCounter{0};
    // Owns each request from CreateEasy to DeleteEasy; libcurl and the callbacks hold raw pointers
    // into it.
    std::map<uint32_t, std::unique_ptr<Request>> mRequests;
};

} // namespace

// Returns a driver whose thread is already running. The shared_ptr has to exist before any request
// is added, since weak_from_this gives nothing until then.
std::shared_ptr<Ntwk_CurlMulti> Ntwk_CurlMulti::Create(uint32_t index,
                                                       const Ntwk_CurlSettings& settings)
{
    auto driver = std::make_shared<CurlMultiDriver>(index, settings);
    driver->Start();
    return driver;
}
