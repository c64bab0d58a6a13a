/*
 * Maps tool types to their tag texts by table index, and format keywords to tool-list formats by a
 * 32-bit FNV-1a hash. Both lookups work on compile-time constants and keep no state.
 */
#include "foundation/ZovToolTags.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovFnv1a.h"

#include <array>

namespace ZovToolTags {

namespace {

// Indexed by the enumeration's value, so the order must follow EToolType: entry 3, "audio_track",
// is eToolType_AudioTrack.
constexpr std::array<const char*, 14> kToolTagNames = {
    "package", "session",   "channel", "audio_track", "midi_track", "playlist",  "clip",
    "controls", "transport", "plugin",  "marker",      "recording",  "analysis", "history"};

// Only the hashes of the two keywords of formats 2 and 4 are kept.
constexpr uint32_t kHashDescription = Zov::Fnv1a32("description");
constexpr uint32_t kHashFormat2 = 0x836E2C96u;
constexpr uint32_t kHashBedrock = Zov::Fnv1a32("bedrock");
constexpr uint32_t kHashFormat4 = 0xCBA8E063u;

} // namespace

std::string ToolTagToString(Zov::EToolType type)
{
    if (type < 0 || static_cast<size_t>(type) >= kToolTagNames.size()) {
        ZOV_ASSERT_FAIL();
        return {};
    }
    return kToolTagNames[static_cast<size_t>(type)];
}

Zov::EToolFormat StringToToolFormat(const std::string& text)
{
    if (text.empty())
        return Zov::eToolFormat_None;
    // The labels are compile-time hashes, so two keywords with equal hashes would stop the build
    // as duplicate cases.
    switch (Zov::Fnv1a32(text)) {
    case kHashDescription:
        return Zov::eToolFormat_Description;
    case kHashFormat2:
        return Zov::eToolFormat_Llama;
    case kHashBedrock:
        return Zov::eToolFormat_Bedrock;
    case kHashFormat4:
        return Zov::eToolFormat_MCP;
    default:
        return Zov::eToolFormat_None;
    }
}

} // namespace ZovToolTags
