#include "net/Ntwk_NetworkID.h"

#include "foundation/ZovPrivatePaths.h"
#include "foundation/ZovVar.h"
#include "foundation/json/ZovJsonDocument.h"
#include "foundation/log/ZovLog.h"
#include "runtime/files/ZovFileUtils.h"

#include <atomic>
#include <mutex>

#include <system_error>
#include <utility>

Ntwk_NetworkID::Ntwk_NetworkID(std::filesystem::path folder) : mFolder(std::move(folder)) {}

namespace {

// The process-wide id: written once under the mutex, then only read.
std::mutex sMutex;
std::atomic<bool> sLoaded{false};
ZovUID sNetworkID;

// The id that the file at `path` holds, nil when it holds none. `present`
// tells whether there was a file at all.
ZovUID ReadID(const std::string& path, bool& present)
{
    std::error_code ec;
    present = std::filesystem::exists(path, ec);
    if (!present)
        return ZovUID();
    // No identity file is this large: set aside unread, it costs the start
    // neither the time nor the memory, and a new id takes its place.
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > Ntwk_NetworkID::kMaxFileBytes) {
        const bool moved = ZovFileUtils::SetAside(path, ec);
        present = false; // this line is the only one about it
        ZovLog::Printf(eZovLog_Category_Sockets, eZovLog_Severity_Warn,
                       "%s - the network id file '%s' of %llu bytes is too large; %s",
                       "LoadOrCreate", path.c_str(), static_cast<unsigned long long>(size),
                       moved ? "set aside as nework_uid.json.bak, a new id replaces it"
                             : "a new id replaces it");
        return ZovUID();
    }
    ZovJson::Document document;
    std::string error;
    if (!ZovVar::FromFile(document, path, error) || !document.IsObject())
        return ZovUID();
    const ZovJsonValue& member = ZovVar::GetMember(document, Ntwk_NetworkID::kMember);
    return ZovUID::FromString(member.IsString() ? member.GetString() : "");
}

} // namespace

ZovUID Ntwk_NetworkID::LoadOrCreate() const
{
    std::error_code ec;
    if (!std::filesystem::is_directory(mFolder, ec))
        static_cast<void>(ZovPrivatePaths::CreateDirectories(mFolder, ec));

    const std::string path = GetFilePath().string();
    bool present = false;
    ZovUID id = ReadID(path, present);
    if (!id.IsNil())
        return id;

    id = ZovUID::Generate();
    if (present)
        ZovLog::Printf(eZovLog_Category_Sockets, eZovLog_Severity_Warn,
                       "%s - no valid network id in '%s'; a new one replaces it", __func__,
                       path.c_str());
    ZovJson::Document document;
    document.SetObject();
    ZovVar::SetStringMember(kMember, id.ToDashedString(), document, document.GetAllocator());
    if (!ZovVar::ToFile(document, path, true, false))
        ZovLog::Printf(eZovLog_Category_Sockets, eZovLog_Severity_Warn,
                       "%s - the network id could not be written to '%s'; it lasts this run only",
                       __func__, path.c_str());
    return id;
}

void Ntwk_NetworkID::LoadOrCreateNetworkID()
{
    if (sLoaded.load(std::memory_order_acquire))
        return;
    std::lock_guard lock(sMutex);
    if (sLoaded.load(std::memory_order_relaxed))
        return;
    sNetworkID = Ntwk_NetworkID(ZovFileUtils::GetUserPreferencesFolder()).LoadOrCreate();
    sLoaded.store(true, std::memory_order_release);
}

ZovUID Ntwk_NetworkID::GetNetworkID()
{
    LoadOrCreateNetworkID();
    return sNetworkID;
}
