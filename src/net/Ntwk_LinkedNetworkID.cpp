/*
 * Rewrites a one-member JSON file from scratch on each call, so nothing the file held before is
 * carried over.
 */
#include "net/Ntwk_LinkedNetworkID.h"

#include "foundation/json/ZovJsonDocument.h"
#include "foundation/ZovVar.h"
#include "runtime/files/ZovFileUtils.h"

#include <system_error>
#include <utility>

Ntwk_LinkedNetworkID::Ntwk_LinkedNetworkID(std::filesystem::path folder)
    : mFolder(std::move(folder))
{
}

Ntwk_LinkedNetworkID::Ntwk_LinkedNetworkID()
    : Ntwk_LinkedNetworkID(std::filesystem::path(ZovFileUtils::GetUserPreferencesFolder()))
{
}

bool Ntwk_LinkedNetworkID::Write(const std::string& id) const
{
    std::error_code ec;
    // Both calls report through ec instead of throwing, and ec is not examined: the answer comes
    // from ToFile alone.
    if (!std::filesystem::is_directory(mFolder, ec))
        std::filesystem::create_directories(mFolder, ec);
    ZovJsonDocument document;
    document.SetObject();
    ZovVar::SetStringMember(kMember, id, document, document.GetAllocator());
    return ZovVar::ToFile(document, GetFilePath().string(), true, false);
}
