#pragma once
// Ntwk_Framer: the receiving half of a Ntwk_Connection. It cuts received
// bytes into messages by the connection's kind: tagged "JSON"/"UBJS" frames,
// NUL-terminated text, JSON-RPC objects, HTTP requests and WebSocket frames,
// recognised message by message while the kind is still being sniffed, and
// hands each message to its connection. An incomplete message is held until
// more bytes arrive, within the limits on held bytes of one connection and of
// all connections together.
//
// Runs on the connection's I/O thread only; owned by its connection.

#include "foundation/ZovMemoryBlock.h"

#include <cstdint>

class Ntwk_Connection;

class Ntwk_Framer {
public:
    // Most bytes held for one message not received completely; a peer that
    // goes over it is disconnected.
    static constexpr uint64_t kMaxHeldBytes = 64ull * 1024 * 1024;

    explicit Ntwk_Framer(Ntwk_Connection& connection);
    // Gives back this connection's share of the held bytes of all
    // connections.
    ~Ntwk_Framer();
    Ntwk_Framer(const Ntwk_Framer&) = delete;
    Ntwk_Framer& operator=(const Ntwk_Framer&) = delete;

    // One chunk of received bytes: each complete message is delivered, what
    // is left of an incomplete one is held.
    void Receive(const char* bytes, uint64_t length);
    // The receiving side closed: what was held is gone, and a delivery in
    // progress notices it.
    void Close();

    uint64_t GetPendingBytes() const { return mPendingBytes; }
    // Receive is running (I/O thread).
    [[nodiscard]] bool IsReceiving() const { return mReceiving; }
    uint64_t GetMaxHeldBytes() const { return mMaxHeldBytes; }
    void SetMaxHeldBytes(uint64_t limit) { mMaxHeldBytes = limit; }

private:
    // Where a reader that consumed nothing stopped scanning the bytes now
    // held, so that the next read goes on from there instead of from the
    // message's first byte.
    struct HeldScan {
        enum EReader : uint8_t { eNone, eBlanks, eText, eBraces };
        EReader mReader = eNone;
        uint64_t mOffset = 0;
        int32_t mDepth = 0;
        bool mOpened = false;
        bool mInString = false;
        bool mEscape = false;
    };
    // Readers: each reads at most one message at the start of the bytes and
    // returns how many it consumed, 0 while the message is incomplete.
    [[nodiscard]] bool IsHTTPMessage(const char* bytes, uint64_t length);
    uint64_t ReadFramedMessage(const char* bytes, uint64_t length);
    uint64_t ReadJsonRpcMessage(const char* bytes, uint64_t length);
    uint64_t ReadTextMessage(const char* bytes, uint64_t length, uint64_t from);
    uint64_t SniffMessage(const char* bytes, uint64_t length);
    // The end of the first complete JSON object or array in the bytes (0 when
    // none yet), counting brackets outside strings only and going on from where scan
    // stopped (scan then holds where this one stopped). With stopAtNul a NUL
    // byte ends the scan (nulAt is then its index).
    static uint64_t ScanObject(const char* bytes, uint64_t length, bool stopAtNul, HeldScan& scan,
                               uint64_t& nulAt);
    // A message too large to hold (for this connection, or with ofAll for all
    // connections together): logged, held bytes dropped, disconnected.
    void DropOversizedMessage(uint64_t size, const char* what, bool ofAll);
    // Takes the process-wide charge of held bytes to newCharge; false (and
    // unchanged) when that would go over the limit of all connections.
    [[nodiscard]] bool ReserveHeld(uint64_t newCharge);
    // Brings the charge to what the receive block really holds; frees the
    // block first when nothing is held and it grew large.
    void SettleHeld();

    Ntwk_Connection& mConnection;
    ZovMemoryBlock<char, 4> mReceiveBlock;
    uint64_t mPendingBytes = 0;
    HeldScan mHeldScan;
    uint64_t mMaxHeldBytes = kMaxHeldBytes;
    // This connection's share of the held bytes of all connections (the
    // receive block's capacity).
    uint64_t mHeldCharge = 0;
    // Raised by every close of the receiving side, so that a delivery loop
    // notices a close made from inside one of its calls.
    uint32_t mReceiveEpoch = 0;
    // Receive is running.
    bool mReceiving = false;
};
