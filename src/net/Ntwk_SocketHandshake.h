#pragma once
// What a protocol socket answers itself of the messages it receives: the
// connection-information exchange (network id, process id, client name,
// linked network id), the two socket options (command format, JSON encoding)
// and unreadable messages. Everything else goes on to the socket's owner.
//
// Answer is a pure function of the received command: it says what the socket
// is to store, what it is to send back and whether the owner hears of the
// command; the socket applies the outcome in that order (stored values
// first, so that a format change already shapes its own reply).
//
// Paths are compared exactly with the command's URL path; its query takes no
// part. The legacy names "networkID" and "processID" are not recognised here.

#include "net/Ntwk_Command.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Ntwk_SocketHandshake {

inline constexpr const char* kNetworkIDPath = "network_id";
inline constexpr const char* kProcessIDPath = "process_id";
inline constexpr const char* kClientIDPath = "client_id";
inline constexpr const char* kLinkedNetworkIDPath = "linked_network_id";
inline constexpr const char* kCommandFormatPath = "command_format";
inline constexpr const char* kUnknownPath = "unknown";
inline constexpr const char* kParseError = "ntwk.parse_error";
// The encoding option is known to peers by its 32-bit FNV-1a hash only.
inline constexpr uint32_t kEncodingOptionHash = 0xB5227FC7u;

struct Outcome {
    // Sent back by the socket; null when nothing is.
    Ntwk_CommandPtr mReply;
    // The command goes on to the owner's CommandReceived.
    bool mToOwner = false;
    // A peer's set "linked_network_id" with a text: the owner's SetLinkedNetworkID.
    std::optional<std::string> mLinkedNetworkID;
    // What the peer reported about itself.
    std::optional<std::string> mPeerNetworkID;
    std::optional<std::string> mPeerProcessID;
    std::optional<std::string> mPeerClientName;
    // The socket options the peer chose.
    std::optional<int32_t> mCommandFormat;
    std::optional<int32_t> mEncoding;
};

// networkID: what this end answers for "network_id"; empty: the process's
// (Ntwk_NetworkID).
Outcome Answer(const Ntwk_Command& command, const std::string& networkID = {});

// The data's text; empty when the data is not a string.
std::string DataText(const Ntwk_Command& command);
// The value of a socket option: the data when it is an integer that fits in
// 32 bits, else 0.
int32_t OptionValue(const Ntwk_Command& command);

} // namespace Ntwk_SocketHandshake
