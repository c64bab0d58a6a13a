// The uninstall steps of Auth_FileIO with the process's helper tool client,
// for callers that do not hand theirs yet.

#include "service/core/Auth_FileIO.h"
#include "service/core/HelperToolClient.h"

#include <utility>

namespace {

// Supplies the client for the members below, which take none from their caller. Instance() is
// asked again at each call, so no client is kept in this translation unit.
Auth_FileIO::HelperTool Process()
{
    return HelperToolClient::Instance();
}

} // namespace

void Auth_FileIO::RemoveConfinedIfNeeded(const std::string& path, Completion completion)
{
    // The extra first argument selects the overload that takes a client; without it the call would
    // resolve to this same member and recurse. The completion is moved on, so answering it is left
    // to that overload.
    RemoveConfinedIfNeeded(Process(), path, std::move(completion));
}

void Auth_FileIO::UninstallFromReceipt(const std::string& receiptPath, const std::string& name,
                                       Completion completion,
                                       std::shared_ptr<Zov::ERebootStatus> rebootStatus)
{
    UninstallFromReceipt(Process(), receiptPath, name, std::move(completion),
                         std::move(rebootStatus));
}

void Auth_FileIO::CleanupEmptyParentDirs(const std::vector<std::string>& paths,
                                         Completion completion)
{
    CleanupEmptyParentDirs(Process(), paths, std::move(completion));
}

void Auth_FileIO::RemoveVarnelLabsPluginsIfNecessary(const std::string& id, Completion completion)
{
    RemoveVarnelLabsPluginsIfNecessary(Process(), id, std::move(completion));
}
