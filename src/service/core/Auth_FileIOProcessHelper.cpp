// The helper-tool steps of Auth_FileIO with the process's helper tool client,
// for callers that do not hand theirs yet.

#include "service/core/Auth_FileIO.h"
#include "service/core/HelperToolClient.h"

#include <utility>

namespace {

// Supplies the tool argument for the functions below. The client is fetched anew on each call and
// nothing is kept here, so these forwards add no state of their own.
Auth_FileIO::HelperTool Process()
{
    return HelperToolClient::Instance();
}

} // namespace

// The extra first argument selects the overload that takes a tool, which does the work; without it
// the call would resolve to this function again and recurse without end. The other forwards below
// rely on the same rule.
void Auth_FileIO::HelperToolParentMkdirIfNeeded(const std::string& path, Completion completion)
{
    HelperToolParentMkdirIfNeeded(Process(), path, std::move(completion));
}

void Auth_FileIO::HelperToolMkdirIfNeeded(const std::string& path, Completion completion)
{
    HelperToolMkdirIfNeeded(Process(), path, std::move(completion));
}

void Auth_FileIO::HelperToolRemoveIfNeeded(const std::string& path, Completion completion)
{
    HelperToolRemoveIfNeeded(Process(), path, std::move(completion));
}

void Auth_FileIO::HelperToolCreateSymlink(const std::string& target, const std::string& linkPath,
                                          Completion completion)
{
    HelperToolCreateSymlink(Process(), target, linkPath, std::move(completion));
}

void Auth_FileIO::HelperToolCreateOrUpdateSymlink(const std::string& target,
                                                  const std::string& linkPath,
                                                  Completion completion)
{
    HelperToolCreateOrUpdateSymlink(Process(), target, linkPath, std::move(completion));
}

// Both callbacks are by-value parameters and are moved on, so they must not be used after the
// forward; the paths are passed by reference.
void Auth_FileIO::HelperToolCopy(const std::string& source, const std::string& destination,
                                 Progress progress, Completion completion)
{
    HelperToolCopy(Process(), source, destination, std::move(progress), std::move(completion));
}

// forceCopy is handed on unchanged, so its meaning is settled by the overload that takes the tool.
void Auth_FileIO::HelperToolMoveOrCopy(const std::string& source, const std::string& destination,
                                       bool forceCopy, Progress progress, Completion completion)
{
    HelperToolMoveOrCopy(Process(), source, destination, forceCopy, std::move(progress),
                         std::move(completion));
}

void Auth_FileIO::HelperToolSmartMove(const std::string& source, const std::string& destination,
                                      bool forceCopy, Progress progress, Completion completion)
{
    HelperToolSmartMove(Process(), source, destination, forceCopy, std::move(progress),
                        std::move(completion));
}
