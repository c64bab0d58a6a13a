#include "runtime/files/ZovArchiveExtractor.h"

#include "runtime/files/ZovByteSize.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <sched.h>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

// clang-format off
ZovFeatureKey_Int ConfigKey_ExtractMaxExpansionRatio("extract_max_expansion_ratio", "How many times its own size a downloaded archive may expand to when unpacked; 0 for no bound.", eFeatureKeySource_Configurable, 200);
ZovFeatureKey_Int ConfigKey_ExtractMaxExpandedBytes("extract_max_expanded_bytes", "The most bytes a downloaded archive may expand to when unpacked; 0 for no bound.", eFeatureKeySource_Configurable, int64_t{64} << 30);
// clang-format on

namespace {

namespace fs = std::filesystem;
using Result = ZovArchiveExtractor::Result;
using EOutcome = ZovArchiveExtractor::EOutcome;

// Symbolic links followed at most this often while resolving one target.
constexpr int kMaxLinkHops = 40;

std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find('/', start), text.size());
        std::string part = text.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

std::string Join(const std::vector<std::string>& parts)
{
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty())
            text += '/';
        text += part;
    }
    return text;
}

bool HasDotDot(const std::vector<std::string>& parts)
{
    for (const std::string& part : parts)
        if (part == "..")
            return true;
    return false;
}

Result Refusal(const char* reason, const std::string& member)
{
    return {EOutcome::eRefused, 0, reason, member};
}

Result ArchiveError(archive* a, const std::string& member)
{
    const char* text = archive_error_string(a);
    return {EOutcome::eArchiveError, archive_errno(a), text ? text : "unknown error", member};
}

// The system's text and the error's name: "No space left on device (ENOSPC)".
std::string ErrorText(int error)
{
    std::string text = std::strerror(error);
    if (const char* name = ::strerrorname_np(error))
        text = text + " (" + name + ")";
    return text;
}

Result FileError(int error, const std::string& what, const std::string& member = {})
{
    return {EOutcome::eFileError, error, what + ": " + ErrorText(error), member};
}

// A failed or short write of a member's data, libarchive's warning included;
// without an error number from libarchive the data did not fit its header.
Result WriteError(archive* disk, const std::string& member)
{
    const int error = archive_errno(disk);
    const char* text = archive_error_string(disk);
    const std::string what = text ? text : "write failed";
    if (error <= 0)
        return {EOutcome::eWriteError, EIO, what, member};
    return {EOutcome::eWriteError, error, what + ": " + ErrorText(error), member};
}

// Free bytes for the service's user on the file system of `folder`; none
// when they cannot be read (then the free space bounds nothing).
std::optional<uint64_t> FreeBytes(const fs::path& folder)
{
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0)
        return std::nullopt;
    return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

// The bytes an extraction may still write: counted against the cap and the
// free space of the staging folder's file system, which is read again after
// every kRecheckBytes written (something else may fill the disk meanwhile).
class Budget {
public:
    Budget(const fs::path& staging, uint64_t archiveSize)
        : mStaging(staging), mArchiveSize(archiveSize),
          mCap(ZovArchiveExtractor::ExpansionCap(archiveSize)), mFree(FreeBytes(staging))
    {
    }

    // Before a member of `announced` bytes is written.
    [[nodiscard]] std::optional<Result> Announce(uint64_t announced, const std::string& member)
    {
        mEntryLeft = announced;
        return Check(Sum(mWritten, announced), member);
    }

    // Before `bytes` more of the current member are written.
    [[nodiscard]] std::optional<Result> Writing(uint64_t bytes, const std::string& member)
    {
        mWritten = Sum(mWritten, bytes);
        mEntryLeft = bytes < mEntryLeft ? mEntryLeft - bytes : 0;
        mSinceRead += bytes;
        if (mSinceRead >= kRecheckBytes && mFree) {
            mSinceRead = 0;
            // What is still to come must fit into what is free now.
            if (const std::optional<uint64_t> now = FreeBytes(mStaging); now && mEntryLeft >= *now)
                return NoSpace(*now, member);
        }
        return Check(mWritten, member);
    }

private:
    static constexpr uint64_t kRecheckBytes = uint64_t{16} << 20;

    static uint64_t Sum(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

    std::optional<Result> Check(uint64_t total, const std::string& member) const
    {
        if (total > mCap)
            return Result{EOutcome::eTooLarge, EFBIG,
                          "the archive expands past " + FormatByteSize(mCap) +
                              ", the most an archive of " + FormatByteSize(mArchiveSize) +
                              " may expand to",
                          member};
        // As the install checks: the whole must stay below the free space.
        if (mFree && total >= *mFree)
            return NoSpace(*mFree > mWritten ? *mFree - mWritten : 0, member);
        return std::nullopt;
    }

    Result NoSpace(uint64_t free, const std::string& member) const
    {
        return {EOutcome::eTooLarge, ENOSPC,
                "the archive expands past the free space of the destination (" +
                    FormatByteSize(free) + " free, " + FormatByteSize(mWritten) +
                    " written so far): " + ErrorText(ENOSPC),
                member};
    }

    fs::path mStaging;
    uint64_t mArchiveSize;
    uint64_t mCap;
    std::optional<uint64_t> mFree; // at the start
    uint64_t mWritten = 0;
    uint64_t mEntryLeft = 0;
    uint64_t mSinceRead = 0;
};

// Where a relative link target leads from the folder `from` (elements below
// the archive's root), by its text alone; false when it climbs above the root.
bool LexicallyInside(std::vector<std::string> from, const std::string& target)
{
    for (const std::string& part : Split(target)) {
        if (part != "..") {
            from.push_back(part);
        } else if (from.empty()) {
            return false;
        } else {
            from.pop_back();
        }
    }
    return true;
}

// Follows the link `link` (elements below `root`) through the links already
// on disk, never letting the kernel follow one; false when the walk leaves
// the root, meets an absolute target or loops.
bool ResolvesInside(const fs::path& root, const std::vector<std::string>& link)
{
    std::vector<std::string> at(link.begin(), link.end() - 1);
    std::vector<std::string> pending;
    {
        char target[PATH_MAX];
        const ssize_t n = ::readlink((root / Join(link)).c_str(), target, sizeof target - 1);
        if (n < 0)
            return false;
        target[n] = '\0';
        if (target[0] == '/')
            return false;
        pending = Split(target);
    }
    int hops = 0;
    while (!pending.empty()) {
        const std::string part = pending.front();
        pending.erase(pending.begin());
        if (part == "..") {
            if (at.empty())
                return false;
            at.pop_back();
            continue;
        }
        at.push_back(part);
        const fs::path onDisk = root / Join(at);
        struct stat st {};
        if (::lstat(onDisk.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            continue; // a real entry, or nothing yet: read on by the text
        if (++hops > kMaxLinkHops)
            return false;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(onDisk.c_str(), target, sizeof target - 1);
        if (n < 0)
            return false;
        target[n] = '\0';
        if (target[0] == '/')
            return false;
        at.pop_back();
        std::vector<std::string> next = Split(target);
        pending.insert(pending.begin(), next.begin(), next.end());
    }
    return true;
}

struct ArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct DiskDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

// Reads the whole archive into the current working folder (the staging
// folder), member by member.
Result WriteMembers(const fs::path& archivePath, ZovArchiveExtractor::EFormat format,
                    const fs::path& staging)
{
    std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
    std::unique_ptr<archive, DiskDeleter> disk(archive_write_disk_new());
    if (!reader || !disk)
        return FileError(ENOMEM, "libarchive");
    if (format == ZovArchiveExtractor::EFormat::eZip) {
        archive_read_support_format_zip_seekable(reader.get());
    } else {
        archive_read_support_filter_all(reader.get());
        archive_read_support_format_tar(reader.get());
        archive_read_support_format_gnutar(reader.get());
    }
    archive_write_disk_set_options(
        disk.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                        ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
    if (archive_read_open_filename(reader.get(), archivePath.c_str(), 1 << 16) != ARCHIVE_OK)
        return ArchiveError(reader.get(), {});
    std::error_code sizeError;
    const uintmax_t archiveSize = fs::file_size(archivePath, sizeError);
    Budget budget(staging, sizeError ? 0 : static_cast<uint64_t>(archiveSize));

    std::set<std::string> files; // regular files written, by name
    std::set<std::string> links; // symbolic links written, by name
    std::vector<std::vector<std::string>> linkParts;
    for (;;) {
        archive_entry* entry = nullptr;
        const int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF)
            break;
        if (next != ARCHIVE_OK && next != ARCHIVE_WARN)
            return ArchiveError(reader.get(), {});
        const char* rawName = archive_entry_pathname(entry);
        const std::string member = rawName ? rawName : "";
        if (member.empty())
            return Refusal("without a name", member);
        if (member.front() == '/')
            return Refusal("with an absolute name", member);
        const std::vector<std::string> parts = Split(member);
        if (HasDotDot(parts))
            return Refusal("with a '..' element", member);
        if (parts.empty()) { // "./": the root itself
            archive_read_data_skip(reader.get());
            continue;
        }
        std::vector<std::string> prefix;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            prefix.push_back(parts[i]);
            if (links.count(Join(prefix)))
                return Refusal("below a symbolic link member", member);
        }
        const std::string name = Join(parts);
        const char* hardlink = archive_entry_hardlink(entry);
        const mode_t type = archive_entry_filetype(entry);
        if (hardlink) {
            if (hardlink[0] == '/' || HasDotDot(Split(hardlink)) ||
                !files.count(Join(Split(hardlink))))
                return Refusal("a hard link to no regular file written before", member);
            archive_entry_set_hardlink(entry, Join(Split(hardlink)).c_str());
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !*target || target[0] == '/')
                return Refusal("a symbolic link to an absolute path", member);
            if (!LexicallyInside({parts.begin(), parts.end() - 1}, target))
                return Refusal("a symbolic link leading outside the archive", member);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return Refusal("of a special kind (device, fifo or socket)", member);
        }
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        const bool data = !hardlink && type == AE_IFREG;
        if (data) {
            const la_int64_t announced =
                archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
            if (auto past =
                    budget.Announce(announced > 0 ? static_cast<uint64_t>(announced) : 0, member))
                return *past;
        }

        if (archive_write_header(disk.get(), entry) < ARCHIVE_WARN)
            return ArchiveError(disk.get(), member);
        if (data) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int got = archive_read_data_block(reader.get(), &block, &size, &offset);
                if (got == ARCHIVE_EOF)
                    break;
                if (got < ARCHIVE_WARN)
                    return ArchiveError(reader.get(), member);
                if (auto past = budget.Writing(size, member))
                    return *past;
                // A failed or short write is only a warning to libarchive.
                if (archive_write_data_block(disk.get(), block, size, offset) != ARCHIVE_OK)
                    return WriteError(disk.get(), member);
            }
        }
        // Closing a file may still fail to write its end (a sparse tail).
        if (const int finished = archive_write_finish_entry(disk.get()); finished != ARCHIVE_OK)
            return finished < ARCHIVE_WARN || !data ? ArchiveError(disk.get(), member)
                                                    : WriteError(disk.get(), member);
        if (type == AE_IFLNK && !hardlink) {
            links.insert(name);
            linkParts.push_back(parts);
            files.erase(name);
        } else if (type == AE_IFREG || hardlink) {
            files.insert(name);
            links.erase(name);
        }
    }
    if (archive_read_close(reader.get()) != ARCHIVE_OK)
        return ArchiveError(reader.get(), {});
    if (archive_write_close(disk.get()) != ARCHIVE_OK)
        return ArchiveError(disk.get(), {});
    // Links checked one by one may still chain outside ("a/l -> .." then
    // "m -> a/l/.."): follow every link through the others as written.
    for (const std::vector<std::string>& link : linkParts) {
        if (links.count(Join(link)) && !ResolvesInside(staging, link))
            return Refusal("a symbolic link leading outside the archive", Join(link));
    }
    return {};
}

// WriteMembers on a thread whose working folder (and only its own) is the
// staging folder, so that libarchive sees the members' relative names.
Result WriteMembersInStaging(const fs::path& archivePath, ZovArchiveExtractor::EFormat format,
                             const fs::path& staging)
{
    const fs::path absoluteArchive = fs::absolute(archivePath);
    Result result;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            if (::unshare(CLONE_FS) != 0) {
                result = FileError(errno, "cannot give the extraction its own working folder");
                return;
            }
            if (::chdir(staging.c_str()) != 0) {
                result = FileError(errno, "cannot enter the staging folder");
                return;
            }
            result = WriteMembers(absoluteArchive, format, staging);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
    return result;
}

bool IsRealDirectory(const fs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ExistsHere(const fs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Before anything moves: a staged file or link may not land on a folder.
Result CheckMerge(const fs::path& from, const fs::path& to, const fs::path& staging)
{
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(from, error)) {
        const fs::path target = to / entry.path().filename();
        if (!ExistsHere(target))
            continue;
        const bool stagedFolder = IsRealDirectory(entry.path());
        if (stagedFolder && IsRealDirectory(target)) {
            Result inner = CheckMerge(entry.path(), target, staging);
            if (!inner.Succeeded())
                return inner;
        } else if (!stagedFolder && IsRealDirectory(target)) {
            return FileError(EISDIR, "a folder is in the way of a member",
                             fs::relative(entry.path(), staging).string());
        }
    }
    if (error)
        return FileError(error.value(), "cannot list the staging folder");
    return {};
}

// Moves the staged entries into place: folders merge, anything else replaces.
Result Merge(const fs::path& from, const fs::path& to, const fs::path& staging)
{
    std::error_code error;
    std::vector<fs::path> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(from, error))
        entries.push_back(entry.path());
    if (error)
        return FileError(error.value(), "cannot list the staging folder");
    for (const fs::path& source : entries) {
        const fs::path target = to / source.filename();
        const bool stagedFolder = IsRealDirectory(source);
        if (stagedFolder && IsRealDirectory(target)) {
            Result inner = Merge(source, target, staging);
            if (!inner.Succeeded())
                return inner;
            continue;
        }
        // A folder replacing a file or a link needs the old entry gone first.
        if (stagedFolder && ExistsHere(target) && ::unlink(target.c_str()) != 0)
            return FileError(errno, "cannot replace", fs::relative(source, staging).string());
        if (::rename(source.c_str(), target.c_str()) != 0)
            return FileError(errno, "cannot move into place",
                             fs::relative(source, staging).string());
    }
    return {};
}

} // namespace

uint64_t ZovArchiveExtractor::ExpansionCap(uint64_t archiveSize)
{
    uint64_t cap = UINT64_MAX;
    if (const int64_t ratio = ConfigKey_ExtractMaxExpansionRatio.Get(); ratio > 0) {
        const auto factor = static_cast<uint64_t>(ratio);
        // At least one ratio's worth, so that an empty archive may hold empty files.
        const uint64_t base = std::max<uint64_t>(archiveSize, 1);
        cap = base > UINT64_MAX / factor ? UINT64_MAX : base * factor;
    }
    if (const int64_t absolute = ConfigKey_ExtractMaxExpandedBytes.Get(); absolute > 0)
        cap = std::min(cap, static_cast<uint64_t>(absolute));
    return cap;
}

ZovArchiveExtractor::Result ZovArchiveExtractor::Extract(const Path& archive, EFormat format,
                                                         const Path& destination,
                                                         const Path& resultFolder)
{
    // Absolute: the writing thread works inside the staging folder.
    std::string pattern = (fs::absolute(destination) / ".zov-extract-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return FileError(errno, "cannot make the staging folder");
    const fs::path staging = pattern;
    struct Cleanup {
        const fs::path& folder;
        ~Cleanup()
        {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } cleanup{staging};

    Result result = WriteMembersInStaging(archive, format, staging);
    if (!result.Succeeded())
        return result;
    if (ExistsHere(resultFolder) && !IsRealDirectory(resultFolder))
        return FileError(ENOTDIR, "the result folder is not a folder");
    result = CheckMerge(staging, resultFolder, staging);
    if (!result.Succeeded())
        return result;
    std::error_code error;
    fs::create_directories(resultFolder, error);
    if (error)
        return FileError(error.value(), "cannot make the result folder");
    return Merge(staging, resultFolder, staging);
}
