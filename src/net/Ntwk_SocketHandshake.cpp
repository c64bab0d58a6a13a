/*
 * Decides how a socket responds to a command without touching the socket itself. Answer picks a
 * function by command kind and returns an Outcome holding values to store, a reply to send and
 * whether the owner should get the command. The caller carries these out, so nothing here keeps
 * state between calls.
 */
#include "net/Ntwk_SocketHandshake.h"

#include "foundation/ZovFnv1a.h"
#include "net/Ntwk_NetworkID.h"
#include "net/Ntwk_Timing.h"

#include <memory>

namespace Ntwk_SocketHandshake {

namespace {

constexpr uint32_t kCommandFormatHash = Zov::Fnv1a32("command_format");

Ntwk_CommandPtr ReplyWithText(const char* path, const std::string& text)
{
    return std::make_shared<Ntwk_UpdateCommand>(Ntwk_URL(path, false), text);
}

Outcome ToOwner()
{
    Outcome outcome;
    outcome.mToOwner = true;
    return outcome;
}

Outcome AnswerGet(const Ntwk_Command& command, const std::string& networkID)
{
    Outcome outcome;
    const std::string& path = command.GetPath();
    if (path == kNetworkIDPath)
        outcome.mReply = ReplyWithText(
            kNetworkIDPath,
            networkID.empty() ? Ntwk_NetworkID::GetNetworkID().ToDashedString() : networkID);
    else if (path == kProcessIDPath)
        outcome.mReply = ReplyWithText(kProcessIDPath, Ntwk::GetProcessID());
    else
        outcome.mToOwner = true;
    return outcome;
}

Outcome AnswerSet(const Ntwk_Command& command)
{
    if (command.GetPath() != kLinkedNetworkIDPath)
        return ToOwner();
    Outcome outcome;
    std::string id;
    // A value that does not read as a string yields an empty outcome: nothing is stored, answered
    // or passed on.
    if (command.GetDataAsString(id))
        outcome.mLinkedNetworkID = id;
    return outcome;
}

Outcome AnswerUpdate(const Ntwk_Command& command)
{
    // Starts as an owner's command, so the peer's details are recorded and the owner still
    // receives the update.
    Outcome outcome = ToOwner();
    const std::string& path = command.GetPath();
    if (path == kNetworkIDPath)
        outcome.mPeerNetworkID = DataText(command);
    else if (path == kProcessIDPath)
        outcome.mPeerProcessID = DataText(command);
    else if (path == kClientIDPath)
        outcome.mPeerClientName = DataText(command);
    return outcome;
}

Outcome AnswerPost(const Ntwk_Command& command)
{
    const uint32_t hash = Zov::Fnv1a32(command.GetPath().c_str());
    const int32_t value = OptionValue(command);
    Outcome outcome;
    // Only accepted values are consumed. An encoding post of 1 goes to the owner, while one
    // without integer data reads as 0 and selects encoding 0.
    if (hash == kCommandFormatHash && value >= Ntwk_Command::eFormat_Text &&
        value <= Ntwk_Command::eFormat_UBJSONFrame)
        outcome.mCommandFormat = value;
    else if (hash == kEncodingOptionHash && (value == 0 || value == 2))
        outcome.mEncoding = value;
    else
        return ToOwner();
    // Confirms the option under the URL it was posted to.
    outcome.mReply = std::make_shared<Ntwk_UpdateCommand>(command.GetURL());
    return outcome;
}

} // namespace

std::string DataText(const Ntwk_Command& command)
{
    std::string text;
    static_cast<void>(command.GetDataAsString(text)); // no data: empty text
    return text;
}

int32_t OptionValue(const Ntwk_Command& command)
{
    const ZovJsonDocumentPtr& data = command.GetData();
    return data && data->IsInt() ? data->GetInt() : 0;
}

Outcome Answer(const Ntwk_Command& command, const std::string& networkID)
{
    switch (command.GetCommand()) {
    case Ntwk_Command::eCmd_Unknown: {
        Outcome outcome;
        // The error goes out under a fixed path rather than one taken from the command that failed
        // to parse.
        auto reply = std::make_shared<Ntwk_UpdateCommand>(Ntwk_URL(kUnknownPath, false));
        reply->SetError(kParseError);
        outcome.mReply = reply;
        return outcome;
    }
    case Ntwk_Command::eCmd_Get:
        return AnswerGet(command, networkID);
    case Ntwk_Command::eCmd_Set:
        return AnswerSet(command);
    case Ntwk_Command::eCmd_Update:
        return AnswerUpdate(command);
    case Ntwk_Command::eCmd_Post:
        return AnswerPost(command);
    default:
        return ToOwner();
    }
}

} // namespace Ntwk_SocketHandshake
