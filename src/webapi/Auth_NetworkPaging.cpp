// Array replies collected over the pages that the web API announces in its
// Link response header (RFC 8288), up to the reply shape's maximum count.

#include "webapi/Auth_NetworkPrivate.h"

#include "foundation/log/ZovLog.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Decimal text to a number, 0 for anything else (and for values beyond the
// 32-bit range).
int32_t ToInt32(std::string_view text)
{
    if (text.empty() || text.size() > 10)
        return 0;
    int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return value > INT32_MAX ? 0 : static_cast<int32_t>(value);
}

std::string_view QueryValue(std::string_view url, std::string_view key, bool& found)
{
    found = false;
    const size_t mark = url.find('?');
    if (mark == std::string_view::npos)
        return {};
    std::string_view query = url.substr(mark + 1);
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view field = query.substr(0, amp);
        const size_t equals = field.find('=');
        if (field.substr(0, equals) == key) {
            found = true;
            return equals == std::string_view::npos ? std::string_view() : field.substr(equals + 1);
        }
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

} // namespace

Auth_Network::NextPage Auth_Network::ReadNextPage(const char* headers, size_t length)
{
    NextPage next;
    if (!headers)
        return next;
    std::string_view block(headers, length);
    if (const size_t nul = block.find('\0'); nul != std::string_view::npos)
        block = block.substr(0, nul);
    // Only the headers of the last response count: earlier ones belong to
    // failed attempts or to redirects.
    std::vector<std::string_view> lines;
    size_t begin = 0;
    while (begin < block.size()) {
        size_t end = block.find('\n', begin);
        if (end == std::string_view::npos)
            end = block.size();
        std::string_view line = block.substr(begin, end - begin);
        if (StartsWithIgnoringCase(line, "HTTP/"))
            lines.clear();
        lines.push_back(line);
        begin = end + 1;
    }
    for (std::string_view line : lines) {
        if (!StartsWithIgnoringCase(line, "link:"))
            continue;
        line.remove_prefix(5);
        size_t lt = line.find('<');
        while (lt != std::string_view::npos) {
            const size_t nextLt = line.find('<', lt + 1);
            const std::string_view piece =
                line.substr(lt + 1, nextLt == std::string_view::npos ? std::string_view::npos
                                                                     : nextLt - lt - 1);
            const size_t gt = piece.find('>');
            if (gt != std::string_view::npos &&
                piece.substr(gt).find("rel=\"next") != std::string_view::npos) {
                const std::string_view url = piece.substr(0, gt);
                bool found = false;
                const std::string_view page = QueryValue(url, "page", found);
                if (found)
                    next.mPage = ToInt32(page);
                const std::string_view perPage = QueryValue(url, "per_page", found);
                if (found)
                    next.mPerPage = ToInt32(perPage);
            }
            lt = nextLt;
        }
        break; // the first Link line of the response
    }
    return next;
}

namespace AuthNetworkPrivate {

namespace {

// No real catalogue reaches this many pages: a server whose links keep
// moving forward past it would page for ever.
constexpr int32_t kMaxPages = 10000;

// The pools of the pages whose elements a collected list holds, newest first.
struct PagePools {
    std::shared_ptr<void> mEarlier;
    ZovJsonDocumentPtr mPage;
};

} // namespace

void PreparePage(Request& request)
{
    HTTP_Options& options = *request.mProps.mOptions;
    if (!options.mResponseHeaders)
        options.mResponseHeaders = std::make_shared<ZovCharBlock>();
    if (request.mProps.mMaxCount == 1 && request.mUrl)
        request.mUrl->AddParameter("per_page", "1", true);
}

void CollectPage(Request request, ZovJsonDocumentPtr page)
{
    Auth_Network::GetProps& props = request.mProps;
    if (!props.mCollected || !props.mCollected->IsArray())
        props.mCollected = std::make_shared<ZovJsonDocument>(ZovJson::kArrayType);
    ZovJsonDocument& collected = *props.mCollected;
    const uint32_t have = collected.Size();
    const uint32_t room = props.mMaxCount > have ? props.mMaxCount - have : 0;
    const uint32_t take = std::min<uint32_t>(page->Size(), room);
    if (take > 0) {
        // The page is this request's own: its elements move over, and the
        // collected list keeps the page's pool (which holds their members)
        // alive instead of copying them.
        for (uint32_t i = 0; i < take; ++i)
            collected.PushBack((*page)[i].Move(), collected.GetAllocator());
        collected.SetAllocatorOwner(
            std::make_shared<PagePools>(PagePools{collected.GetAllocatorOwner(), page}));
    }
    if (ZovLogCategories::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Debug)) {
        const std::string text = request.mUrl ? request.mUrl->GetURL(true) : "<empty URL>";
        ZovLog::PrintfWithText(eZovLog_Category_Authlib, eZovLog_Severity_Debug, text.c_str(),
                               "GetAPI2Data - request successful: max res - %u", props.mMaxCount);
    }
    const ZovCharBlockPtr& headers = props.mOptions ? props.mOptions->mResponseHeaders : nullptr;
    if (props.mMaxCount >= 2 && collected.Size() < props.mMaxCount && headers && request.mUrl &&
        page->Size() > 0) {
        const Auth_Network::NextPage next =
            Auth_Network::ReadNextPage(headers->Data(), static_cast<size_t>(headers->Size()));
        const std::string current = request.mUrl->GetParameter("page");
        const int32_t currentPage = current.empty() ? 1 : std::max(1, std::atoi(current.c_str()));
        if (next.mPage > kMaxPages) {
            ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Error,
                           "GetAPI2Data - next page %d is past the %d-page limit",
                           static_cast<int>(next.mPage), static_cast<int>(kMaxPages));
            if (request.mDone)
                request.mDone(nullptr, Auth_Error(ZovSrv_ErrorKeys::kAuthRemoteDataError,
                                                  "more than 10000 pages"));
            return;
        }
        // A link that does not move forward would page for ever.
        if (next.mPage > currentPage) {
            request.mUrl->AddParameter("page", std::to_string(next.mPage), true);
            request.mUrl->AddParameter("per_page", std::to_string(next.mPerPage), true);
            headers->SetSize(0);
            headers->Resize(0);
            Auth_Network(request.mLink.lock())
                .DoGetAPI2Data(request.mUrl, std::move(request.mDone), props, request.mAttempt);
            return;
        }
    }
    if (request.mDone)
        request.mDone(props.mCollected, Auth_Error());
}

} // namespace AuthNetworkPrivate
