#pragma once
// What the removal, volume and maintenance commands share: their lenient
// parameter reading, the filter of removable format wrappers, and the check
// of a destination a client names for data folders.

#include "foundation/ZovEnumNames.h"
#include "foundation/json/ZovJsonDocument.h"

#include <string>
#include <vector>

class ZovSrv_ToolInfo;

namespace Auth_PluginCommandUtils {

// The parameters as a value (null without a document).
const ZovJsonValue& Parameters(const ZovJsonDocumentPtr& parameters);
[[nodiscard]] bool HasMember(const ZovJsonValue& parameters, const char* name);
// The member's text; empty when it is absent or no JSON string.
std::string TextOf(const ZovJsonValue& parameters, const char* name);
// The texts of "sdk_types" turned into formats, in order, keeping only the
// four removable wrappers (vst, vst3, au, aax); each other text is logged as
// a warning, with the plug-in id when one is given (the single form).
std::vector<Zov::ESDKType> FilterFormats(const ZovJsonValue& parameters, const char* command,
                                         const std::string* pluginID);
// The canonical form of a destination a client chose: it must be absolute,
// exist and lie on (or be) one of the served volumes; empty otherwise.
std::string CheckDestination(const std::string& path, const std::vector<std::string>& volumes);
ZovJsonDocumentPtr EmptyObject();
// The required "sdk_types" parameter of the format-wrapper removals.
void AddSdkTypesParameter(ZovSrv_ToolInfo& info);

} // namespace Auth_PluginCommandUtils
