// Reading received messages: frames (object form), update text and the text
// form.

#include "net/Ntwk_Command.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovStringUtils.h"
#include "foundation/log/ZovLog.h"
#include "net/Ntwk_Decimal.h"
#include "net/Ntwk_Timing.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The blanks of the C library's white-space class.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

uint64_t SkipBlanks(const char* text, uint64_t pos, uint64_t end)
{
    while (pos < end && IsBlank(text[pos]))
        ++pos;
    return pos;
}

// The first blank at or after pos (end when there is none). A URL runs to
// some kilobytes: it is passed over 16 bytes at a time where the processor
// has vectors, stopping at any byte up to ' ' and looking at it closely.
uint64_t TokenEnd(const char* text, uint64_t pos, uint64_t end)
{
#if defined(__SSE2__)
    const __m128i blank = _mm_set1_epi8(' ');
    while (end - pos >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + pos));
        // Bytes (unsigned) not above ' ': their minimum with ' ' is themselves.
        const int low = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, blank), v));
        if (low == 0) {
            pos += 16;
            continue;
        }
        const uint64_t at =
            pos + static_cast<uint64_t>(std::countr_zero(static_cast<unsigned>(low)));
        if (IsBlank(text[at]))
            return at;
        pos = at + 1;
    }
#endif
    while (pos < end && !IsBlank(text[pos]))
        ++pos;
    return pos;
}

// The text of a member, empty when it is absent or not a string.
std::string_view StringOf(const ZovJsonValue* value)
{
    if (!value || !value->IsString())
        return {};
    return std::string_view(value->GetString(), value->GetStringLength());
}

// Text that is not UTF-8 takes U+FFFD in place of each broken sequence, so
// that nothing stored or echoed from it can break a JSON answer; true when
// anything was replaced.
bool RepairURL(Ntwk_URL& url)
{
    const bool path = ZovStringUtils::RepairUtf8InPlace(url.mPath);
    return url.mParams.RepairUtf8() || path;
}

} // namespace

// The members of the object form a reader looks at, the first of each name,
// found in one pass over the root object.
struct Ntwk_Command::ObjectFormMembers {
    const ZovJsonValue* cmd = nullptr;
    const ZovJsonValue* url = nullptr;
    const ZovJsonValue* path = nullptr;
    const ZovJsonValue* parameters = nullptr;
    const ZovJsonValue* operation = nullptr;
    const ZovJsonValue* error = nullptr;
    const ZovJsonValue* log = nullptr;
    ZovJsonValue* data = nullptr;

    explicit ObjectFormMembers(ZovJsonValue& root)
    {
        using Slot = const ZovJsonValue* ObjectFormMembers::*;
        static constexpr std::pair<std::string_view, Slot> kSlots[] = {
            {"cmd", &ObjectFormMembers::cmd},
            {"url", &ObjectFormMembers::url},
            {"path", &ObjectFormMembers::path},
            {"parameters", &ObjectFormMembers::parameters},
            {"operation", &ObjectFormMembers::operation},
            {"error", &ObjectFormMembers::error},
            {"log", &ObjectFormMembers::log}};
        for (auto member = root.MemberBegin(); member != root.MemberEnd(); ++member) {
            const std::string_view name(member->name.GetString(), member->name.GetStringLength());
            if (name == "data") {
                if (!data)
                    data = &member->value;
                continue;
            }
            for (const auto& [slotName, slot] : kSlots) {
                if (name == slotName) {
                    if (!(this->*slot))
                        this->*slot = &member->value;
                    break;
                }
            }
        }
    }
};

int32_t Ntwk_Command::StreamIn(const void* bytes, uint64_t length, int64_t receivedAt)
{
    if (!bytes)
        return eCmd_Unknown;
    ZovJsonDocumentPtr document;
    if (length > Ntwk::kFrameHeaderSize) {
        if (std::memcmp(bytes, Ntwk::kUBJSONTag, 4) == 0)
            document = Ntwk::ReadUBJSONFrame(bytes, length);
        else if (std::memcmp(bytes, Ntwk::kJSONTag, 4) == 0)
            document = Ntwk::ReadJSONFrame(bytes, length);
    }
    if (document) {
        ReadFromVar(document);
        AddReturnAckTime(receivedAt);
        return mCommand;
    }
    return ReadText(static_cast<const char*>(bytes), length, receivedAt);
}

bool Ntwk_Command::ReadURL(std::string_view text, int64_t receivedAt)
{
    if (Ntwk_URL::TryParse(text, mURL)) {
        if (receivedAt != Ntwk::kNotTimed)
            mURL.SetParam("send_ack_ts", std::to_string(Ntwk::SteadyToSystemMicros(receivedAt)));
        if (RepairURL(mURL))
            ZovLog::Printf(eZovLog_Category_Transmissions, eZovLog_Severity_Warn,
                           "%s - message %d: URL is not UTF-8; broken bytes read as U+FFFD",
                           "ReadURL", mID);
        return true;
    }
    // The peer is answered as for any unreadable message.
    ZovLog::Printf(eZovLog_Category_Transmissions, eZovLog_Severity_Warn,
                   "%s - message %d: truncated escape in its URL", "ReadURL", mID);
    mCommand = eCmd_Unknown;
    return false;
}

void Ntwk_Command::AddReturnAckTime(int64_t receivedAt)
{
    if (receivedAt == Ntwk::kNotTimed)
        return;
    ZovJsonDocument& parameters = EnsureParameters();
    ZovJsonValue stamp(static_cast<int64_t>(Ntwk::SteadyToSystemMicros(receivedAt)));
    const auto member = parameters.FindMember("return_ack_ts");
    if (member != parameters.MemberEnd())
        member->value = stamp;
    else
        parameters.AddMember("return_ack_ts", stamp, parameters.GetAllocator());
}

void Ntwk_Command::ReadMessageFields(const ObjectFormMembers& members)
{
    if (members.parameters) {
        if (!mParameters)
            mParameters = std::make_shared<ZovJsonDocument>(ZovJson::kObjectType);
        mParameters->CopyFrom(*members.parameters, mParameters->GetAllocator());
    }
    const std::string_view operation = StringOf(members.operation);
    if (operation == "added")
        mOperation = eOperation_Added;
    else if (operation == "removed")
        mOperation = eOperation_Removed;
    mError = StringOf(members.error);
    mLog = StringOf(members.log);
}

// Moves the member "data" of the document's root into the root and makes
// the document the data document; false when there is no such member.
static bool AdoptDataMember(ZovJsonValue* member, const ZovJsonDocumentPtr& document,
                            ZovJsonDocumentPtr& data)
{
    if (!member)
        return false;
    ZovJsonValue value(std::move(*member));
    *document = value;
    data = document;
    return true;
}

void Ntwk_Command::ReadFromVar(const ZovJsonDocumentPtr& document)
{
    if (!document || !document->IsObject())
        return;
    const ObjectFormMembers members(*document);
    mCommand = members.cmd && members.cmd->IsString()
                   ? NameToType(members.cmd->GetString(), members.cmd->GetStringLength())
                   : static_cast<int32_t>(eCmd_Update);
    const ZovJsonValue* url = members.url;
    if (!url || !url->IsString())
        url = members.path;
    if (url && url->IsString() && !ReadURL(StringOf(url), Ntwk::kNotTimed))
        return;
    ReadMessageFields(members);
    if (AdoptDataMember(members.data, document, mData) && IsMulti() && mData->IsObject())
        DecodeMultiEntries();
}

int32_t Ntwk_Command::StreamInUpdate(const char* text, uint64_t length, bool terminated,
                                     int64_t receivedAt)
{
    mCommand = eCmd_Update;
    auto document = std::make_shared<ZovJsonDocument>();
    // Over its known length, terminated or not: a NUL-terminated read could
    // go past the message's NUL.
    static_cast<void>(terminated);
    document->Parse(text, static_cast<std::size_t>(length));
    if (document->HasParseError() || !document->IsObject()) {
        ZOV_ASSERT(false);
        return mCommand;
    }
    const ObjectFormMembers members(*document);
    if (!ReadURL(StringOf(members.path), Ntwk::kNotTimed))
        return mCommand;
    ReadMessageFields(members);
    // A multi update in text is decoded as it is from a frame, so that its
    // entries keep their paths.
    if (AdoptDataMember(members.data, document, mData) && IsMulti() && mData->IsObject())
        DecodeMultiEntries();
    AddReturnAckTime(receivedAt);
    return mCommand;
}

int32_t Ntwk_Command::ReadText(const char* text, uint64_t length, int64_t receivedAt)
{
    mCommand = eCmd_Unknown;
    // The message ends at its NUL (or with the bytes, when it has none).
    const void* nul = std::memchr(text, '\0', static_cast<std::size_t>(length));
    const uint64_t end = nul ? static_cast<uint64_t>(static_cast<const char*>(nul) - text) : length;

    uint64_t pos = SkipBlanks(text, 0, end);
    if (pos < end && text[pos] == '{')
        return StreamInUpdate(text + pos, end - pos, nul != nullptr, receivedAt);

    const uint64_t nameEnd = TokenEnd(text, pos, end);
    mCommand = NameToType(text + pos, static_cast<std::size_t>(nameEnd - pos));
    pos = SkipBlanks(text, nameEnd, end);

    if (!(mCommand == eCmd_Subscribe && pos < end && text[pos] == '{')) {
        const uint64_t urlEnd = TokenEnd(text, pos, end);
        // The time of receipt is the last query parameter: it replaces one
        // the sender wrote.
        if (!ReadURL(std::string_view(text + pos, static_cast<std::size_t>(urlEnd - pos)),
                     receivedAt))
            return mCommand;
        pos = SkipBlanks(text, urlEnd, end);
    }
    if (pos < end) {
        // A value that does not parse is no command: answered as a message
        // that does not read, with nothing stored.
        if (!ReadValueText(std::string(text + pos, static_cast<std::size_t>(end - pos)))) {
            mCommand = eCmd_Unknown;
            mData.reset();
            return mCommand;
        }
        // A multi set in the text form carries its entries as a frame does.
        if (IsMulti() && mData && mData->IsObject())
            DecodeMultiEntries();
    }
    return mCommand;
}

bool Ntwk_Command::ReadValueText(std::string text)
{
    if (!mData)
        mData = std::make_shared<ZovJsonDocument>();
    ZovJsonDocument& data = *mData;
    ZovJsonAllocator& allocator = data.GetAllocator();
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), IsBlank));
    text.erase(std::find_if_not(text.rbegin(), text.rend(), IsBlank).base(), text.end());

    if (text.empty()) {
        data.SetString("", allocator);
        return true;
    }
    const char first = text.front();
    if (first == '{' || first == '[') {
        data.Parse(text.data(), text.size());
        return !data.HasParseError();
    }
    // What is left is stored as text or read as a number: as UTF-8.
    ZovStringUtils::RepairUtf8InPlace(text);
    if (first == '"' || first == '\'') {
        data.SetString(text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string(),
                       allocator);
        return true;
    }
    if (text.size() == 4 || text.size() == 5) {
        const std::string lower = ZovStringUtils::ToLowerAsciiCopy(text);
        if (lower == "true" || lower == "false") {
            data.SetBool(lower == "true");
            return true;
        }
    }
    int64_t number = 0;
    if (Ntwk::ReadsBackAsInteger(text, number)) {
        if (number >= INT32_MIN && number <= INT32_MAX)
            data.SetInt(static_cast<int32_t>(number));
        else
            data.SetInt64(number);
        return true;
    }
    if (std::count(text.begin(), text.end(), '.') > 1) {
        data.SetString(text, allocator);
        return true;
    }
    bool numeric = true;
    for (std::size_t i = 0; i < text.size() && numeric; ++i) {
        const char c = text[i];
        numeric = (c >= '0' && c <= '9') || c == '.' || (c == '-' && i == 0);
    }
    if (numeric)
        data.SetDouble(std::atof(text.c_str()));
    else
        data.SetString(text, allocator);
    return true;
}
