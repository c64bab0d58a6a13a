/*
 * Turns error group flags into text, one flag at a time or as a bracketed list.
 */
#include "tree/ZovSrv_Enums.h"

#include "foundation/ZovAssert.h"

std::string ErrorGroupToString(uint32_t group)
{
    switch (group) {
    case eErrorGroup_Undefined:
        return "undefined";
    case eErrorGroup_SessionLoad:
        return "session_load";
    case eErrorGroup_Modal:
        return "modal";
    case eErrorGroup_NoWindow:
        return "no_window";
    case eErrorGroup_MoreInfo:
        return "more_info";
    default:
        // Combined flags land here too: 6 is session_load and modal together and matches no case.
        // Masks belong in ErrorGroupsToString.
        ZOV_ASSERT(false);
        return "undefined";
    }
}

std::string ErrorGroupsToString(uint32_t mask)
{
    std::string text = "[";
    bool first = true;
    // Doubling visits 1, 2, 4, 8 and 16, so each call below gets a single known flag. Mask 9 gives
    // ["undefined", "no_window"] and mask 0 gives [].
    for (uint32_t bit = eErrorGroup_Undefined; bit <= eErrorGroup_MoreInfo; bit <<= 1) {
        if (!(mask & bit))
            continue;
        if (!first)
            text += ", ";
        first = false;
        text += '"';
        text += ErrorGroupToString(bit);
        text += '"';
    }
    text += ']';
    return text;
}
