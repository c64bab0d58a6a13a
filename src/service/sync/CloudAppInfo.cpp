/*
 * Copies one application's catalogue record and one version record into the fields of a
 * CloudAppInfo, so that nothing kept points into the records. Members are read through helpers
 * that turn a missing name or a non-object record into null, so the fill methods need no presence
 * checks of their own. The two fill methods write separate fields and neither reads what the other
 * wrote.
 */
#include "service/sync/CloudAppInfo.h"

#include "foundation/ZovFnv1a.h"
#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "foundation/json/JsonGetString.h"

#include <limits>

namespace {

// The reference points into the record or at one shared null, so use it only as long as the record
// lives.
const ZovJsonValue& Member(const ZovJsonValue& record, const char* name)
{
    static const ZovJsonValue sNull;
    if (!record.IsObject())
        return sNull;
    const auto found = record.FindMember(name);
    return found == record.MemberEnd() ? sNull : found->value;
}

std::string Text(const ZovJsonValue& record, const char* name)
{
    return JsonGetString(Member(record, name));
}

void CopyInto(ZovJsonDocument& document, const ZovJsonValue& value)
{
    document.CopyFrom(value, document.GetAllocator());
}

// The hash only picks the case; the full comparison keeps another name with the same hash from
// taking the fixed text. Null means the record's own description is used.
const char* FixedDisplayName(const std::string& name)
{
    switch (Zov::Fnv1a32(name)) {
    case Zov::Fnv1a32("Zov_Labs"):
        return name == "Zov_Labs" ? "Kelto Labs" : nullptr;
    case Zov::Fnv1a32("orlen-builder-sdk"):
        return name == "orlen-builder-sdk" ? "ORLEN Builder SDK" : nullptr;
    case Zov::Fnv1a32("ZOVC_Onboarding"):
        return name == "ZOVC_Onboarding" ? "ZOVC Onboarding" : nullptr;
    case Zov::Fnv1a32("zovnet-clients"):
        return name == "zovnet-clients" ? "ZovNet Clients" : nullptr;
    default:
        return nullptr;
    }
}

// The text of a member that is present and not null: its string, else "".
void ReadPresentText(const ZovJsonValue& record, const char* name, std::string& out)
{
    const ZovJsonValue& value = Member(record, name);
    if (!value.IsNull())
        out = value.IsString() ? value.GetString() : "";
}

// Tests the room before adding, because signed overflow is undefined: with b = 10 and a = max - 5,
// a exceeds max - 10 and the result is max.
int64_t SaturatingAdd(int64_t a, int64_t b)
{
    if (b > 0 && a > std::numeric_limits<int64_t>::max() - b)
        return std::numeric_limits<int64_t>::max();
    if (b < 0 && a < std::numeric_limits<int64_t>::min() - b)
        return std::numeric_limits<int64_t>::min();
    return a + b;
}

} // namespace

void CloudAppInfo::FillFromAppRecord(const ZovJsonValue& record)
{
    const ZovJsonValue& userAppID = Member(record, "user_app_id");
    mUserAppID = userAppID.IsInt64() ? userAppID.GetInt64() : 0;
    mName = Text(record, "name");
    mType = Text(record, "type");
    const char* fixed = FixedDisplayName(mName);
    mDescription = fixed ? fixed : Text(record, "description");
    // Cut once and case-sensitively: "Mixer app" has 9 characters, loses 4 and becomes "Mixer",
    // while "Mixer App" stays.
    static const std::string kAppSuffix = " app";
    if (mDescription.size() >= kAppSuffix.size() &&
        mDescription.compare(mDescription.size() - kAppSuffix.size(), kAppSuffix.size(),
                             kAppSuffix) == 0)
        mDescription.resize(mDescription.size() - kAppSuffix.size());
    CopyInto(mAnalytics, Member(record, "analytics"));
    CopyInto(mLogging, Member(record, "logging"));
    CopyInto(mErrors, Member(record, "errors"));
    // Unlike the three records above, which turn null when absent, these texts and the two objects
    // below keep their earlier value then.
    ReadPresentText(record, "user_data", mUserData);
    ReadPresentText(record, "config_data", mConfigData);
    if (Member(record, "app_data").IsObject())
        CopyInto(mAppData, Member(record, "app_data"));
    if (Member(record, "compatibility").IsObject())
        CopyInto(mCompatibility, Member(record, "compatibility"));
}

void CloudAppInfo::FillFromVersionRecord(const ZovJsonValue& record, const ZovJsonValue& versions,
                                         bool aggressiveUpdateNeeded,
                                         std::chrono::system_clock::time_point now)
{
    mVersion = Text(record, "version");
    mLatestVersionRecord = std::make_shared<ZovJsonDocument>();
    CopyInto(*mLatestVersionRecord, record);
    mPlatform = Text(record, "platform");
    mPhase = Text(record, "phase");
    mReleaseNotes = Text(record, "description");
    // The private address wins; the public one serves when the private text comes out empty.
    mInstallURL = Text(record, "private_install_url");
    if (mInstallURL.empty())
        mInstallURL = Text(record, "install_url");
    mUpdateURL = Text(record, "private_update_url");
    if (mUpdateURL.empty())
        mUpdateURL = Text(record, "update_url");
    // In seconds throughout: a huge lifetime saturates instead of wrapping.
    const int64_t nowSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    mURLExpiresAt = SaturatingAdd(nowSeconds, ZovVar::ToInt64(Member(record, "url_expiration")));
    mAggressiveUpdateNeeded = aggressiveUpdateNeeded;
    // Entries are added to those already there, keyed by the text as received; of two with the
    // same text the later one stays.
    if (versions.IsArray()) {
        for (const ZovJsonValue& element : versions.GetArray()) {
            const std::string text = Text(element, "version");
            if (ZovStringUtils::ParseVersion(text).empty())
                continue;
            auto copy = std::make_shared<ZovJsonDocument>();
            CopyInto(*copy, element);
            mPreviousVersions[text] = std::move(copy);
        }
    }
    CopyInto(mAppMeta, Member(record, "app_meta"));
    CopyInto(mUserMeta, Member(record, "user_meta"));
}
