#pragma once
// The request layer's own types, shared by its files.

#include "foundation/log/ZovLogCategories.h"
#include "webapi/Auth_CloudLink.h"
#include "webapi/Auth_Network.h"

#include <cstdint>
#include <string>
#include <utility>

namespace AuthNetworkPrivate {

// What distinguishes the verbs: names of their log lines and reports, the
// level and categories of their lines and the reply check.
struct VerbInfo {
    IHTTP_Client::EHTTPType mVerb;
    const char* mRequestName;
    const char* mReplyFormat;
    const char* mRetryFormat;
    const char* mReportName;
    ZovLog_Severity mSeverity;
    ZovLog_Category mCategories[2];
    // How many of the categories take the request line, retry warnings and
    // failure reports.
    uint32_t mRequestCategories;
    uint32_t mReplyCategories;
    int32_t mDataCheck;
    bool mContentType;
    bool mBody;
};

// One request on its way through its attempts (and pages).
struct Request {
    const VerbInfo* mInfo;
    Auth_URLPtr mUrl;
    std::string mData;
    Auth_Network::Completion mDone;
    Auth_Network::GetProps mProps;
    int32_t mAttempt;
    // The link it is sent through, asked again at each attempt.
    std::weak_ptr<Auth_CloudLink> mLink;
};

// Whether a URL's host may see the account's authorisation: the web API
// host (of apiBase) and the cloud base host and its subdomains.
bool IsAccountHost(const std::string& url, const std::string& apiBase);
// Sends the request's current attempt.
void Send(Request request);
// On the main context: retry, collect a page, or complete.
void HandleReply(Request request, int64_t start, int32_t code, const std::string& message,
                 ZovJsonDocumentPtr reply);

// Paging (Auth_NetworkPaging.cpp): before every attempt of an array GET, and
// with each page that passed its check (whose elements it takes).
void PreparePage(Request& request);
void CollectPage(Request request, ZovJsonDocumentPtr page);

// Thin and universal version lists (Auth_NetworkThin.cpp). The merge keeps
// the valid thin records and the valid universal records of versions the
// thin list lacks, newest first, at most maxCount, as a new document.
ZovJsonDocumentPtr MergeThinAndUniversalVersionLists(const ZovJsonDocumentPtr& universal,
                                                     const ZovJsonDocumentPtr& thin,
                                                     bool orderByCreatedAt, uint32_t maxCount);
// The result of the two queries: the universal one decides, except that a
// failed universal query still succeeds with the thin versions, if any.
std::pair<ZovJsonDocumentPtr, Auth_Error>
CombineThinAndUniversalVersionLists(const ZovJsonDocumentPtr& universal,
                                    const Auth_Error& universalError,
                                    const ZovJsonDocumentPtr& thin, const Auth_Error& thinError,
                                    bool orderByCreatedAt, uint32_t maxCount);

} // namespace AuthNetworkPrivate
