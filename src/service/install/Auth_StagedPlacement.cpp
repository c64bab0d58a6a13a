/*
 * Swaps installed files and folders for new copies so that a failed or killed install can be
 * undone. Stage hands out a hidden path beside each target for the caller to fill, Commit renames
 * the old targets aside and the new copies into place, and Finish then clears away what is left
 * over, with Abandon as the way back when nothing was committed. A journal is written ahead of
 * each of these disk changes, and Recover reads the journals left in the folder to undo or finish
 * the work. RecordRemoval and EndRemoval use the same journals for plain removals, which are
 * finished and never undone.
 */
#include "service/install/Auth_StagedPlacement.h"

#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/core/Auth_FileIO.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

// `severity` is pasted onto the enum prefix, so it has to be a bare word such as Error.
#define SP_LOG(severity, ...)                                                                      \
    ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_##severity, __VA_ARGS__)

namespace {

constexpr const char* kFileIoError = "auth.file_io_error";
// These suffixes outlive the process. Recover works out the old copy's path from the target again,
// so after a change of kOldSuffix it would not find copies set aside under the former one.
constexpr const char* kStagingSuffix = ".zov-staging";
constexpr const char* kOldSuffix = ".zov-old";

const char* StateName(int state)
{
    // The words are the journal's form on disk and have to match those in ReadJournal, where an
    // unknown word reads as 0, staging.
    switch (state) {
    case 1:
        return "swapping";
    case 2:
        return "swapped";
    case 3:
        return "removing";
    default:
        return "staging";
    }
}

bool Exists(const fs::path& path)
{
    std::error_code error;
    // The link itself is looked at, not what it points to, so a dangling link exists too. That
    // fits rename and removal, which also act on the link.
    return fs::exists(fs::symlink_status(path, error));
}

// Removes a file or a whole tree (links are removed, never followed).
bool RemoveTree(const fs::path& path)
{
    std::error_code error;
    fs::remove_all(path, error);
    if (error)
        SP_LOG(Error, "Auth_StagedPlacement: could not remove %s: %s", path.c_str(),
               error.message().c_str());
    return !error;
}

bool Rename(const fs::path& from, const fs::path& to)
{
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    // Saved first, because the calls made for the log may change errno.
    const int code = errno;
    SP_LOG(Error, "Auth_StagedPlacement: rename %s to %s failed: %s", from.c_str(), to.c_str(),
           std::strerror(code));
    return false;
}

// Removes the folders, innermost first, while they are empty.
void RemoveEmptyFolders(const std::vector<fs::path>& outermostFirst)
{
    // Going inwards out lets a parent become empty once its child is gone: with "/a" and "/a/b"
    // created, "/a/b" goes first and then "/a". One file in "/a/b" keeps both.
    for (auto it = outermostFirst.rbegin(); it != outermostFirst.rend(); ++it) {
        std::error_code error;
        if (!fs::is_directory(fs::symlink_status(*it, error)) || !fs::is_empty(*it, error))
            continue;
        fs::remove(*it, error);
    }
}

bool IsInsideOrSame(const fs::path& folder, const fs::path& path)
{
    // Compares whole path elements, so "/a/b" holds "/a/b/c" but not "/a/bc". Both paths need to
    // be normalised beforehand.
    const auto mismatch = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return mismatch.first == folder.end();
}

// A journal as read back.
struct Journal {
    int state = 0;
    std::vector<fs::path> created;
    struct Entry {
        fs::path target;
        fs::path staged;
        bool hadTarget = false;
    };
    std::vector<Entry> pairs;
    std::vector<fs::path> removals;
};

fs::path RemovalJournalOf(const std::string& id, const fs::path& journalFolder)
{
    // The extension is still ".json", so Recover picks the file up, and the longer name keeps it
    // apart from the placement journal of the same id.
    return journalFolder / (id + ".removal.json");
}

bool ReadJournal(const fs::path& file, Journal& journal)
{
    std::ifstream in(file);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        const std::string word = line.substr(0, space);
        const std::string rest = line.substr(space + 1);
        if (word == "state") {
            journal.state = rest == "swapping"   ? 1
                            : rest == "swapped"  ? 2
                            : rest == "removing" ? 3
                                                 : 0;
        } else if (word == "remove") {
            journal.removals.emplace_back(rest);
        } else if (word == "created") {
            journal.created.emplace_back(rest);
        } else if (word == "pair" && rest.size() > 2) {
            // `rest` looks like "1 /x/app", a tab, then the staged path: the flag is at 0, the
            // target starts at 2 and ends at the tab. Stage refuses targets with a tab or newline,
            // because they would break this split.
            const size_t tab = rest.find('\t', 2);
            if (tab == std::string::npos)
                continue;
            journal.pairs.push_back(
                {rest.substr(2, tab - 2), rest.substr(tab + 1), rest.front() == '1'});
        }
    }
    return true;
}

} // namespace

// The initializer of mJournal reads mID, so mID has to be declared before it in the class.
Auth_StagedPlacement::Auth_StagedPlacement(std::string id, fs::path journalFolder)
    : mID(std::move(id)), mJournal(std::move(journalFolder) / (mID + ".json"))
{
}

fs::path Auth_StagedPlacement::DefaultJournalFolder()
{
    return ZovFileUtils::GetVadazidFolder() / "placements";
}

fs::path Auth_StagedPlacement::StagingPathOf(const fs::path& target)
{
    // Staying in the target's own folder keeps the renames in Commit on one file system, where a
    // whole tree moves in one step without copying. "/Apps/Foo" is staged as
    // "/Apps/.Foo.zov-staging".
    return target.parent_path() / ("." + target.filename().string() + kStagingSuffix);
}

fs::path Auth_StagedPlacement::OldPathOf(const fs::path& target)
{
    return target.parent_path() / ("." + target.filename().string() + kOldSuffix);
}

bool Auth_StagedPlacement::IsPlacementName(const std::string& name)
{
    const auto endsWith = [&](const std::string& suffix) {
        // The size test keeps the subtraction from wrapping and also refuses a bare suffix:
        // ".zov-old" alone names no target.
        return name.size() > suffix.size() &&
               name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    return !name.empty() && name.front() == '.' &&
           (endsWith(kStagingSuffix) || endsWith(kOldSuffix));
}

std::optional<std::string> Auth_StagedPlacement::Inside(const std::string& target) const
{
    const fs::path path = fs::path(target).lexically_normal();
    // Stage keeps the targets from lying inside one another, so at most one pair can match.
    for (const Pair& pair : mPairs)
        if (IsInsideOrSame(pair.target, path)) {
            // The target itself gives ".", which would add a needless element to the staged path.
            // With "/Apps/Foo" staged, "/Apps/Foo/bin/x" gives "/Apps/.Foo.zov-staging/bin/x".
            const fs::path relative = path.lexically_relative(pair.target);
            return (relative == "." ? pair.staged : pair.staged / relative).string();
        }
    return std::nullopt;
}

std::string Auth_StagedPlacement::Effective(const std::string& target) const
{
    return Inside(target).value_or(target);
}

// Returns the path to write to in place of `target`, or an empty string when it cannot be staged.
// Nothing is created at the returned path: the caller decides whether it becomes a file or a
// folder. A target inside one already staged gets a path within that copy and no pair of its own.
std::string Auth_StagedPlacement::Stage(const std::string& target)
{
    if (auto inside = Inside(target))
        return *inside;
    const fs::path path = fs::path(target).lexically_normal();
    if (!path.is_absolute() || path.filename().empty() ||
        target.find_first_of("\n\t") != std::string::npos) {
        SP_LOG(Error, "Auth_StagedPlacement: %s: no staging for %s", mID.c_str(), target.c_str());
        return {};
    }
    // A target that holds targets staged before takes them over.
    Pair pair{path, StagingPathOf(path), Exists(path)};
    std::vector<Pair> kept;
    for (Pair& earlier : mPairs)
        if (IsInsideOrSame(path, earlier.target)) {
            // What was already written to the inner copy is deleted and not carried over into the
            // new one.
            RemoveTree(earlier.staged);
        } else {
            kept.push_back(std::move(earlier));
        }
    mPairs = std::move(kept);
    // The folders a new target's parent lacks are made here and recorded,
    // so that a failed placing leaves none of them empty behind.
    std::vector<fs::path> missing;
    // Climbs until a folder exists and puts each missing one in front, so the list runs outermost
    // first as RemoveEmptyFolders expects. For "/a/b/c/app" with only "/a" present it holds "/a/b"
    // and "/a/b/c". The root is its own parent, hence the second way out.
    for (fs::path folder = path.parent_path(); !folder.empty() && !Exists(folder);
         folder = folder.parent_path()) {
        missing.insert(missing.begin(), folder);
        if (folder == folder.parent_path())
            break;
    }
    mCreated.insert(mCreated.end(), missing.begin(), missing.end());
    mPairs.push_back(pair);
    // Written before the folders are made or the staged path is used, so that a kill from here on
    // leaves nothing the journal does not name.
    if (!WriteJournal(State::Staging)) {
        mPairs.pop_back();
        return {};
    }
    std::error_code error;
    if (!missing.empty())
        fs::create_directories(path.parent_path(), error);
    if (Exists(pair.staged))
        RemoveTree(pair.staged); // a leftover of an earlier run
    SP_LOG(Info, "Auth_StagedPlacement: %s: staging %s in %s", mID.c_str(), path.c_str(),
           pair.staged.c_str());
    return pair.staged.string();
}

// Returns null on success and an error name otherwise. On failure the swaps made so far are taken
// back and the staged copies are kept, so the caller still has to end the placement with Finish or
// Abandon.
const char* Auth_StagedPlacement::Commit(const std::string& last)
{
    if (mPairs.empty())
        return nullptr;
    // The target holding the marker, or the targets inside the marker's
    // folder, go last.
    if (!last.empty()) {
        const fs::path marker = fs::path(last).lexically_normal();
        // The partition is stable, so the other targets keep the order in which they were staged.
        // They are all in place before the first target tied to the marker is swapped in.
        std::stable_partition(mPairs.begin(), mPairs.end(), [&](const Pair& pair) {
            return !IsInsideOrSame(pair.target, marker) && !IsInsideOrSame(marker, pair.target);
        });
    }
    // A step that staged nothing at a target leaves the target as it was.
    std::vector<Pair> staged;
    for (Pair& pair : mPairs) {
        // Dropping pairs without a staged copy also matters to Recover, which takes a missing
        // staged copy in a "swapping" journal to mean that it was already swapped in. hadTarget is
        // read again because the target may have come or gone since Stage.
        if (Exists(pair.staged)) {
            pair.hadTarget = Exists(pair.target);
            staged.push_back(pair);
        }
    }
    mPairs = std::move(staged);
    // Has to be on disk before the first rename, since it tells Recover that targets may have
    // moved. When it cannot be written, no target has been touched.
    if (!WriteJournal(State::Swapping))
        return kFileIoError;
    size_t done = 0;
    bool failed = false;
    for (; done < mPairs.size(); ++done) {
        const Pair& pair = mPairs[done];
        const fs::path old = OldPathOf(pair.target);
        // A folder cannot be renamed over one that is not empty, so an old copy left from before
        // has to go first.
        if (Exists(old))
            RemoveTree(old);
        // Between the two renames the target is missing for a moment. A kill there leaves the
        // staged and the old copy, and Recover removes the first and renames the second back.
        if (pair.hadTarget && !Rename(pair.target, old)) {
            failed = true;
            break;
        }
        if (!Rename(pair.staged, pair.target)) {
            // This pair is put back here because the loop below starts with the pair before it.
            if (pair.hadTarget)
                static_cast<void>(Rename(old, pair.target));
            failed = true;
            break;
        }
    }
    if (failed) {
        // What was swapped goes back; the staging stays for Abandon.
        while (done-- > 0) {
            const Pair& pair = mPairs[done];
            if (Rename(pair.target, pair.staged) && pair.hadTarget)
                static_cast<void>(Rename(OldPathOf(pair.target), pair.target));
        }
        // The targets are the old ones again, so the journal returns to the state in which Recover
        // removes staged copies and leaves targets alone.
        static_cast<void>(WriteJournal(State::Staging));
        return kFileIoError;
    }
    // This state turns recovery around: with "swapping" on disk Recover restores the old copies,
    // with "swapped" it deletes them and keeps the new ones.
    if (!WriteJournal(State::Swapped))
        SP_LOG(Warn, "Auth_StagedPlacement: %s: swapped, journal not updated", mID.c_str());
    SP_LOG(Info, "Auth_StagedPlacement: %s: %zu target(s) swapped in", mID.c_str(), mPairs.size());
    return nullptr;
}

void Auth_StagedPlacement::Abandon()
{
    for (const Pair& pair : mPairs)
        if (Exists(pair.staged))
            RemoveTree(pair.staged);
    // Comes after the staged copies are gone, as they lie in these folders and would keep them
    // from being empty.
    RemoveEmptyFolders(mCreated);
    RemoveJournal();
    mPairs.clear();
    mCreated.clear();
}

void Auth_StagedPlacement::RemoveReplaced()
{
    for (const Pair& pair : mPairs)
        if (pair.hadTarget && Exists(OldPathOf(pair.target)))
            RemoveTree(OldPathOf(pair.target));
    // The journal goes last, so that a kill during the removals above still leaves Recover a list
    // to finish from.
    RemoveJournal();
}

// Ends a placement with its large removals done asynchronously, then calls `done` if there is one.
// Afterwards RemoveReplaced or Abandon finds the trees gone and mainly has the journal left to
// deal with; a tree whose removal failed gets a second try there. The lambda holds the shared
// pointer, so the placement lives until then.
void Auth_StagedPlacement::Finish(const std::shared_ptr<Auth_StagedPlacement>& placement,
                                  bool committed, std::function<void()> done)
{
    std::vector<std::string> trees;
    for (const Pair& pair : placement->mPairs) {
        const fs::path path = committed ? OldPathOf(pair.target) : pair.staged;
        // Without a former target this placement set nothing aside, so whatever lies at the old
        // path is not its own.
        if ((!committed || pair.hadTarget) && Exists(path))
            trees.push_back(path.string());
    }
    auto end = [placement, committed, done = std::move(done)] {
        if (committed)
            placement->RemoveReplaced();
        else
            placement->Abandon();
        if (done)
            done();
    };
    if (trees.empty()) {
        ZovDispatch::PostOnMainOrRun(std::move(end));
        return;
    }
    // The removals run one after another and their completions come back
    // in the same order: the last one ends the placement.
    auto last = std::make_shared<std::function<void()>>(std::move(end));
    for (size_t i = 0; i < trees.size(); ++i)
        Auth_FileIO::RemoveTreeAsync(trees[i], [id = placement->mID, path = trees[i], last,
                                                isLast = i + 1 == trees.size()](int error) {
            if (error != 0)
                SP_LOG(Error, "Auth_StagedPlacement: %s: could not remove %s: %s", id.c_str(),
                       path.c_str(), std::strerror(error));
            if (isLast)
                (*last)();
        });
}

// Writes the whole journal anew for each state, one entry a line with the keyword first.
// ReadJournal skips words it does not know, such as "id".
bool Auth_StagedPlacement::WriteJournal(State state) const
{
    std::ostringstream text;
    text << "id " << mID << "\n";
    text << "state " << StateName(static_cast<int>(state)) << "\n";
    for (const fs::path& folder : mCreated)
        text << "created " << folder.string() << "\n";
    for (const Pair& pair : mPairs)
        text << "pair " << (pair.hadTarget ? '1' : '0') << " " << pair.target.string() << "\t"
             << pair.staged.string() << "\n";
    std::error_code error;
    fs::create_directories(mJournal.parent_path(), error);
    if (!ZovFileUtils::WriteFileAtomically(mJournal, text.str())) {
        SP_LOG(Error, "Auth_StagedPlacement: %s: could not write %s", mID.c_str(),
               mJournal.c_str());
        return false;
    }
    return true;
}

void Auth_StagedPlacement::RemoveJournal() const
{
    std::error_code error;
    fs::remove(mJournal, error);
}

// Treats each journal in the folder as left by a process that died, so it must not run while a
// placement or removal there is under way. Returns how many journals could be read.
size_t Auth_StagedPlacement::Recover(const fs::path& journalFolder)
{
    size_t found = 0;
    std::error_code error;
    // The names are collected before any work, because journals are deleted below and that would
    // disturb a running iteration.
    std::vector<fs::path> files;
    for (fs::directory_iterator it(journalFolder, error), end; !error && it != end;
         it.increment(error))
        if (it->path().extension() == ".json")
            files.push_back(it->path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        Journal journal;
        if (!ReadJournal(file, journal))
            continue;
        ++found;
        if (journal.state == 3) {
            SP_LOG(Info, "Auth_StagedPlacement: finishing a removal (%s)", file.c_str());
            // A removal is carried on, since parts of it may be gone already. Relative paths are
            // passed over, as they would depend on the current folder.
            for (const fs::path& path : journal.removals)
                if (path.is_absolute() && Exists(path))
                    RemoveTree(path);
        } else if (journal.state == 1) {
            // Killed in its swap: the steps after it never ran, so what was
            // swapped in goes and the replaced copies, whole, come back.
            SP_LOG(Info, "Auth_StagedPlacement: undoing the swap of an unfinished install (%s)",
                   file.c_str());
            for (auto pair = journal.pairs.rbegin(); pair != journal.pairs.rend(); ++pair) {
                const fs::path old = OldPathOf(pair->target);
                // Three cases arise for a pair that had a target. Not reached: the staged copy
                // goes, there is no old copy, the target stays. Between the renames: the staged
                // copy goes and the old one returns. Swapped: the staged path is empty, so the
                // target is the new copy; it goes and the old one returns.
                if (Exists(pair->staged))
                    RemoveTree(pair->staged);
                else if (Exists(pair->target))
                    RemoveTree(pair->target); // the staged copy, swapped in
                if (pair->hadTarget && Exists(old) && !Exists(pair->target))
                    static_cast<void>(Rename(old, pair->target));
            }
            RemoveEmptyFolders(journal.created);
        } else if (journal.state == 0) {
            // Killed before its swap: the targets never changed.
            SP_LOG(Info, "Auth_StagedPlacement: removing the staging of an unfinished install (%s)",
                   file.c_str());
            for (const auto& pair : journal.pairs)
                if (Exists(pair.staged))
                    RemoveTree(pair.staged);
            RemoveEmptyFolders(journal.created);
        } else {
            // Killed after its swap: only replaced copies are left.
            SP_LOG(Info, "Auth_StagedPlacement: finishing the swap of an install (%s)",
                   file.c_str());
            for (const auto& pair : journal.pairs)
                if (Exists(OldPathOf(pair.target)))
                    RemoveTree(OldPathOf(pair.target));
        }
        fs::remove(file, error);
    }
    return found;
}

// To be called before the first path is removed, with EndRemoval after the last; a kill in between
// lets Recover remove the rest. False means nothing was recorded.
bool Auth_StagedPlacement::RecordRemoval(const std::string& id, const fs::path& journalFolder,
                                         const std::vector<std::string>& paths)
{
    std::ostringstream text;
    text << "id " << id << "\nstate " << StateName(3) << "\n";
    for (const std::string& path : paths)
        if (path.find('\n') == std::string::npos)
            text << "remove " << path << "\n";
    std::error_code error;
    fs::create_directories(journalFolder, error);
    const fs::path journal = RemovalJournalOf(id, journalFolder);
    if (!ZovFileUtils::WriteFileAtomically(journal, text.str())) {
        SP_LOG(Error, "Auth_StagedPlacement: %s: could not write %s", id.c_str(), journal.c_str());
        return false;
    }
    return true;
}

void Auth_StagedPlacement::EndRemoval(const std::string& id, const fs::path& journalFolder)
{
    std::error_code error;
    fs::remove(RemovalJournalOf(id, journalFolder), error);
}
