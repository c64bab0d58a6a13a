#pragma once
// The compatibility rules of one installable application, read from the
// "compatibility" document of its remote configuration: which application
// versions may use an analytics service (the analytics gate), and up to which
// version the application may be updated on a platform and operating-system
// version (the update cap). Held by its application object through a shared
// reference; used on the main context only.

#include "foundation/json/ZovJsonDocument.h"

#include <map>
#include <string>
#include <vector>

class Auth_Compatibility {
public:
    struct VersionRange {
        std::string mMin; // empty: no lower bound
        std::string mMax; // empty: no upper bound
        bool mEnabled = true;
    };
    struct ServiceRule {
        std::vector<VersionRange> mAllowed;
        std::vector<VersionRange> mBlocked;
    };
    struct PlatformEntry {
        bool mEnabled = true;
        std::string mOsVersionMin;
        std::string mOsVersionMax;
        std::string mAppVersionMin;
        std::string mAppVersionMax;
        std::string mReason;
    };
    struct PlatformCap {
        bool mCapped = false;
        std::string mMaxVersion;
        std::string mReason;
    };

    Auth_Compatibility();

    // Replaces the rules when the document is an object that differs from the
    // last one loaded; true when rules are loaded after the call. `changed`
    // tells whether this call replaced them.
    bool Load(const ZovJsonValue& document, bool* changed = nullptr);
    [[nodiscard]] bool IsServiceAllowed(const std::string& service,
                                        const std::string& appVersion) const;
    PlatformCap GetPlatformCap(const std::string& platform, const std::string& osVersion) const;

    [[nodiscard]] bool IsLoaded() const { return mLoaded; }

private:
    void ParseAnalytics(const ZovJsonValue& analytics);
    void ParsePlatforms(const ZovJsonValue& platforms);

    bool mLoaded = false;
    ZovJsonDocument mLastDocument;
    std::map<std::string, ServiceRule> mAnalyticsRules;
    std::map<std::string, std::vector<PlatformEntry>> mPlatformCaps;
};
