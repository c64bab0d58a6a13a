/*
 * Turns received bodies into text or JSON and provides small text forms for cookies, verbs and the
 * size-limit error. JSON is parsed as a whole first; if that fails, a top-level array is split
 * into its elements and the readable ones are kept. The stream is extended for parsing and then
 * cut back to its received length.
 */
#include "cloud/IHTTP_Client.h"

#include <cctype>
#include <string>

// Seven fields parted by tabs, in the order of the Netscape cookie file format that curl reads.
std::string HTTP_Cookie::ToCookieLine() const
{
    return mDomain + "\t" + (mTailMatch ? "true" : "false") + "\t" + mPath + "\t" +
           (mSecure ? "true" : "false") + "\t" + std::to_string(mExpires) + "\t" + mName + "\t" +
           mValue;
}

const char* IHTTP_Client::GetHTTPTypeName(int32_t verb)
{
    // Indexed by the verb's value, so the order must match the enum and a new verb needs its name
    // here.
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

namespace {

// The elements of a top-level array text, each parsed on its own: those that
// parse are kept, the others (nested too deep, say) are counted in skipped.
// Null when the text is not an array whose brackets and strings close.
ZovJsonDocumentPtr ParseElements(const char* text, size_t length, size_t& skipped)
{
    size_t i = 0;
    while (i < length && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i == length || text[i] != '[')
        return nullptr;
    auto result = std::make_shared<ZovJsonDocument>();
    result->SetArray();
    // Counts the brackets open inside the current element, so only commas at depth 0 split. The
    // text [1,{"a":2,"b":3},x] gives two kept elements and one skipped.
    size_t depth = 0;
    size_t start = i + 1;
    bool inString = false;
    for (++i; i < length; ++i) {
        const char c = text[i];
        if (inString) {
            // Steps over the escaped character, so that \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if ((c == ',' || c == ']') && depth == 0) {
            const std::string element(text + start, i - start);
            // Blank pieces are dropped without being counted, so "[]" gives an empty array and
            // "[1,,2]" leaves skipped at 0.
            if (element.find_first_not_of(" \t\r\n") != std::string::npos) {
                ZovJsonDocument one;
                one.Parse(element.c_str(), element.size());
                if (one.HasParseError()) {
                    ++skipped;
                } else {
                    // Copied with the result's allocator, because the parsed element is destroyed
                    // at the end of this pass.
                    ZovJsonValue copy(one, result->GetAllocator());
                    result->PushBack(copy, result->GetAllocator());
                }
            }
            start = i + 1;
            if (c == ']')
                return result;
        }
    }
    return nullptr;
}

} // namespace

ZovJsonDocumentPtr IHTTP_Client::ToJSONPtr(const ZovCharStreamPtr& stream)
{
    size_t skipped = 0;
    return ToJSONPtr(stream, skipped);
}

ZovJsonDocumentPtr IHTTP_Client::ToJSONPtr(const ZovCharStreamPtr& stream, size_t& skipped)
{
    if (!stream)
        return nullptr;
    const uint64_t length = stream->GetLength();
    if (length == 0)
        return nullptr;
    // Ends the text with a NUL for the parser. This may add a chunk, so the chunks are counted
    // afterwards, and gathering takes length + 1 bytes to include it.
    stream->Put('\0');
    auto document = std::make_shared<ZovJsonDocument>();
    ZovCharBlockPtr whole;
    const char* text = nullptr;
    if (stream->GetChunks().size() == 1) {
        text = stream->GetChunks().front()->Data();
    } else {
        whole = stream->Gather(0, length + 1);
        text = whole->Data();
    }
    document->Parse(text, static_cast<size_t>(length));
    if (document->HasParseError()) {
        // A list whose records cannot all be read keeps those that can.
        document = ParseElements(text, static_cast<size_t>(length), skipped);
        if (document && skipped == 0)
            document.reset(); // the fault is not in one record
    }
    // The stream keeps its body as it was received.
    stream->Truncate(length);
    return document;
}

std::string IHTTP_Client::BodyOverLimitError(uint64_t limit)
{
    return "response body over " + std::to_string(limit) + " bytes";
}

bool IHTTP_Client::IsBodyOverLimit(const std::string& error)
{
    // Matches the opening words of BodyOverLimitError, so the two texts must change together.
    return error.rfind("response body over ", 0) == 0;
}
