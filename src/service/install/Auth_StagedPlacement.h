#pragma once
// Auth_StagedPlacement: a plug-in's new files assembled beside the paths
// they replace and swapped in whole, so that a failed or killed install
// leaves the previous version or nothing, never a mix.
//
// Every target (a path an install step writes) gets a staging path in the
// same folder, ".<name>.zov-staging", so on the same volume; a write below a
// target already staged goes into its staged copy. Nothing at a target
// changes until Commit, which renames each target aside (".<name>.zov-old")
// and its staged copy into place, the target that holds the scan's
// "installed" marker last. Before the first staging path is handed out and
// again before the first rename, the placement is recorded in a journal
// file of its own under the service's folder (written under a temporary
// name and renamed), so that Recover, at the next start, finishes the swaps
// a kill interrupted and removes the staging of a killed install.
//
// Plain file routines only: the staged paths are made by the install steps
// (which may go through the helper tool); the renames are in one folder.
// Main context, except Recover (at start, before the first disk scan); the
// whole trees Finish removes go off the main context.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Auth_StagedPlacement {
public:
    // The placement of the item with this id (one path element); its
    // journal is journalFolder/<id>.json.
    Auth_StagedPlacement(std::string id, std::filesystem::path journalFolder);

    // The folder of the journals by default: "placements" in the service's
    // folder.
    static std::filesystem::path DefaultJournalFolder();

    // Where a write to target goes instead: inside the staged copy of a
    // staged target that holds it, or, for a new target, its staging path
    // beside it (recorded first; a staging path left by an earlier run is
    // removed). Empty when the journal cannot be written.
    [[nodiscard]] std::string Stage(const std::string& target);
    // The staged path of target when a staged target holds it (or is it).
    [[nodiscard]] std::optional<std::string> Inside(const std::string& target) const;
    // The path a reader of target sees once the placement is committed.
    [[nodiscard]] std::string Effective(const std::string& target) const;
    [[nodiscard]] bool Empty() const { return mPairs.empty(); }
    // The targets staged so far, in the order staged.
    [[nodiscard]] std::vector<std::filesystem::path> Targets() const
    {
        std::vector<std::filesystem::path> targets;
        for (const Pair& pair : mPairs)
            targets.push_back(pair.target);
        return targets;
    }

    // Swaps every staged target in; `last` (a path inside one target, a
    // folder that holds targets, or empty) picks the targets swapped last. Null on success, else
    // "auth.file_io_error" with the targets already swapped put back and
    // the staging kept for Abandon.
    [[nodiscard]] const char* Commit(const std::string& last);
    // After a failure: every staged path goes, the folders staging made
    // go when empty, and the journal goes.
    void Abandon();
    // After Commit: the replaced copies go, then the journal.
    void RemoveReplaced();
    // Ends a placement from the main context: after Commit (committed) the
    // replaced copies, after a failure the staging, go off the main
    // context through Auth_FileIO::RemoveTreeAsync, in the order asked;
    // then, on the main context, RemoveReplaced or Abandon takes the rest
    // (empty folders, the journal) and `done` runs, always after this call
    // has returned.
    static void Finish(const std::shared_ptr<Auth_StagedPlacement>& placement, bool committed,
                       std::function<void()> done);

    // At start: every journal in the folder is finished or undone. An
    // install killed before or in its swap is undone (what was swapped in
    // goes, the replaced copies return, the staging and the empty folders
    // it made go): the steps after the swap never ran. One killed after
    // its swap is finished (its replaced copies removed); a removal killed
    // halfway is finished. Returns how many journals it found.
    static size_t Recover(const std::filesystem::path& journalFolder);

    // A removal of whole trees that a start finishes when a kill stops it
    // halfway: recorded before the first path goes (false when the journal
    // cannot be written), ended once the removal is over.
    [[nodiscard]] static bool RecordRemoval(const std::string& id,
                                            const std::filesystem::path& journalFolder,
                                            const std::vector<std::string>& paths);
    static void EndRemoval(const std::string& id, const std::filesystem::path& journalFolder);

    // The staging and replaced-copy names of a target.
    static std::filesystem::path StagingPathOf(const std::filesystem::path& target);
    static std::filesystem::path OldPathOf(const std::filesystem::path& target);
    // Whether a file name is one this class makes (never a plug-in).
    static bool IsPlacementName(const std::string& name);

private:
    struct Pair {
        std::filesystem::path target;
        std::filesystem::path staged;
        bool hadTarget = false;
    };
    enum class State { Staging, Swapping, Swapped };
    [[nodiscard]] bool WriteJournal(State state) const;
    void RemoveJournal() const;

    std::string mID;
    std::filesystem::path mJournal;
    std::vector<Pair> mPairs;
    // Folders the staging created, outermost first.
    std::vector<std::filesystem::path> mCreated;
};
