// Framing recognition and delivery: received bytes are cut into messages by
// the connection's kind, message by message for the sniffing kinds, and each
// message is handed to the connection; incomplete messages are held until
// more bytes arrive.

#include "net/Ntwk_Framer.h"

#include "foundation/ZovError.h"
#include "net/Ntwk_Connection.h"

#include "foundation/ZovStringUtils.h"
#include "foundation/log/ZovLog.h"
#include "net/Ntwk_ConnectionImpl.h"
#include "net/Ntwk_Frame.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

constexpr uint64_t kNoNul = std::numeric_limits<uint64_t>::max();

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool StartsWith(const char* bytes, uint64_t length, std::string_view token)
{
    return length >= token.size() && std::memcmp(bytes, token.data(), token.size()) == 0;
}

// A document of the bytes, or empty when they are no JSON text. Text that is
// JSON but for bytes that are not UTF-8 is read with U+FFFD in their place,
// so that the peer still gets its answer (naming a method or id as repaired).
ZovJsonDocumentPtr ParseCandidate(const char* bytes, uint64_t length)
{
    auto document = std::make_shared<ZovJsonDocument>();
    try {
        document->Parse(bytes, static_cast<std::size_t>(length));
        if (document->GetParseError() == ZovJson::kParseErrorStringInvalidEncoding) {
            const std::string repaired =
                ZovStringUtils::RepairUtf8({bytes, static_cast<std::size_t>(length)});
            document->Parse(repaired.data(), repaired.size());
        }
    } catch (...) {
        Zov::LogSwallowedException("ParseCandidate", "not a JSON-RPC message");
        return nullptr;
    }
    return document->HasParseError() ? nullptr : document;
}

// What a JSON-RPC message that does not parse is delivered as: a document
// that still carries its parse error, so that the peer is answered -32700.
ZovJsonDocumentPtr UnreadableMessage()
{
    auto document = std::make_shared<ZovJsonDocument>();
    document->SetParseResult(ZovJson::kParseErrorValueInvalid, 0);
    return document;
}

// Between JSON-RPC messages: white space, and the NUL that ends the replies
// (peers that frame their requests the same way send it too).
bool IsSeparator(char c)
{
    return c == '\0' || IsBlank(c);
}

// Whether the bytes are one empty array: a batch of nothing.
bool IsEmptyBatch(const char* bytes, uint64_t length)
{
    if (length < 2 || bytes[0] != '[' || bytes[length - 1] != ']')
        return false;
    return std::all_of(bytes + 1, bytes + length - 1, IsBlank);
}

// An object with a "jsonrpc" member, or a batch holding one.
bool IsJsonRpcDocument(const ZovJsonValue& document)
{
    if (document.IsObject())
        return document.HasMember("jsonrpc");
    if (!document.IsArray())
        return false;
    for (const ZovJsonValue& entry : document.GetArray())
        if (entry.IsObject() && entry.HasMember("jsonrpc"))
            return true;
    return false;
}

} // namespace

Ntwk_Framer::Ntwk_Framer(Ntwk_Connection& connection) : mConnection(connection)
{
    mReceiveBlock.SetGrowth(true);
}

Ntwk_Framer::~Ntwk_Framer()
{
    mReceiveBlock.Resize(0);
    SettleHeld();
}

void Ntwk_Framer::Receive(const char* bytes, uint64_t length)
{
    if (length == 0 || !bytes)
        return;
    struct Receiving {
        Ntwk_Framer& mFramer;
        explicit Receiving(Ntwk_Framer& framer) : mFramer(framer) { mFramer.mReceiving = true; }
        ~Receiving()
        {
            mFramer.mReceiving = false;
            if (mFramer.mPendingBytes == 0)
                mFramer.SettleHeld();
            mFramer.mConnection.FlushSendsAfterReceive();
        }
    } receiving(*this);

    // An HTTP request was refused: the connection closes once its answers
    // are out, and nothing that came behind the refused request is read.
    if (mConnection.IsHTTPRefused()) {
        mPendingBytes = 0;
        return;
    }

    const uint32_t epoch = mReceiveEpoch;
    const char* work = bytes;
    uint64_t workLength = length;
    const bool fromBlock = mPendingBytes != 0;
    if (fromBlock) {
        // Doubling (up to the limit), so that a message held over many reads
        // is copied a bounded number of times.
        const uint64_t needed = mPendingBytes + length;
        if (needed > mReceiveBlock.Capacity()) {
            const uint64_t target =
                std::max(needed, std::min(2 * mReceiveBlock.Capacity(), mMaxHeldBytes));
            if (!ReserveHeld(target)) {
                DropOversizedMessage(needed, "an incomplete message", true);
                return;
            }
            mReceiveBlock.Resize(static_cast<std::size_t>(target));
            SettleHeld();
        }
        mReceiveBlock.Resize(static_cast<std::size_t>(needed));
        std::memcpy(mReceiveBlock.Data() + mPendingBytes, bytes, static_cast<std::size_t>(length));
        mPendingBytes += length;
        work = mReceiveBlock.Data();
        workLength = mPendingBytes;
    }

    uint64_t position = 0;
    while (position < workLength) {
        const char* start = work + position;
        const uint64_t left = workLength - position;
        uint64_t consumed = 0;
        switch (mConnection.mType.load()) {
        case Ntwk_Connection::eType_WebSocketHixie:
            consumed = mConnection.ReadWebSocketMessageOrig(start, left);
            break;
        case Ntwk_Connection::eType_WebSocket:
            consumed = mConnection.ReadWebSocketMessage(start, left);
            break;
        case Ntwk_Connection::eType_HTTPResponse:
        case Ntwk_Connection::eType_JsonRpc:
            consumed = ReadJsonRpcMessage(start, left);
            break;
        default:
            consumed = SniffMessage(start, left);
            break;
        }
        // Closed from inside a delivery: what was held is gone.
        if (epoch != mReceiveEpoch) {
            mPendingBytes = 0;
            mReceiveBlock.Resize(0);
            return;
        }
        if (consumed == 0)
            break;
        position += std::min(consumed, left);
        mHeldScan = {};
    }

    const uint64_t rest = workLength - position;
    if (rest > mMaxHeldBytes) {
        DropOversizedMessage(rest, "an incomplete message", false);
        return;
    }
    if (fromBlock) {
        if (position != 0 && rest != 0)
            std::memmove(mReceiveBlock.Data(), mReceiveBlock.Data() + position,
                         static_cast<std::size_t>(rest));
        mPendingBytes = rest;
        return;
    }
    if (rest != 0) {
        if (!ReserveHeld(std::max<uint64_t>(rest, mReceiveBlock.Capacity()))) {
            DropOversizedMessage(rest, "an incomplete message", true);
            return;
        }
        mReceiveBlock.Resize(static_cast<std::size_t>(rest));
        SettleHeld();
        std::memcpy(mReceiveBlock.Data(), work + position, static_cast<std::size_t>(rest));
        mPendingBytes = rest;
    }
}

bool Ntwk_Framer::ReserveHeld(uint64_t newCharge)
{
    if (newCharge <= mHeldCharge)
        return true;
    const uint64_t more = newCharge - mHeldCharge;
    std::atomic<uint64_t>& all = Ntwk_ConnectionLimits::HeldBytesNow();
    if (all.fetch_add(more) + more > Ntwk_ConnectionLimits::HeldBytesOfAll()) {
        all.fetch_sub(more);
        return false;
    }
    mHeldCharge = newCharge;
    return true;
}

void Ntwk_Framer::SettleHeld()
{
    // A block that grew for one large message is not kept once it is read.
    if (mPendingBytes == 0 && mReceiveBlock.Capacity() > Ntwk_Connection::kKeptReceiveBlock)
        mReceiveBlock.Resize(0);
    const uint64_t charge = mReceiveBlock.Capacity();
    std::atomic<uint64_t>& all = Ntwk_ConnectionLimits::HeldBytesNow();
    if (charge > mHeldCharge)
        all.fetch_add(charge - mHeldCharge);
    else
        all.fetch_sub(mHeldCharge - charge);
    mHeldCharge = charge;
}

void Ntwk_Framer::DropOversizedMessage(uint64_t size, const char* what, bool ofAll)
{
    if (ofAll)
        NTWK_CONN_LOG(ClientSockets, Error,
                      "Ntwk_Connection(%p) %s of %llu bytes would take the bytes held for all "
                      "connections over the limit of %llu bytes; disconnecting",
                      static_cast<void*>(&mConnection), what, static_cast<unsigned long long>(size),
                      static_cast<unsigned long long>(Ntwk_ConnectionLimits::HeldBytesOfAll()));
    else
        NTWK_CONN_LOG(ClientSockets, Error,
                      "Ntwk_Connection(%p) %s of %llu bytes is over the limit of %llu bytes; "
                      "disconnecting",
                      static_cast<void*>(&mConnection), what, static_cast<unsigned long long>(size),
                      static_cast<unsigned long long>(mMaxHeldBytes));
    ++mReceiveEpoch;
    mPendingBytes = 0;
    mHeldScan = {};
    if (Ntwk::HTTPExchange* exchange = mConnection.mHTTPExchange.load())
        exchange->Reader().Reset();
    mConnection.Disconnect();
}

bool Ntwk_Framer::IsHTTPMessage(const char* bytes, uint64_t length)
{
    if (length == 0)
        return false;
    const char first = bytes[0];
    if (first != 'D' && first != 'G' && first != 'H' && first != 'O' && first != 'P')
        return false;
    for (std::string_view method :
         {"GET ", "HEAD ", "POST ", "PUT ", "PATCH ", "DELETE ", "OPTIONS "}) {
        if (StartsWith(bytes, length, method)) {
            mConnection.mType.store(Ntwk_Connection::eType_HTTP);
            return true;
        }
    }
    if (StartsWith(bytes, length, "HTTP")) {
        mConnection.mType.store(Ntwk_Connection::eType_HTTPResponse);
        return true;
    }
    return false;
}

uint64_t Ntwk_Framer::SniffMessage(const char* bytes, uint64_t length)
{
    if (IsHTTPMessage(bytes, length))
        return mConnection.ReadHTTPMessage(bytes, length);
    if (Ntwk::StartsWithUBJSONTag(bytes, length) || Ntwk::StartsWithJSONTag(bytes, length))
        return ReadFramedMessage(bytes, length);

    HeldScan scan = mHeldScan;
    uint64_t textFrom = 0;
    if (scan.mReader == HeldScan::eText) {
        // Already known to be text: only its NUL is missing.
        textFrom = scan.mOffset;
    } else {
        if (scan.mReader != HeldScan::eBraces) {
            uint64_t i = scan.mReader == HeldScan::eBlanks ? scan.mOffset : 0;
            while (i < length && IsBlank(bytes[i]))
                ++i;
            if (i == length) {
                mHeldScan = {HeldScan::eBlanks, length};
                return 0;
            }
            scan = {};
            if (bytes[i] != '{' && bytes[i] != '[')
                return ReadTextMessage(bytes, length, i);
            scan.mReader = HeldScan::eBraces;
            scan.mOffset = i;
        }
        // A JSON-RPC message is one object, not NUL-terminated, that has a
        // "jsonrpc" member, or a batch of them in one array; only the value
        // at hand decides, never what follows it.
        uint64_t nulAt = kNoNul;
        const uint64_t end = ScanObject(bytes, length, true, scan, nulAt);
        if (nulAt != kNoNul)
            return ReadTextMessage(bytes, length, nulAt);
        if (end == 0) {
            mHeldScan = scan;
            return 0;
        }
        uint64_t first = 0; // the value's first byte: only blanks are before it
        while (first < end && IsBlank(bytes[first]))
            ++first;
        if (IsEmptyBatch(bytes + first, end - first)) {
            mConnection.mType.store(Ntwk_Connection::eType_JsonRpc);
            mConnection.DeliverJsonRCPInt(ParseCandidate(bytes, end));
            return end;
        }
        if (Ntwk::IsJsonRpc(bytes, static_cast<std::size_t>(end))) {
            ZovJsonDocumentPtr document = ParseCandidate(bytes, end);
            if (!document) {
                // Meant as JSON-RPC, but no JSON text: answered as such.
                mConnection.mType.store(Ntwk_Connection::eType_JsonRpc);
                mConnection.DeliverJsonRCPInt(UnreadableMessage());
                return end;
            }
            if (IsJsonRpcDocument(*document)) {
                mConnection.mType.store(Ntwk_Connection::eType_JsonRpc);
                mConnection.DeliverJsonRCPInt(document);
                return end;
            }
        }
        textFrom = end;
    }
    return ReadTextMessage(bytes, length, textFrom);
}

uint64_t Ntwk_Framer::ReadTextMessage(const char* bytes, uint64_t length, uint64_t from)
{
    const void* nul = from < length
                          ? std::memchr(bytes + from, 0, static_cast<std::size_t>(length - from))
                          : nullptr;
    if (!nul) {
        mHeldScan = {HeldScan::eText, length};
        return 0;
    }
    const uint64_t size = static_cast<uint64_t>(static_cast<const char*>(nul) - bytes) + 1;
    mConnection.TextMessageReceived(bytes, size);
    return size;
}

uint64_t Ntwk_Framer::ReadFramedMessage(const char* bytes, uint64_t length)
{
    if (length >= Ntwk::kFrameHeaderSize) {
        const uint64_t frameSize = uint64_t(Ntwk::FrameBodyLength(bytes)) + Ntwk::kFrameHeaderSize;
        if (frameSize > mMaxHeldBytes) {
            DropOversizedMessage(frameSize, "a frame", false);
            return 0;
        }
    }
    uint64_t available = length;
    if (!Ntwk::IsFrameComplete(bytes, available)) {
        // Refused as soon as its length field shows that holding it would go
        // over what all connections may hold together.
        if (length >= Ntwk::kFrameHeaderSize) {
            const uint64_t frameSize =
                uint64_t(Ntwk::FrameBodyLength(bytes)) + Ntwk::kFrameHeaderSize;
            const uint64_t others = Ntwk_ConnectionLimits::HeldBytesNow().load() - mHeldCharge;
            if (others + frameSize > Ntwk_ConnectionLimits::HeldBytesOfAll()) {
                DropOversizedMessage(frameSize, "a frame", true);
                return 0;
            }
        }
        return 0;
    }
    mConnection.TextMessageReceived(bytes, available);
    return available;
}

uint64_t Ntwk_Framer::ScanObject(const char* bytes, uint64_t length, bool stopAtNul, HeldScan& scan,
                                 uint64_t& nulAt)
{
    nulAt = kNoNul;
    uint64_t i = scan.mReader == HeldScan::eBraces ? scan.mOffset : 0;
    int32_t depth = scan.mDepth;
    bool opened = scan.mOpened;
    bool inString = scan.mInString;
    bool escape = scan.mEscape;
    for (; i < length; ++i) {
        const char c = bytes[i];
        if (c == '\0' && stopAtNul) {
            nulAt = i;
            return 0;
        }
        if (inString) {
            if (escape)
                escape = false;
            else if (c == '\\')
                escape = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = opened;
        } else if (c == '{' || c == '[') {
            ++depth;
            opened = true;
        } else if ((c == '}' || c == ']') && opened && --depth == 0) {
            scan = {};
            return i + 1;
        }
    }
    scan = {HeldScan::eBraces, length, depth, opened, inString, escape};
    return 0;
}

uint64_t Ntwk_Framer::ReadJsonRpcMessage(const char* bytes, uint64_t length)
{
    const bool afterStatusLine = mConnection.mType.load() == Ntwk_Connection::eType_HTTPResponse;
    mConnection.mType.store(Ntwk_Connection::eType_JsonRpc);
    if (!afterStatusLine && mHeldScan.mReader != HeldScan::eBraces) {
        // Separators are passed over at once; what follows them and is no
        // JSON value is read as the sniffing kinds read it, message by
        // message (a text command is answered as text).
        uint64_t skipped = 0;
        while (skipped < length && IsSeparator(bytes[skipped]))
            ++skipped;
        if (skipped != 0) {
            mHeldScan = {};
            return skipped;
        }
        if (bytes[0] != '{' && bytes[0] != '[')
            return SniffMessage(bytes, length);
    }
    HeldScan scan = mHeldScan.mReader == HeldScan::eBraces ? mHeldScan : HeldScan{};
    uint64_t nulAt = kNoNul;
    const uint64_t end = ScanObject(bytes, length, false, scan, nulAt);
    if (end == 0) {
        mHeldScan = scan;
        return 0;
    }
    ZovJsonDocumentPtr document = ParseCandidate(bytes, end);
    if (!document) {
        // Answered -32700, and the messages behind it are still read.
        NTWK_CONN_LOG(ClientSockets, Info,
                      "Ntwk_Connection(%p) got %llu bytes of JSON-RPC text that do not parse",
                      static_cast<void*>(&mConnection), static_cast<unsigned long long>(end));
        document = UnreadableMessage();
    }
    mConnection.DeliverJsonRCPInt(document);
    return end;
}

void Ntwk_Framer::Close()
{
    ++mReceiveEpoch;
    mPendingBytes = 0;
    // Inside a delivery the readers may still look at the block: Receive
    // frees it when it returns.
    if (!mReceiving) {
        mReceiveBlock.Resize(0);
        SettleHeld();
    }
    mHeldScan = {};
}
