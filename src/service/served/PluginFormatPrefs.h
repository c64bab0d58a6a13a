#pragma once
// PluginFormatPrefs: which of the four plug-in formats the user has the
// service install, kept in "plugin_format_prefs.json" in the preferences
// folder ({"version": 1, "formats": [names]}), read once per process and
// cached, and the list operations over formats. A list of formats to install
// means every format when empty and no format when it holds only -1. In
// private-helper mode the preferences are neither read nor written and the
// operations that depend on them answer empty lists. Any thread.

#include "foundation/ZovEnumNames.h"
#include "foundation/json/ZovJsonDocument.h"

#include <string>
#include <vector>

class PluginFormatPrefs {
public:
    using Formats = std::vector<Zov::ESDKType>;
    // The only member of a list of formats to install that installs none.
    static constexpr Zov::ESDKType kNoFormat = Zov::eSDKType_None;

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
    // Writes {"version": 1, "formats": names of the normalised list} beside
    // the file and moves it over the old one; a failure is logged, the old
    // file stays.
    static void Save(const std::string& path, const Formats& formats);
    static Formats GetEnabledFormats();
    // Stores the normalised list as the enabled formats and writes it;
    // returns it. Private-helper mode: nothing, an empty list.
    static Formats SetEnabledFormats(const Formats& formats);
    // The two lists together, normalised: empty when that holds every
    // format, the no-format marker [-1] when it holds none.
    static Formats CombineForInstall(const Formats& first, const Formats& second);
    // The enabled formats as a list to install; in private-helper mode the
    // defaults decide instead.
    static Formats GetFormatsToInstall(const Formats& defaults);
    // The formats of the list that are not enabled (none in private-helper
    // mode).
    static Formats GetUnwantedFormats(const Formats& formats);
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
