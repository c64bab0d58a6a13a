#pragma once
// Tool tags and tool-list formats of the tool server.

#include <cstdint>
#include <string>

namespace Zov {

enum EToolType : int32_t {
    eToolType_Package = 0,
    eToolType_Session = 1,
    eToolType_Channel = 2,
    eToolType_AudioTrack = 3,
    eToolType_MidiTrack = 4,
    eToolType_Playlist = 5,
    eToolType_Clip = 6,
    eToolType_Controls = 7,
    eToolType_Transport = 8,
    eToolType_Plugin = 9,
    eToolType_Marker = 10,
    eToolType_Recording = 11,
    eToolType_Analysis = 12,
    eToolType_History = 13,
};

// How the tool list is laid out for a client.
enum EToolFormat : int32_t {
    eToolFormat_None = 0, // the default
    eToolFormat_Description = 1,
    eToolFormat_Llama = 2,
    eToolFormat_Bedrock = 3,
    eToolFormat_MCP = 4,
};

} // namespace Zov

namespace ZovToolTags {

// Its text; for a value outside the enumeration an assertion is reported and
// the empty string returned.
std::string ToolTagToString(Zov::EToolType type);
// By hash; eToolFormat_None for an empty or unknown text.
Zov::EToolFormat StringToToolFormat(const std::string& text);

} // namespace ZovToolTags
