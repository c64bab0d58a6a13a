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
// A write that fails or comes short (a full disk, a quota, an I/O error),
// also one libarchive reports only as a warning, fails the extraction with
// the system's error number. The expanded size is bounded: each member's
// announced size before it is written, and the bytes written while it is,
// are counted against the free space of the destination's file system (the
// total must stay below it, read again as the writing goes on) and against
// a cap of the archive's size times the setting extract_max_expansion_ratio
// (default 200) and at most the setting extract_max_expanded_bytes; past
// either the extraction stops.
//
// Only when every member was written do the entries move into the result
// folder: they merge into folders already there and replace files of the
// same name. On any failure the staging folder is removed and the result
// folder is as it was. Callable from any thread; blocks it meanwhile.

#include "runtime/featurekeys/ZovFeatureKey.h"

#include <cstdint>
#include <filesystem>
#include <string>

// The expansion bounds (local settings): how many times its own size an
// archive may expand to (0 or less: no ratio bound), and the most bytes any
// archive may expand to (0 or less: none).
extern ZovFeatureKey_Int ConfigKey_ExtractMaxExpansionRatio;
extern ZovFeatureKey_Int ConfigKey_ExtractMaxExpandedBytes;

class ZovArchiveExtractor {
public:
    using Path = std::filesystem::path;

    enum class EFormat { eZip, eTar };

    enum class EOutcome {
        eExtracted,
        eArchiveError, // libarchive failed: a damaged archive, a write it refused
        eRefused,      // a member that may not be written
        eFileError,    // the staging folder or the move into the result folder
        eWriteError,   // a member's data could not be written whole (errorNumber: errno)
        eTooLarge,     // the expansion went past the free space or the cap
    };

    struct Result {
        EOutcome outcome = EOutcome::eExtracted;
        int errorNumber = 0; // libarchive's error number, or errno (ENOSPC for a full disk)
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

    // The most bytes an archive of archiveSize bytes may expand to by the
    // two settings; UINT64_MAX when neither bounds it.
    [[nodiscard]] static uint64_t ExpansionCap(uint64_t archiveSize);
};
