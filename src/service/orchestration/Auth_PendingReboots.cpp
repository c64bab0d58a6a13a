/*
 * Remembers, across runs of the program, which items still wait for a restart, by storing a status
 * beside the id of the boot in which it was recorded. Record replaces the item's entry under the
 * current boot id, and Restore hands the status back only if SessionsMatch accepts the stored id
 * against the current one, otherwise removing the entry. The object keeps nothing in memory but
 * the path of the boot id file, so the JSON file is the shared state. Each call is a plain read,
 * change and write of that file with no lock here, so calls must not overlap.
 */
#include "service/orchestration/Auth_PendingReboots.h"

#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "runtime/files/ZovFileUtils.h"

#include <cstdlib>
#include <fstream>
#include <utility>

namespace {

constexpr const char* kBootPrefix = "boot:";
constexpr long long kBootSlack = 30;

// The object the file holds, or none when it is missing, unreadable or not
// an object.
bool ReadObject(const std::string& path, ZovJsonDocument& document)
{
    // The order matters: IsObject is asked only after a successful parse, so callers may look up
    // members without checking the type again.
    return ZovFileUtils::Exists(path) && ZovVar::FromFile(document, path) && document.IsObject();
}

std::string MemberText(const ZovJsonValue& entry, const char* name)
{
    // A wrong type is treated like a missing member. Restore relies on this: a malformed entry
    // gives empty texts, which never match, and is dropped like a stale one.
    if (!entry.IsObject())
        return {};
    const auto found = entry.FindMember(name);
    if (found == entry.MemberEnd() || !found->value.IsString())
        return {};
    // The explicit length keeps any embedded zero characters that a plain C string would cut off.
    return {found->value.GetString(), found->value.GetStringLength()};
}

// Names, statuses and two boot ids make lines longer than a formatted
// record holds.
void Log(ZovLog_Severity severity, const std::string& text)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_AuthApp, severity))
        ZovLog::PrintString(eZovLog_Category_AuthApp, severity, text.c_str());
}

// The id must start with the prefix, because its length is skipped unchecked; SessionsMatch tests
// that first. "boot:1700" gives 1700, and an id with no digits after the prefix gives 0.
long long BootNumber(const std::string& id)
{
    return std::strtoll(id.c_str() + std::char_traits<char>::length(kBootPrefix), nullptr, 10);
}

} // namespace

Auth_PendingReboots::Auth_PendingReboots(std::filesystem::path bootIdFile)
    : mBootIdFile(std::move(bootIdFile))
{
}

std::string Auth_PendingReboots::GetBootSessionID() const
{
    // getline leaves out the newline, so the id can be compared and stored as it is. An empty
    // result makes Record do nothing and keeps Restore from matching.
    std::ifstream in(mBootIdFile);
    std::string id;
    if (!in || !std::getline(in, id))
        return {};
    // At most what the kernel's buffer would hold.
    if (id.size() > 63)
        id.resize(63);
    return id;
}

std::string Auth_PendingReboots::GetFilePath()
{
    return (ZovFileUtils::GetPreferencesFolder(true) / kFileName).string();
}

void Auth_PendingReboots::Record(const std::string& name, const std::string& status) const
{
    const std::string path = GetFilePath();
    const std::string session = GetBootSessionID();
    if (name.empty() || status.empty() || session.empty())
        return;
    ZovJsonDocument document;
    // When there is no usable object, recording starts from an empty one, and the write below then
    // replaces whatever was at the path.
    if (!ReadObject(path, document))
        document.SetObject();
    auto& allocator = document.GetAllocator();
    ZovJsonValue entry(ZovJson::kObjectType);
    entry.AddMember("status", ZovJsonValue(status.c_str(), allocator), allocator);
    entry.AddMember("boot_session", ZovJsonValue(session.c_str(), allocator), allocator);
    // Erased in place (the others keep their order), added at the end.
    if (const auto earlier = document.FindMember(name.c_str()); earlier != document.MemberEnd())
        document.EraseMember(earlier);
    document.AddMember(ZovJsonValue(name.c_str(), allocator), entry, allocator);
    if (ZovVar::ToFile(document, path, true, true))
        Log(eZovLog_Severity_Info,
            ZovStringUtils::Format("Auth_PendingReboots::Record - %s: %s (boot %s)", name.c_str(),
                                   status.c_str(), session.c_str()));
    else
        Log(eZovLog_Severity_Warn,
            ZovStringUtils::Format("Auth_PendingReboots::Record - could not write %s",
                                   path.c_str()));
}

std::string Auth_PendingReboots::Restore(const std::string& name,
                                         std::string* recordedSession) const
{
    const std::string path = GetFilePath();
    const std::string session = GetBootSessionID();
    if (name.empty() || !ZovFileUtils::Exists(path))
        return {};
    ZovJsonDocument document;
    if (!ReadObject(path, document))
        return {};
    const auto found = document.FindMember(name.c_str());
    if (found == document.MemberEnd())
        return {};
    // Both texts are copied out of the document, so they stay valid for the log line and the
    // return whatever happens to the entry.
    const std::string status = MemberText(found->value, "status");
    const std::string recorded = MemberText(found->value, "boot_session");
    if (!status.empty() && SessionsMatch(recorded, session)) {
        // The caller's string is written only on a match; on every other path it keeps its earlier
        // content.
        if (recordedSession)
            *recordedSession = recorded;
        return status;
    }
    Log(eZovLog_Severity_Info,
        ZovStringUtils::Format("Auth_PendingReboots::Restore - %s: dropping '%s' from boot %s "
                               "(now %s)",
                               name.c_str(), status.c_str(), recorded.c_str(), session.c_str()));
    document.EraseMember(found);
    // A failed write or delete is the writer's to report; nothing is pending.
    if (document.MemberCount() > 0)
        static_cast<void>(ZovVar::ToFile(document, path, true, true));
    else
        static_cast<void>(ZovFileUtils::Remove(path));
    return {};
}

bool Auth_PendingReboots::SessionsMatch(const std::string& a, const std::string& b)
{
    // Two empty ids would compare equal below, and an unknown boot must not count as the same
    // boot.
    if (a.empty() || b.empty())
        return false;
    // "boot:1000" matches "boot:1030" but not "boot:1031". The relation is not transitive: 1000
    // matches 1030 and 1030 matches 1060, yet 1000 does not match 1060. If only one id has the
    // prefix, plain equality decides and fails.
    if (a.starts_with(kBootPrefix) && b.starts_with(kBootPrefix))
        return std::llabs(BootNumber(a) - BootNumber(b)) <= kBootSlack;
    return a == b;
}
