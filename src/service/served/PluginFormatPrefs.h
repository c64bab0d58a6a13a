#pragma once
// PluginFormatPrefs: which of the four plug-in formats the user has the
// service install, kept in "plugin_format_prefs.json" in the preferences
// folder ({"version": 1, "formats": [names]}), read once per process and
// cached, and the list operations over formats. In private-helper mode the
// preferences are not used and the operations that depend on them answer
// empty lists. Any thread.

#include "foundation/ZovEnumNames.h"
#include "foundation/json/ZovJsonDocument.h"

#include <string>
#include <vector>

class PluginFormatPrefs {
public:
    using Formats = std::vector<Zov::ESDKType>;

    // aax, vst3, au, vst.
    static const Formats& AllFormats();
    // The formats of the canonical list that occur in the list, once each,
    // in canonical order.
    static Formats Normalize(const Formats& formats);
    static std::string GetPrefsFilePath();
    // Every format when the file is missing or unreadable (the latter with a
    // warning).
    static Formats Load(const std::string& path);
    // The formats named by the array's strings, normalised; unknown names
    // are skipped with a warning.
    static Formats Parse(const ZovJsonValue& value);
    static Formats GetEnabledFormats();
    // The formats of the second list that are not in the first.
    static Formats Subtract(const Formats& first, const Formats& second);
    [[nodiscard]] static bool FormatAppliesToType(const std::string& type, Zov::ESDKType format);
    // The candidates, normalised, that apply to the type, are offered (any
    // when offered is empty) and are not installed.
    static Formats ComputeMissingFormats(const Formats& candidates, const std::string& type,
                                         const Formats& installed, const Formats& offered);
    // The same over the enabled formats.
    static Formats GetMissingFormats(const std::string& type, const Formats& installed,
                                     const Formats& offered);

    // The service runs as the private helper (server port 4781); set by
    // the application's start-up.
    static void SetPrivateHelperMode(bool privateHelper);
    [[nodiscard]] static bool IsPrivateHelperMode();
    // Tests: the next GetEnabledFormats reads the file again.
    static void ForgetCacheForTesting();
};
