/*
 * Turns a JSON document into two rule sets and answers queries from them. Load parses the document
 * into mAnalyticsRules and mPlatformCaps; IsServiceAllowed and GetPlatformCap then read those maps
 * without changing them. Both queries are lenient: before a load, or for a name without rules, the
 * service is allowed and the platform has no cap. Parsing is lenient as well, in that an entry of
 * the wrong kind is skipped and the rest still loads.
 */
#include "service/served/Auth_Compatibility.h"

#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"

namespace {

constexpr size_t kVersionParts = 4;

std::string ToText(const ZovJsonValue& value)
{
    // A string is taken as it is, because its JSON text would carry the quotation marks; a bound
    // written as the number 12 reads as 12.
    if (value.IsString())
        return std::string(value.GetString(), value.GetStringLength());
    // A bound of another kind reads as its JSON text.
    return ZovVar::ToJSONString(value);
}

std::vector<Auth_Compatibility::VersionRange> ParseRanges(const ZovJsonValue& ranges)
{
    std::vector<Auth_Compatibility::VersionRange> result;
    if (!ranges.IsArray())
        return result;
    for (const ZovJsonValue* element = ranges.Begin(); element != ranges.End(); ++element) {
        if (!element->IsObject())
            continue;
        Auth_Compatibility::VersionRange range;
        const auto enabled = element->FindMember("enabled");
        // An absent member leaves the range enabled, but a present one has to be the JSON value
        // true: a 1 or the string "true" disables the range. ParsePlatforms differs and ignores a
        // value that is not a boolean.
        if (enabled != element->MemberEnd())
            range.mEnabled = enabled->value.IsTrue();
        const auto min = element->FindMember("min");
        if (min != element->MemberEnd())
            range.mMin = ZovStringUtils::PadVersion(ToText(min->value), kVersionParts);
        const auto max = element->FindMember("max");
        if (max != element->MemberEnd())
            range.mMax = ZovStringUtils::PadVersion(ToText(max->value), kVersionParts);
        result.push_back(std::move(range));
    }
    return result;
}

bool Contains(const Auth_Compatibility::VersionRange& range, const std::string& version)
{
    return (range.mMin.empty() || ZovStringUtils::CompareVersions(version, range.mMin) >= 0) &&
           (range.mMax.empty() || ZovStringUtils::CompareVersions(version, range.mMax) <= 0);
}

// Reads one version member of a platform entry into field; false when the
// member is a string that is not a valid version.
bool ReadEntryVersion(const ZovJsonValue& entry, const char* name, bool pad, std::string& field)
{
    const ZovJsonValue& value = ZovVar::GetMember(entry, name);
    // A missing member or one of another type counts as no bound and leaves field empty; unlike in
    // ParseRanges, a number is not turned into text.
    if (!value.IsString())
        return true;
    const std::string text(value.GetString(), value.GetStringLength());
    if (!ZovStringUtils::IsValidVersion(text)) {
        ZovLog::Printf(
            eZovLog_Category_Utilities, eZovLog_Severity_Warn,
            "Auth_Compatibility: Ignoring platform entry with malformed '%s' value '%s'.", name,
            text.c_str());
        return false;
    }
    field = pad ? ZovStringUtils::PadVersion(text, kVersionParts) : text;
    return true;
}

} // namespace

Auth_Compatibility::Auth_Compatibility() = default;

bool Auth_Compatibility::Load(const ZovJsonValue& document, bool* changed)
{
    if (changed)
        *changed = false;
    if (!document.IsObject())
        return mLoaded;
    // The same document may be passed again and again: an equal one costs a comparison, keeps the
    // rules and leaves changed false. A document that is not an object keeps the earlier rules
    // too.
    if (ZovVar::Equals(document, mLastDocument))
        return mLoaded;

    mLoaded = false;
    // Both maps are emptied first, so new rules do not mix with old ones: a service or platform
    // gone from the document loses its rule. An object with neither section still counts as loaded
    // and restricts nothing.
    mAnalyticsRules.clear();
    mPlatformCaps.clear();
    const ZovJsonValue& analytics = ZovVar::GetMember(document, "analytics");
    if (analytics.IsObject())
        ParseAnalytics(analytics);
    const ZovJsonValue& platforms = ZovVar::GetMember(document, "platforms");
    if (platforms.IsObject())
        ParsePlatforms(platforms);
    mLastDocument.CopyFrom(document, mLastDocument.GetAllocator());
    mLoaded = true;
    if (changed)
        *changed = true;
    ZovLog::Printf(eZovLog_Category_Utilities, eZovLog_Severity_Info,
                   "Auth_Compatibility: Loaded %zu analytics service(s), %zu platform(s).",
                   mAnalyticsRules.size(), mPlatformCaps.size());
    return true;
}

void Auth_Compatibility::ParseAnalytics(const ZovJsonValue& analytics)
{
    for (auto member = analytics.MemberBegin(); member != analytics.MemberEnd(); ++member) {
        const std::string name(member->name.GetString(), member->name.GetStringLength());
        if (name == "description" || !member->value.IsObject())
            continue;
        // A service without usable ranges still gets an entry, so IsServiceAllowed permits it
        // without the warning for unknown names.
        ServiceRule rule;
        rule.mAllowed = ParseRanges(ZovVar::GetMember(member->value, "allowed_ranges"));
        rule.mBlocked = ParseRanges(ZovVar::GetMember(member->value, "blocked_ranges"));
        mAnalyticsRules[name] = std::move(rule);
    }
}

void Auth_Compatibility::ParsePlatforms(const ZovJsonValue& platforms)
{
    const ZovJsonValue& strategy = ZovVar::GetMember(platforms, "strategy");
    if (strategy.IsString()) {
        const std::string text(strategy.GetString(), strategy.GetStringLength());
        if (!text.empty() && text != "blacklist")
            ZovLog::Printf(eZovLog_Category_Utilities, eZovLog_Severity_Warn,
                           "Auth_Compatibility: Unsupported platforms strategy '%s' — treating "
                           "entries as blacklist.",
                           text.c_str());
    }
    for (auto member = platforms.MemberBegin(); member != platforms.MemberEnd(); ++member) {
        const std::string name(member->name.GetString(), member->name.GetStringLength());
        if (name == "strategy" || name == "description" || !member->value.IsArray())
            continue;
        std::vector<PlatformEntry> entries;
        for (const ZovJsonValue* element = member->value.Begin(); element != member->value.End();
             ++element) {
            if (!element->IsObject())
                continue;
            PlatformEntry entry;
            const ZovJsonValue& enabled = ZovVar::GetMember(*element, "enabled");
            if (enabled.IsBool())
                entry.mEnabled = enabled.GetBool();
            // Every member is read so that each malformed one is logged.
            bool valid = ReadEntryVersion(*element, "os_version_min", false, entry.mOsVersionMin);
            // The call stands left of && so that an earlier failure cannot skip it.
            valid =
                ReadEntryVersion(*element, "os_version_max", false, entry.mOsVersionMax) && valid;
            valid =
                ReadEntryVersion(*element, "app_version_min", true, entry.mAppVersionMin) && valid;
            valid =
                ReadEntryVersion(*element, "app_version_max", true, entry.mAppVersionMax) && valid;
            // The whole entry goes, not just the bad bound: an empty bound means no limit, so
            // keeping the entry could cap more systems than it was written for.
            if (!valid)
                continue;
            const ZovJsonValue& reason = ZovVar::GetMember(*element, "reason");
            if (reason.IsString())
                entry.mReason.assign(reason.GetString(), reason.GetStringLength());
            entries.push_back(std::move(entry));
        }
        if (!entries.empty())
            mPlatformCaps[name] = std::move(entries);
    }
}

bool Auth_Compatibility::IsServiceAllowed(const std::string& service,
                                          const std::string& appVersion) const
{
    if (!mLoaded) {
        ZovLog::Printf(
            eZovLog_Category_Utilities, eZovLog_Severity_Warn,
            "Auth_Compatibility: Queried before data was loaded — allowing '%s' by default.",
            service.c_str());
        return true;
    }
    const auto rule = mAnalyticsRules.find(service);
    if (rule == mAnalyticsRules.end()) {
        ZovLog::Printf(eZovLog_Category_Utilities, eZovLog_Severity_Warn,
                       "Auth_Compatibility: Unknown analytics service '%s' — allowing by default.",
                       service.c_str());
        return true;
    }
    bool allowed = true;
    // Blocked ranges are checked first and win. With 2.0 to 3.0 allowed and 2.4 to 2.6 blocked,
    // 2.5 is refused by this loop, 2.7 passes both steps, and 3.1 fails the allowed ranges.
    for (const VersionRange& range : rule->second.mBlocked)
        if (range.mEnabled && Contains(range, appVersion))
            allowed = false;
    if (allowed) {
        // Allowed ranges restrict only when at least one is enabled; an empty or fully disabled
        // list permits each version that was not blocked.
        bool anyEnabled = false;
        bool inside = false;
        for (const VersionRange& range : rule->second.mAllowed) {
            if (!range.mEnabled)
                continue;
            anyEnabled = true;
            inside = inside || Contains(range, appVersion);
        }
        allowed = !anyEnabled || inside;
    }
    ZovLog::Printf(eZovLog_Category_Utilities, eZovLog_Severity_Info,
                   "Auth_Compatibility: service='%s' appVersion='%s' -> %s.", service.c_str(),
                   appVersion.c_str(), allowed ? "allowed" : "blocked");
    return allowed;
}

Auth_Compatibility::PlatformCap
Auth_Compatibility::GetPlatformCap(const std::string& platform, const std::string& osVersion) const
{
    PlatformCap cap;
    if (!mLoaded) {
        ZovLog::Printf(
            eZovLog_Category_Utilities, eZovLog_Severity_Warn,
            "Auth_Compatibility: GetPlatformCap('%s','%s') called before data was loaded — no cap.",
            platform.c_str(), osVersion.c_str());
        return cap;
    }
    const auto entries = mPlatformCaps.find(platform);
    if (entries == mPlatformCaps.end())
        return cap;
    for (const PlatformEntry& entry : entries->second) {
        // The cap is made from app_version_max, so an entry without it cannot cap. The system
        // version must lie within its bounds, both ends included, and an empty bound is open.
        const bool applies =
            entry.mEnabled && !entry.mAppVersionMax.empty() &&
            (entry.mOsVersionMin.empty() ||
             ZovStringUtils::CompareVersions(osVersion, entry.mOsVersionMin) >= 0) &&
            (entry.mOsVersionMax.empty() ||
             ZovStringUtils::CompareVersions(osVersion, entry.mOsVersionMax) <= 0);
        if (!applies)
            continue;
        if (!cap.mCapped ||
            ZovStringUtils::CompareVersions(entry.mAppVersionMax, cap.mMaxVersion) < 0) {
            cap.mCapped = true;
            cap.mMaxVersion = entry.mAppVersionMax;
            cap.mReason = entry.mReason;
        }
    }
    if (cap.mCapped)
        ZovLog::Printf(eZovLog_Category_Utilities, eZovLog_Severity_Info,
                       "Auth_Compatibility: GetPlatformCap('%s','%s') -> capped at %s (%s).",
                       platform.c_str(), osVersion.c_str(), cap.mMaxVersion.c_str(),
                       cap.mReason.c_str());
    else
        ZovLog::Printf(eZovLog_Category_Utilities, eZovLog_Severity_Info,
                       "Auth_Compatibility: GetPlatformCap('%s','%s') -> no cap.", platform.c_str(),
                       osVersion.c_str());
    return cap;
}
