/*
 * Derives the family from the identifier's text alone.
 */
#include "runtime/files/ZovPluginFamily.h"

#include "foundation/ZovStringUtils.h"

#include <vector>

std::string GetPluginFamilyFromID(const std::string& pluginId)
{
    std::vector<std::string> pieces;
    ZovStringUtils::Split(pluginId, pieces, '.');
    // "com.maker" has only two pieces, so it falls through to the prefix test and gives "kelto2".
    if (pieces.size() >= 3 && pieces[0] == "com")
        return pieces[2];
    return pluginId.rfind("zovra_", 0) == 0 ? "orlen" : "kelto2";
}
