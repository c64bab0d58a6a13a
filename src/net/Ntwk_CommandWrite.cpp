// Writing messages: the text form of requests, the object form and its
// frames, and the update's object form.

#include "net/Ntwk_Command.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "net/Ntwk_Decimal.h"
#include "net/Ntwk_Path.h"
#include "net/Ntwk_Timing.h"

namespace {

// The stack buffer of a message's object form.
constexpr std::size_t kObjectFormRoom = 1024;

// "data": a copy of the root, or an alias of it that writing reads in place.
ZovJsonValue DataValue(const ZovJsonValue& root, ZovJsonAllocator& allocator, bool copyData)
{
    ZovJsonValue value;
    if (copyData)
        value.CopyFrom(root, allocator);
    else
        value.SetAlias(root);
    return value;
}

} // namespace

Ntwk_StreamPtr Ntwk_Command::StreamOut(const Ntwk_URL* urlOverride, int32_t format,
                                       int32_t encoding)
{
    if (format == eFormat_JSONFrame || format == eFormat_UBJSONFrame) {
        EncodeMultiEntries(encoding);
        return StreamOutObjectForm(urlOverride, format, encoding);
    }
    ZOV_ASSERT(GetCommand() != Ntwk_Command::eCmd_Update);
    EncodeMultiEntries(encoding);

    auto stream = Ntwk_Stream::Make();
    const char* name = TypeToString();
    stream->Write(name, std::strlen(name));
    stream->Put(' ');
    // The query is escaped (plain ASCII), a path may not be UTF-8.
    const std::string& path = mURL.mPath;
    if (ZovStringUtils::IsValidUtf8(path)) {
        stream->Write(path.data(), path.size());
    } else {
        const std::string repaired = ZovStringUtils::RepairUtf8(path);
        stream->Write(repaired.data(), repaired.size());
    }
    bool written = !path.empty();
    if (mURL.HasParams()) {
        const std::string& query = mURL.EncodedQuery();
        stream->Put('?');
        stream->Write(query.data(), query.size());
        written = true;
    }
    if (Ntwk::IsTimingOn()) {
        const std::string stamp = (mURL.HasParams() ? "&send_ts=" : "?send_ts=") +
                                  std::to_string(Ntwk::SteadyToSystemMicros(Ntwk::TimingNow()));
        stream->Write(stamp.data(), stamp.size());
        written = true;
    }
    if (written)
        stream->Put(' ');
    if (HasData())
        ZovVar::ToStream(*mData, *stream, encoding);
    stream->Put('\0');
    return stream;
}

Ntwk_StreamPtr Ntwk_Command::StreamOutObjectForm(const Ntwk_URL* urlOverride, int32_t format,
                                                 int32_t encoding)
{
    // The object form of a short message fits in a buffer on the stack, so
    // that making it takes nothing from the heap; a longer one goes on in
    // the pool's own chunks.
    alignas(8) char room[kObjectFormRoom];
    ZovJsonAllocator allocator(room, sizeof room);
    ZovJsonDocument document(&allocator);
    StreamOutToVar(urlOverride, document, document.GetAllocator(), false);
    if (format == eFormat_JSONFrame)
        return Ntwk::WriteJSONFrame(document, encoding);
    if (format == eFormat_UBJSONFrame)
        return Ntwk::WriteUBJSONFrame(document);
    auto stream = Ntwk_Stream::Make();
    ZovVar::ToStream(document, *stream, encoding);
    stream->Put('\0');
    return stream;
}

void Ntwk_Command::StreamOutToVar(const Ntwk_URL* urlOverride, ZovJsonValue& out,
                                  ZovJsonAllocator& allocator, bool copyData)
{
    out.SetObject();
    out.AddMember("cmd", ZovJson::StringRef(TypeToString()), allocator);
    // The query is encoded straight into the text (or taken from an earlier
    // text write, which keeps it): a message written once gains nothing from
    // keeping it, and keeping it first would copy it once more. The text is
    // made in the thread's scratch string, whose room stays for the next
    // message, and copied into the document.
    static thread_local std::string tUrl;
    tUrl.clear();
    (urlOverride ? *urlOverride : mURL).AppendTo(tUrl);
    out.AddMember("url", ZovJsonValue(tUrl, allocator), allocator);
    if (tUrl.capacity() > 4096)
        std::string().swap(tUrl); // an unusually long one is not kept
    if (mParameters)
        out.AddMember("parameters", ZovJsonValue(*mParameters, allocator), allocator);
    if (HasData())
        out.AddMember("data", DataValue(*mData, allocator, copyData), allocator);
}

Ntwk_StreamPtr Ntwk_UpdateCommand::StreamOut(const Ntwk_URL* urlOverride, int32_t format,
                                             int32_t encoding)
{
    ZOV_ASSERT(GetCommand() == Ntwk_Command::eCmd_Update);
    EncodeMultiEntries(encoding);
    return StreamOutObjectForm(urlOverride, format, encoding);
}

void Ntwk_UpdateCommand::StreamOutToVar(const Ntwk_URL* urlOverride, ZovJsonValue& out,
                                        ZovJsonAllocator& allocator, bool copyData)
{
    const Ntwk_URL& url = urlOverride ? *urlOverride : mURL;
    std::string path = url.mPath;
    Ntwk::RemoveTrailingSlash(path);

    out.SetObject();
    out.AddMember("path", ZovJsonValue(path, allocator), allocator);
    if (url.HasParams()) {
        ZovJsonValue parameters(ZovJson::kObjectType);
        for (const auto& [key, text] : url.mParams) {
            ZovJsonValue value;
            int64_t number = 0;
            if (Ntwk::ReadsBackAsInteger(text, number))
                value.SetInt64(number);
            else
                value.SetString(text.data(), static_cast<ZovJson::SizeType>(text.size()),
                                allocator);
            parameters.AddMember(
                ZovJsonValue(key.data(), static_cast<ZovJson::SizeType>(key.size()), allocator),
                value, allocator);
        }
        if (Ntwk::IsTimingOn())
            parameters.AddMember("return_ts",
                                 ZovJsonValue(Ntwk::SteadyToSystemMicros(Ntwk::TimingNow())),
                                 allocator);
        out.AddMember("parameters", parameters, allocator);
    } else if (mParameters) {
        out.AddMember("parameters", ZovJsonValue(*mParameters, allocator), allocator);
    }

    if (!mError.empty()) {
        out.AddMember("error", ZovJsonValue(mError, allocator), allocator);
        if (!mErrorParameter.empty())
            out.AddMember("parameter", ZovJsonValue(mErrorParameter, allocator), allocator);
        return;
    }
    if (!mLog.empty()) {
        out.AddMember("log", ZovJsonValue(mLog, allocator), allocator);
        return;
    }
    switch (mOperation) {
    case eOperation_Added:
        out.AddMember("operation", "added", allocator);
        break;
    case eOperation_Removed:
        out.AddMember("operation", "removed", allocator);
        return;
    case eOperation_None:
        break;
    default:
        ZOV_ASSERT(false);
        break;
    }
    out.AddMember("data", DataValue(GetDataRoot(), allocator, copyData), allocator);
}
