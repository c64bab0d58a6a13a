#pragma once
// Small helpers of the net tests: the bytes of a stream, messages as byte
// strings, and a scope in which message timing is on.

#include "foundation/json/ZovJsonDocument.h"
#include "foundation/log/ZovLogCategories.h"
#include "foundation/ZovMemoryStream.h"
#include "net/Ntwk_URL.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>

namespace nettest {

// The whole content of a file; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string Bytes(const ZovMemoryStream<char>& stream)
{
    std::string out;
    stream.ForEachChunk(0, stream.GetLength(),
                        [&out](const char* p, std::size_t n) { out.append(p, n); });
    return out;
}

// A text message as the wire carries it: the text and its NUL.
inline std::string Message(const std::string& text)
{
    return text + std::string(1, '\0');
}

// A document parsed from JSON text the test trusts.
inline ZovJsonDocument Json(const char* text)
{
    ZovJsonDocument document;
    document.Parse(text);
    EXPECT_FALSE(document.HasParseError()) << text;
    return document;
}

inline ZovJsonDocumentPtr SharedJson(const char* text)
{
    auto document = std::make_shared<ZovJsonDocument>();
    document->Parse(text);
    EXPECT_FALSE(document->HasParseError()) << text;
    return document;
}

// A URL parsed with its query.
inline Ntwk_URL U(const char* text)
{
    return Ntwk_URL(text, true);
}

// Sets the level of ClientSockets, which turns timing on (at debug) or off,
// for the life of the scope.
class TimingLevel {
public:
    explicit TimingLevel(int32_t level) : mSaved(Gate().load()) { Gate().store(level); }
    ~TimingLevel() { Gate().store(mSaved); }
    TimingLevel(const TimingLevel&) = delete;
    TimingLevel& operator=(const TimingLevel&) = delete;

private:
    static std::atomic<int32_t>& Gate()
    {
        return ZovLogCategories::sCategoryLevel[eZovLog_Category_ClientSockets];
    }
    int32_t mSaved;
};

class TimingOn : public TimingLevel {
public:
    TimingOn() : TimingLevel(eZovLog_Severity_Debug) {}
};

} // namespace nettest
