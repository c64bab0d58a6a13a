#pragma once
// The product family of a plug-in, named from its identifier, as the plug-in
// download analytics report it.

#include <string>

// "com.maker.family..." gives "family"; otherwise "orlen" for an id that
// begins with "zovra_", else "kelto2".
std::string GetPluginFamilyFromID(const std::string& pluginId);
