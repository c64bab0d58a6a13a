#pragma once
// Archives unpacked in process with libarchive, all or nothing.
//
// The members go first into a fresh staging folder inside the destination
// (so on its file system), written by a thread of its own whose working
// folder is that staging folder, with libarchive's refusal of ".." elements,
// of absolute names and of writing through symbolic links. Each member is
// checked before it is written and one bad member refuses the whole archive:
// an absolute name, a ".." element, a symbolic link whose target is absolute
// or leads outside the archive, a member below an earlier symbolic link, a
// hard link to anything but a regular file written before, a device, fifo
// or socket. Owners are never restored; set-user-id, set-group-id and sticky
// bits are dropped, the other mode bits kept.
//
// Only when every member was written do the entries move into the result
// folder: they merge into folders already there and replace files of the
// same name. On any failure the staging folder is removed and the result
// folder is as it was. Callable from any thread; blocks it meanwhile.

#include <filesystem>
#include <string>

class ZovArchiveExtractor {
public:
    using Path = std::filesystem::path;

    enum class EFormat { eZip, eTar };

    enum class EOutcome {
        eExtracted,
        eArchiveError, // libarchive failed: a damaged archive, a write it refused
        eRefused,      // a member that may not be written
        eFileError,    // the staging folder or the move into the result folder
    };

    struct Result {
        EOutcome outcome = EOutcome::eExtracted;
        int errorNumber = 0; // libarchive's error number, or errno
        std::string text;    // libarchive's error text, the refusal's reason, the system's text
        std::string member;  // the member refused, or being written when it failed
        [[nodiscard]] bool Succeeded() const { return outcome == EOutcome::eExtracted; }
    };

    // Unpacks `archive` (read as `format`; tar with any compression
    // libarchive knows) into `resultFolder`, which is `destination` or lies
    // inside it; `destination` must exist, `resultFolder` is made when
    // missing, only after the archive was read whole.
    [[nodiscard]] static Result Extract(const Path& archive, EFormat format,
                                        const Path& destination, const Path& resultFolder);
};
