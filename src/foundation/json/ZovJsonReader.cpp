// JSON text into documents: rapidjson's SAX reader drives the document's
// builder events.

#include "foundation/json/ZovJsonDocument.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/filereadstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <iterator>

namespace ZovJson {

static_assert(kParseErrorTermination == static_cast<int>(rapidjson::kParseErrorTermination));
static_assert(kParseErrorUnspecificSyntaxError ==
              static_cast<int>(rapidjson::kParseErrorUnspecificSyntaxError));
static_assert(std::is_same_v<SizeType, rapidjson::SizeType>);

const char* GetParseErrorMessage(int code)
{
    // The texts that error reports and logs have always carried.
    static const char* const sMessages[] = {
        "No error.",
        "The document is empty.",
        "The document root must not follow by other values.",
        "Invalid value.",
        "Missing a name for object member.",
        "Missing a colon after a name of object member.",
        "Missing a comma or '}' after an object member.",
        "Missing a comma or ']' after an array element.",
        "Incorrect hex digit after \\u escape in string.",
        "The surrogate pair in string is invalid.",
        "Invalid escape character in string.",
        "Missing a closing quotation mark in string.",
        "Invalid encoding in string.",
        "Number too big to be stored in double.",
        "Miss fraction part in number.",
        "Miss exponent in number.",
        "Terminate parsing due to Handler error.",
        "Unspecific syntax error.",
    };
    static_assert(std::size(sMessages) == kParseErrorUnspecificSyntaxError + 1);
    if (code < kParseErrorNone || code > kParseErrorUnspecificSyntaxError)
        return "Unknown error.";
    return sMessages[code];
}

struct DocumentReader {
    template <unsigned kFlags, typename Stream> static void Run(Document& document, Stream& stream)
    {
        document.BeginBuild();
        rapidjson::ParseResult result;
        try {
            rapidjson::Reader reader;
            result = reader.Parse<kFlags>(stream, document);
        } catch (...) {
            document.EndBuild(false);
            throw;
        }
        document.mParseError = static_cast<ParseErrorCode>(result.Code());
        document.mErrorOffset = result.Offset();
        document.EndBuild(!result.IsError());
    }
};

Document& Document::Parse(const char* text)
{
    rapidjson::StringStream stream(text);
    DocumentReader::Run<rapidjson::kParseDefaultFlags>(*this, stream);
    return *this;
}

Document& Document::Parse(const char* text, size_t length)
{
    rapidjson::MemoryStream memory(text, length);
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(memory);
    DocumentReader::Run<rapidjson::kParseDefaultFlags>(*this, stream);
    return *this;
}

Document& Document::ParseWithComments(const char* text)
{
    rapidjson::StringStream stream(text);
    DocumentReader::Run<rapidjson::kParseCommentsFlag>(*this, stream);
    return *this;
}

Document& Document::ParseStream(std::FILE* file)
{
    char buffer[1024];
    rapidjson::FileReadStream stream(file, buffer, sizeof buffer);
    DocumentReader::Run<rapidjson::kParseCommentsFlag>(*this, stream);
    return *this;
}

} // namespace ZovJson
