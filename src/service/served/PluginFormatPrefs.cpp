/*
 * Keeps the user's choice of plug-in formats in a process-wide cache over a JSON file and derives
 * the lists of formats to install, unwanted or still missing. GetEnabledFormats fills the cache
 * through Load and Parse at first use; SetEnabledFormats replaces it and then calls Save. Results
 * come in AllFormats order without duplicates, because the list operations go through Normalize.
 * The private-helper flag is tested before the cache or the file is touched, so it has to be set
 * before the first of these calls to keep the file unread.
 */
#include "service/served/PluginFormatPrefs.h"

#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "runtime/files/ZovFileUtils.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

// mMutex guards the other two fields. mLoaded tells "not read yet" from a loaded list that is
// empty, which is a valid choice of no formats.
struct Cache {
    std::mutex mMutex;
    bool mLoaded = false;
    PluginFormatPrefs::Formats mEnabled;
};

Cache& GetCache()
{
    static Cache sCache;
    return sCache;
}

std::atomic<bool> sPrivateHelper{false};

bool Contains(const PluginFormatPrefs::Formats& formats, Zov::ESDKType format)
{
    return std::find(formats.begin(), formats.end(), format) != formats.end();
}

} // namespace

// This order is also that of normalised lists and of the names in the written file.
// CombineForInstall compares against the size to recognise "every format".
const PluginFormatPrefs::Formats& PluginFormatPrefs::AllFormats()
{
    static const Formats sAll = {Zov::eSDKType_AAX, Zov::eSDKType_VST3, Zov::eSDKType_AU,
                                 Zov::eSDKType_VST};
    return sAll;
}

// Walks the canonical list and not the input, which sorts and drops duplicates and unknown values
// in one pass: {VST, AAX, VST, None} gives {AAX, VST}.
PluginFormatPrefs::Formats PluginFormatPrefs::Normalize(const Formats& formats)
{
    Formats normal;
    for (Zov::ESDKType format : AllFormats())
        if (Contains(formats, format))
            normal.push_back(format);
    return normal;
}

std::string PluginFormatPrefs::GetPrefsFilePath()
{
    return (ZovFileUtils::GetPreferencesFolder(true) / "plugin_format_prefs.json").string();
}

PluginFormatPrefs::Formats PluginFormatPrefs::Load(const std::string& path)
{
    if (!ZovFileUtils::Exists(path))
        return AllFormats();
    ZovJsonDocument document;
    if (ZovVar::FromFile(document, path) && document.IsObject()) {
        const auto found = document.FindMember("formats");
        // An array that is present is obeyed even when Parse keeps nothing from it: an empty
        // "formats" means no format is enabled, while a file without the array falls through to
        // the warning and every format.
        if (found != document.MemberEnd() && found->value.IsArray())
            return Parse(found->value);
    }
    if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Warn))
        ZovLog::PrintfWithText(eZovLog_Category_Authlib, eZovLog_Severity_Warn, path.c_str(),
                               "%s: unreadable, using every format:", "Load");
    return AllFormats();
}

PluginFormatPrefs::Formats PluginFormatPrefs::Parse(const ZovJsonValue& value)
{
    Formats kept;
    if (!value.IsArray())
        return kept;
    for (const ZovJsonValue& element : value.GetArray()) {
        const std::string text = element.IsString()
                                     ? std::string(element.GetString(), element.GetStringLength())
                                     : std::string();
        const Zov::ESDKType format = StringToSDKType(text);
        if (Contains(AllFormats(), format)) {
            kept.push_back(format);
            continue;
        }
        if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Warn))
            ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                           "%s: ignoring unknown format '%s'", "Parse", text.c_str());
    }
    return Normalize(kept);
}

PluginFormatPrefs::Formats PluginFormatPrefs::GetEnabledFormats()
{
    if (IsPrivateHelperMode())
        return Formats();
    Cache& cache = GetCache();
    // The lock is held across the read of the file, so threads that arrive together at first use
    // wait for one Load and share its result. The caller gets a copy made under the lock.
    std::lock_guard lock(cache.mMutex);
    if (!cache.mLoaded) {
        cache.mEnabled = Load(GetPrefsFilePath());
        cache.mLoaded = true;
    }
    return cache.mEnabled;
}

void PluginFormatPrefs::Save(const std::string& path, const Formats& formats)
{
    ZovJsonDocument document(ZovJson::kObjectType);
    auto& allocator = document.GetAllocator();
    document.AddMember("version", 1, allocator);
    ZovJsonValue names(ZovJson::kArrayType);
    for (Zov::ESDKType format : Normalize(formats))
        names.PushBack(ZovJsonValue(SDKTypeToString(format).c_str(), allocator), allocator);
    document.AddMember("formats", names, allocator);
    if (ZovVar::ToFile(document, path, true, true))
        return;
    if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Error))
        ZovLog::PrintfWithText(eZovLog_Category_Authlib, eZovLog_Severity_Error, path.c_str(),
                               "%s: failed to write", "Save");
}

PluginFormatPrefs::Formats PluginFormatPrefs::SetEnabledFormats(const Formats& formats)
{
    if (IsPrivateHelperMode())
        return Formats();
    const Formats normal = Normalize(formats);
    {
        // The block ends the lock before the file is written, so readers do not wait for the disk.
        // Setting mLoaded keeps a later GetEnabledFormats from reading the file over this list; if
        // the write fails, the new choice still holds in this process.
        Cache& cache = GetCache();
        std::lock_guard lock(cache.mMutex);
        cache.mEnabled = normal;
        cache.mLoaded = true;
    }
    Save(GetPrefsFilePath(), normal);
    return normal;
}

PluginFormatPrefs::Formats PluginFormatPrefs::CombineForInstall(const Formats& first,
                                                                const Formats& second)
{
    Formats both = first;
    both.insert(both.end(), second.begin(), second.end());
    Formats normal = Normalize(both);
    // In a list to install, empty means every format, so the extremes swap: {AAX, VST3} with {AU,
    // VST} holds all four and gives {}, while two empty lists give {kNoFormat}. Without the marker
    // a choice of nothing would be taken as everything.
    if (normal.size() == AllFormats().size())
        return Formats();
    if (normal.empty())
        return Formats{kNoFormat};
    return normal;
}

PluginFormatPrefs::Formats PluginFormatPrefs::GetFormatsToInstall(const Formats& defaults)
{
    if (IsPrivateHelperMode())
        return CombineForInstall(Formats(), defaults);
    return CombineForInstall(GetEnabledFormats(), Formats());
}

PluginFormatPrefs::Formats PluginFormatPrefs::GetUnwantedFormats(const Formats& formats)
{
    if (IsPrivateHelperMode())
        return Formats();
    // The enabled list goes first, since Subtract takes its first argument away from its second:
    // enabled {AAX} and formats {VST, AAX} give {VST}.
    return Subtract(GetEnabledFormats(), formats);
}

PluginFormatPrefs::Formats PluginFormatPrefs::Subtract(const Formats& first, const Formats& second)
{
    Formats rest;
    for (Zov::ESDKType format : Normalize(second))
        if (!Contains(first, format))
            rest.push_back(format);
    return rest;
}

bool PluginFormatPrefs::FormatAppliesToType(const std::string& type, Zov::ESDKType format)
{
    // Tested first so that kNoFormat and other values outside the four do not apply even to
    // "kelto2", which accepts whatever gets past this line.
    if (!Contains(AllFormats(), format))
        return false;
    if (type == "kelto2")
        return true;
    if (type == "orlencomponent_with_wrappers")
        return format != Zov::eSDKType_VST;
    return false;
}

PluginFormatPrefs::Formats PluginFormatPrefs::ComputeMissingFormats(const Formats& candidates,
                                                                    const std::string& type,
                                                                    const Formats& installed,
                                                                    const Formats& offered)
{
    // Take "orlencomponent_with_wrappers" with candidates {AAX, VST3, VST}, AAX installed and an
    // empty offered list: VST fails the type test and AAX is already there, so {VST3} is left.
    Formats missing;
    for (Zov::ESDKType format : Normalize(candidates))
        if (FormatAppliesToType(type, format) && (offered.empty() || Contains(offered, format)) &&
            !Contains(installed, format))
            missing.push_back(format);
    return missing;
}

PluginFormatPrefs::Formats PluginFormatPrefs::GetMissingFormats(const std::string& type,
                                                                const Formats& installed,
                                                                const Formats& offered)
{
    if (IsPrivateHelperMode())
        return Formats();
    return ComputeMissingFormats(GetEnabledFormats(), type, installed, offered);
}

void PluginFormatPrefs::SetPrivateHelperMode(bool privateHelper)
{
    sPrivateHelper = privateHelper;
}

bool PluginFormatPrefs::IsPrivateHelperMode()
{
    return sPrivateHelper;
}

void PluginFormatPrefs::ForgetCacheForTesting()
{
    Cache& cache = GetCache();
    std::lock_guard lock(cache.mMutex);
    cache.mLoaded = false;
    cache.mEnabled.clear();
}
