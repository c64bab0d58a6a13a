/*
 * Wraps std::filesystem and a few POSIX calls so that failures come back as plain results. Many
 * functions run their body inside NoThrow, giving it the fallback result first, and use the
 * error_code overloads within. Three private helpers carry shared work: MatchesStatus answers the
 * type tests, FillModel draws the random names for temporary files and unique paths, and Walk
 * drives both listings through a visitor that decides where to descend. The path functions build
 * on one another, with GetCommonPath splitting, comparing and joining whole elements.
 */
#include "runtime/files/ZovFileUtils.h"

#include "runtime/files/ZovFileUtilsNoThrow.h"

#include "foundation/ZovProcessMode.h"
#include "platform/ZovTrash.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;
using Path = ZovFileUtils::Path;
using ZovFileUtilsDetail::NoThrow;

namespace {

// Has to be called straight after the failing system call, because any later call may overwrite
// errno.
std::error_code LastError()
{
    return {errno, std::generic_category()};
}

// Follows links, so a link whose target is gone fails every test, just as a missing path does.
bool MatchesStatus(const Path& path, bool (*test)(fs::file_status))
{
    return NoThrow(false, [&] {
        std::error_code error;
        const fs::file_status status = fs::status(path, error);
        return !error && test(status);
    });
}

// Random lower-case hex digits for every '%' of the model.
bool FillModel(std::string& text, std::error_code& error)
{
    unsigned char bytes[32];
    size_t filled = 0;
    // One byte is drawn per character up to 32, more than the digits need because the fixed
    // characters are counted too. An empty text draws nothing and never reaches the modulo below.
    const size_t needed = std::min(sizeof bytes, text.size());
    while (filled < needed) {
        const ssize_t got = ::getrandom(bytes + filled, needed - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = LastError();
            return false;
        }
        filled += static_cast<size_t>(got);
    }
    static const char* const kHex = "0123456789abcdef";
    size_t next = 0;
    for (char& c : text) {
        if (c == '%')
            c = kHex[bytes[next++ % needed] & 15];
    }
    return true;
}

// A depth-first walk in listing order that never follows links to folders
// and skips what it cannot read. `visit` returns whether to descend into a
// folder entry.
template <class Visit> void Walk(const Path& folder, Visit&& visit)
{
    // One iterator per folder currently being read, the deepest last. Popping it resumes the
    // parent at its next entry.
    std::vector<fs::directory_iterator> stack;
    std::error_code error;
    fs::directory_iterator first(folder, error);
    if (error)
        return;
    stack.push_back(std::move(first));
    while (!stack.empty()) {
        fs::directory_iterator& it = stack.back();
        if (it == fs::directory_iterator()) {
            stack.pop_back();
            continue;
        }
        // The entry is copied and the iterator advanced before anything else happens, because the
        // push_back further down may reallocate the vector and leave `it` dangling.
        const fs::directory_entry entry = *it;
        it.increment(error);
        if (error) {
            // A folder that fails while it is read is left for its parent's
            // next entry.
            error.clear();
            // A default-constructed iterator equals the end, so the next round pops this folder.
            // The entry already copied is still visited.
            stack.back() = fs::directory_iterator();
        }
        const bool descend = visit(entry);
        // is_directory below follows links, so links need this separate test. Without it a link to
        // a parent folder would keep the walk going round.
        const bool isLink = entry.is_symlink(error);
        if (error) {
            error.clear();
            continue;
        }
        const bool isFolder = entry.is_directory(error);
        if (error) {
            error.clear();
            continue;
        }
        if (descend && isFolder && !isLink) {
            // A folder that cannot be opened has already been shown to the visitor; only its
            // content is skipped.
            fs::directory_iterator child(entry.path(), error);
            if (error) {
                error.clear();
                continue;
            }
            stack.push_back(std::move(child));
        }
    }
}

} // namespace

// ---- tests

bool ZovFileUtils::Exists(const Path& path)
{
    return MatchesStatus(path, [](fs::file_status s) { return fs::exists(s); });
}

bool ZovFileUtils::IsDirectory(const Path& path)
{
    return MatchesStatus(path, [](fs::file_status s) { return fs::is_directory(s); });
}

bool ZovFileUtils::IsRegularFile(const Path& path)
{
    return MatchesStatus(path, [](fs::file_status s) { return fs::is_regular_file(s); });
}

bool ZovFileUtils::IsSymlink(const Path& path)
{
    return NoThrow(false, [&] {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(path, error);
        return !error && fs::is_symlink(status);
    });
}

bool ZovFileUtils::IsEmpty(const Path& path)
{
    return NoThrow(false, [&] {
        std::error_code error;
        const bool empty = fs::is_empty(path, error);
        return !error && empty;
    });
}

// ---- creating and removing

bool ZovFileUtils::CreateDirectory(const Path& path)
{
    return NoThrow(false, [&] {
        std::error_code error;
        // For a folder that is already there create_directory returns false without an error, so
        // the result is false as well.
        return fs::create_directory(path, error) && !error;
    });
}

bool ZovFileUtils::CreateDirectories(const Path& path, std::error_code* error)
{
    return NoThrow(false, [&] {
        std::error_code own;
        const bool created = fs::create_directories(path, own);
        // Handed over on success too, which clears an old error. An existing folder gives false
        // with an empty error, and that is how a caller can tell it from a failure.
        if (error)
            *error = own;
        return created && !own;
    });
}

bool ZovFileUtils::EnsureDirectory(const Path& path)
{
    return IsDirectory(path) || CreateDirectories(path);
}

bool ZovFileUtils::CreateParentDirectories(const Path& path)
{
    return NoThrow(false, [&] { return EnsureDirectory(path.parent_path()); });
}

bool ZovFileUtils::Remove(const Path& path)
{
    return NoThrow(false, [&] {
        std::error_code error;
        // A missing path is no error to fs::remove, but it returns false, and so does this
        // function.
        return fs::remove(path, error) && !error;
    });
}

bool ZovFileUtils::CreateSymlink(const Path& target, const Path& link, std::error_code* error)
{
    return NoThrow(false, [&] {
        std::error_code made;
        fs::create_symlink(target, link, made);
        if (error)
            *error = made;
        return !made;
    });
}

bool ZovFileUtils::RemoveAll(const Path& path)
{
    return NoThrow(false, [&] {
        std::error_code error;
        // The number of removed entries is ignored, so unlike Remove this reports true for a path
        // that was already missing.
        fs::remove_all(path, error);
        return !error;
    });
}

bool ZovFileUtils::MoveToTrash(const Path& path)
{
    if (!Exists(path))
        return true;
    if (Zov::RunningUnderUnitTest())
        return RemoveAll(path);
    std::error_code error;
    return ZovTrash::MoveToTrash(path, error);
}

// ---- renaming, copying, properties

bool ZovFileUtils::Rename(const Path& from, const Path& to, std::error_code& error)
{
    // The result is read from `error` at the end, so a value left over from an earlier call must
    // not survive.
    error.clear();
    return NoThrow(false, [&] {
        const fs::file_status status = fs::status(from, error);
        // Both codes mean that the source is missing. The second appears when a parent in the path
        // is a file, as with "/a/f/x" where "/a/f" is a regular file. Clearing them turns a
        // missing source into success without a rename.
        if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
            error.clear();
        if (!error && fs::exists(status))
            fs::rename(from, to, error);
        return !error;
    });
}

bool ZovFileUtils::SetAside(const Path& path, std::error_code& error)
{
    const Path backup = path.string() + ".bak";
    std::error_code ignored;
    // The older backup moves first because the final rename would replace it. After three damaged
    // versions of a.json, the third is in a.json.bak, the second in a.json.bak.1, and the first is
    // gone.
    if (fs::is_regular_file(backup, ignored))
        static_cast<void>(Rename(backup, backup.string() + ".1", ignored));
    return Rename(path, backup, error);
}

bool ZovFileUtils::CopyFile(const Path& from, const Path& to)
{
    return NoThrow(false, [&] {
        if (!Exists(from))
            return true;
        std::error_code error;
        fs::copy_file(from, to, error);
        return !error;
    });
}

uint64_t ZovFileUtils::GetFileSize(const Path& path)
{
    return NoThrow(kInvalidFileSize, [&] {
        std::error_code error;
        const uintmax_t size = fs::file_size(path, error);
        return error ? kInvalidFileSize : static_cast<uint64_t>(size);
    });
}

int64_t ZovFileUtils::GetLastWriteTime(const Path& path)
{
    return NoThrow(kInvalidWriteTime, [&] {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0)
            return kInvalidWriteTime;
        return static_cast<int64_t>(info.st_mtime);
    });
}

std::string ZovFileUtils::GetFilePath(FILE* stream)
{
    return NoThrow(std::string(), [&]() -> std::string {
        if (!stream)
            return {};
        const int fd = ::fileno(stream);
        if (fd < 0)
            return {};
        // On Linux each entry in /proc/self/fd is a link to the open file. readlink adds no
        // terminating NUL, so the string is built from the returned length.
        char target[1024];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        // The length is tested first because the buffer is unset after a failure. Pipes and
        // sockets give texts such as "pipe:[123]", which have no leading slash and are no path.
        if (length <= 0 || target[0] != '/')
            return {};
        return std::string(target, static_cast<size_t>(length));
    });
}

// ---- whole files

bool ZovFileUtils::ReadFile(const Path& path, std::string& content)
{
    return NoThrow(false, [&] {
        // Tested before opening, since opening a FIFO for reading would block until a writer
        // appears.
        if (!IsRegularFile(path))
            return false;
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return false;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad())
            return false;
        // Assigned only after the read, so on failure the caller's string keeps its old value.
        content = std::move(text);
        return true;
    });
}

bool ZovFileUtils::WriteFileAtomically(const Path& path, const std::string& content,
                                       std::error_code* error)
{
    std::error_code own;
    const bool written = NoThrow(false, [&] {
        std::string suffix = ".tmp-%%%%%%%%";
        if (!FillModel(suffix, own))
            return false;
        // The temporary file lies in the target's own folder because rename cannot cross file
        // systems. For "/a/b.json" the name looks like "/a/b.json.tmp-3f09c2d1".
        const Path temp = path.parent_path() / (path.filename().string() + suffix);
        // O_EXCL makes the call fail if the name is already taken, so another writer's temporary
        // file is never opened or truncated.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            own = LastError();
            return false;
        }
        // The new file keeps the access rights of the one it replaces.
        struct stat old {};
        if (::stat(path.c_str(), &old) == 0)
            ::fchmod(fd, old.st_mode & 07777);
        // write may take fewer bytes than offered, so the loop continues from the count already
        // written.
        size_t done = 0;
        while (done < content.size()) {
            const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                own = LastError();
                break;
            }
            done += static_cast<size_t>(n);
        }
        // The data has to reach the device before the rename; otherwise a crash could leave the
        // final name on an incomplete file. From here each step runs only while `own` is empty,
        // except close, which must run in any case and keeps the first error.
        if (!own && ::fsync(fd) != 0)
            own = LastError();
        if (::close(fd) != 0 && !own)
            own = LastError();
        if (!own && ::rename(temp.c_str(), path.c_str()) != 0)
            own = LastError();
        // Reached with an error only when the rename did not happen, so the temporary name is
        // still there to remove.
        if (own)
            ::unlink(temp.c_str());
        return !own;
    });
    // Each failing branch above sets `own`. False without an error therefore means that NoThrow
    // returned its fallback, and the caller still needs a reason.
    if (!written && !own)
        own = std::make_error_code(std::errc::not_enough_memory);
    if (error)
        *error = own;
    return written;
}

// ---- path arithmetic

Path ZovFileUtils::GetCanonicalPath(const Path& path)
{
    return NoThrow(path, [&] {
        if (path.empty())
            return path;
        std::error_code error;
        const Path absolute = fs::absolute(path, error);
        if (error)
            return path;
        Path canonical = fs::canonical(absolute, error);
        return error ? path : canonical;
    });
}

Path ZovFileUtils::GetRelativePath(const Path& path, const Path& base)
{
    return NoThrow(Path(), [&] {
        std::error_code error;
        // With "/a/b/c" and base "/a/d" the result is "../b/c".
        Path relative = fs::relative(path, base, error);
        return error ? Path() : relative;
    });
}

Path ZovFileUtils::ReadSymlink(const Path& path)
{
    return NoThrow(Path(), [&] {
        std::error_code error;
        Path target = fs::read_symlink(path, error);
        return error ? Path() : target;
    });
}

// "/usr/lib" gives "/", "usr" and "lib". A trailing slash adds an empty last element.
std::vector<std::string> ZovFileUtils::SplitPath(const Path& path)
{
    return NoThrow(std::vector<std::string>(), [&] {
        std::vector<std::string> elements;
        for (const Path& element : path)
            elements.push_back(element.string());
        return elements;
    });
}

Path ZovFileUtils::JoinPath(const std::vector<std::string>& elements)
{
    return NoThrow(Path(), [&] {
        Path joined;
        // The path operator inserts separators where needed, and an absolute element replaces all
        // that came before it: "a" and "/b" join to "/b".
        for (const std::string& element : elements)
            joined /= element;
        return joined;
    });
}

Path ZovFileUtils::GetCommonPath(const Path& a, const Path& b)
{
    return NoThrow(Path(), [&] {
        // Comparing elements instead of characters keeps "/ab" and "/abc" apart: they share only
        // "/". For "/a/b/x" and "/a/c/x" the result is "/a".
        const std::vector<std::string> first = SplitPath(a);
        const std::vector<std::string> second = SplitPath(b);
        std::vector<std::string> common;
        // Only the leading run of equal elements is shared: an element that
        // matches after a difference names a different folder.
        for (size_t i = 0; i < first.size() && i < second.size() && first[i] == second[i]; ++i)
            common.push_back(first[i]);
        return JoinPath(common);
    });
}

bool ZovFileUtils::FindInParents(const Path& folder, const Path& relative, Path& result)
{
    return NoThrow(false, [&] {
        Path current = folder;
        // The root has an empty file name and is its own parent, so this test is what ends the
        // climb. From "/a/b" the search tries "/a/b" and "/a", but not the root itself.
        while (!current.filename().empty()) {
            const Path candidate = current / relative;
            if (Exists(candidate)) {
                result = candidate;
                return true;
            }
            current = current.parent_path();
        }
        return false;
    });
}

// ---- unique names

Path ZovFileUtils::MakeUniquePath(const Path& folder, std::error_code& error)
{
    return NoThrow(Path(), [&] {
        if (error)
            return Path();
        for (;;) {
            std::string name = "%%%%-%%%%-%%%%-%%%%";
            // When no random bytes can be had, the returned name still contains percent signs and
            // `error` is set, so callers must check `error` before using the path.
            const bool drawn = FillModel(name, error);
            Path candidate = folder / name;
            if (!drawn)
                return candidate;
            // Exists follows links and reports a dangling one as missing, so the link test is
            // needed to see that the name is taken.
            if (!Exists(candidate) && !IsSymlink(candidate))
                return candidate;
        }
    });
}

Path ZovFileUtils::GetSystemTempFolder()
{
    return NoThrow(Path("/tmp"), [] {
        for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
            const char* value = std::getenv(name);
            // A variable that is set but empty counts as unset, and the next one is tried.
            if (value && value[0])
                return Path(value);
        }
        return Path("/tmp");
    });
}

Path ZovFileUtils::MakeUniqueTempPath(std::error_code& error)
{
    return MakeUniquePath(GetSystemTempFolder(), error);
}

// ---- listings and search

std::vector<Path> ZovFileUtils::GetFiles(const Path& folder, const std::string& extension,
                                         int option)
{
    std::vector<Path> found;
    // The list lives outside the guarded body, so entries found before a failure are still
    // returned. The true or false given to NoThrow has no meaning here.
    NoThrow(false, [&] {
        Walk(folder, [&](const fs::directory_entry& entry) {
            std::error_code error;
            // Follows links, so a link to a folder counts as a folder and can be listed, although
            // Walk does not enter it.
            const bool isFolder = entry.is_directory(error);
            if (error)
                return false;
            const bool isFile = !isFolder && entry.is_regular_file(error) && !error;
            bool passes = false;
            if (option == eDirectories)
                passes = isFolder;
            else if (option == eFilesAndDirectories)
                passes = isFolder || isFile;
            else
                passes = isFile;
            // The extension starts at the last dot of the name: "a.tar.gz" matches ".gz" but not
            // ".tar.gz".
            if (passes && !extension.empty() && entry.path().extension() != extension)
                passes = false;
            // A folder that is not listed is still searched. Looking for folders with ".app"
            // passes through "sub" to find "sub/x.app", and then does not look inside that one.
            if (!passes)
                return true;
            found.push_back(entry.path());
            // A listed folder is not descended into.
            return option != eDirectories && option != eFilesAndDirectories;
        });
        return true;
    });
    return found;
}

std::vector<Path> ZovFileUtils::GetDirectories(const Path& folder)
{
    std::vector<Path> found;
    NoThrow(false, [&] {
        Walk(folder, [&](const fs::directory_entry& entry) {
            std::error_code error;
            // Links to folders are listed as well, but returning true does not make Walk enter
            // them.
            if (entry.is_directory(error) && !error)
                found.push_back(entry.path());
            return true;
        });
        return true;
    });
    return found;
}

Path ZovFileUtils::SearchPath(const std::string& program)
{
    return NoThrow(Path(), [&] {
        const char* variable = std::getenv("PATH");
        if (!variable || program.empty())
            return Path();
        std::stringstream folders(variable);
        std::string folder;
        while (std::getline(folders, folder, ':')) {
            // An empty entry would mean the current folder; only named
            // folders are searched.
            if (folder.empty())
                continue;
            const Path candidate = Path(folder) / program;
            // The file test is needed because access with X_OK also succeeds for a folder that may
            // be entered.
            if (IsRegularFile(candidate) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        return Path();
    });
}
