#include "cloud/IHTTP_Client.h"

std::string HTTP_Cookie::ToCookieLine() const
{
    return mDomain + "\t" + (mTailMatch ? "true" : "false") + "\t" + mPath + "\t" +
           (mSecure ? "true" : "false") + "\t" + std::to_string(mExpires) + "\t" + mName + "\t" +
           mValue;
}

const char* IHTTP_Client::GetHTTPTypeName(int32_t verb)
{
    static const char* const kNames[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH"};
    return verb >= 0 && verb <= eHTTP_PATCH ? kNames[verb] : "UNKNOWN";
}

std::shared_ptr<std::string> IHTTP_Client::ToStringPtr(const ZovCharStreamPtr& stream)
{
    if (!stream)
        return nullptr;
    auto text = std::make_shared<std::string>();
    text->reserve(static_cast<size_t>(stream->GetLength()));
    stream->ForEachChunk(0, stream->GetLength(),
                         [&text](const char* piece, size_t count) { text->append(piece, count); });
    return text;
}

ZovJsonDocumentPtr IHTTP_Client::ToJSONPtr(const ZovCharStreamPtr& stream)
{
    if (!stream)
        return nullptr;
    const uint64_t length = stream->GetLength();
    if (length == 0)
        return nullptr;
    stream->Put('\0');
    auto document = std::make_shared<ZovJsonDocument>();
    if (stream->GetChunks().size() == 1) {
        document->Parse(stream->GetChunks().front()->Data(), static_cast<size_t>(length));
    } else {
        const ZovCharBlockPtr whole = stream->Gather(0, length + 1);
        document->Parse(whole->Data(), static_cast<size_t>(length));
    }
    // The stream keeps its body as it was received.
    stream->Truncate(length);
    if (document->HasParseError())
        return nullptr;
    return document;
}
