#pragma once
// CloudAppInfo: one application of an app sync pass, gathered from its
// catalogue record and the version record that applies to this machine,
// ready to be applied to its served object. Main context only.

#include "foundation/json/ZovJsonDocument.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

struct CloudAppInfo {
    explicit CloudAppInfo(int64_t appID) : mAppID(appID) {}

    // The members of the application record: names, type, display name
    // (fixed for four names, without a trailing " app"), the remote
    // configuration records and the user and config texts.
    void FillFromAppRecord(const ZovJsonValue& record);
    // The version fields from one version record; versions (an array, else
    // ignored) gives the previous versions whose texts parse. now is the
    // moment the expiry counts from.
    void FillFromVersionRecord(const ZovJsonValue& record, const ZovJsonValue& versions,
                               bool aggressiveUpdateNeeded,
                               std::chrono::system_clock::time_point now);

    int64_t mAppID;
    int64_t mUserAppID = 0;
    std::string mName;
    std::string mType;
    std::string mDescription;
    std::string mVersion;
    ZovJsonDocumentPtr mLatestVersionRecord;
    std::map<std::string, ZovJsonDocumentPtr> mPreviousVersions;
    std::string mReleaseNotes;
    std::string mPhase;
    std::string mPlatform;
    std::string mInstallURL;
    std::string mUpdateURL;
    // Seconds since the epoch.
    int64_t mURLExpiresAt = 0;
    bool mAggressiveUpdateNeeded = false;
    ZovJsonDocument mAnalytics;
    ZovJsonDocument mLogging;
    ZovJsonDocument mErrors;
    ZovJsonDocument mAppMeta;
    ZovJsonDocument mUserMeta;
    std::string mUserData;
    std::string mConfigData;
    ZovJsonDocument mCompatibility;
    ZovJsonDocument mAppData;
};
