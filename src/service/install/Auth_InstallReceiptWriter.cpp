/*
 * Puts a finished receipt text on disk and clears older files out of its folder. The work is a
 * chain of callbacks: make the folder, copy the MSI files one by one, write the receipt, remove
 * what is left over, finish. Each callback holds a shared pointer to the writer, and that alone
 * keeps it alive between steps. Names collected in mKeep along the way are what the clean-up
 * spares, so it has to come last. Failed MSI copies and removals are only logged; a failed folder
 * or receipt ends the chain with an error.
 */
#include "service/install/Auth_InstallReceiptWriter.h"

#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/files/ZovPathGuards.h"
#include "service/core/Auth_FileIO.h"
#include "service/install/Auth_InstallExecutorLog.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

using namespace Auth_InstallExecutorLog;

namespace {

namespace fs = std::filesystem;

constexpr const char* kCreateFailed =
    "Auth_InstallExecutor::WriteReceipt: Failed to create receipt directory: %s";
constexpr const char* kWriteFailed =
    "Auth_InstallExecutor::WriteReceipt: Failed to write receipt file: %s";
constexpr const char* kTemporaryFailed =
    "Auth_InstallExecutor::WriteReceipt: Failed to write temporary receipt file: %s";

// The folder refuses what we write: the helper tool may still.
bool IsRefusal(int error)
{
    // Other errors, a full disk (ENOSPC) for example, are not refusals and end the write.
    return error == EACCES || error == EPERM || error == EROFS;
}

// Returns 0 or an errno value. A write may take less than asked: if 4 of 10 bytes go out, the next
// call sends the remaining 6 from offset 4. A size of 0 succeeds without a call.
int WriteAll(int fd, const char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            // Interrupted by a signal before anything was written, so the same bytes are tried
            // again.
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

int SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // The error is saved before close, which may change errno.
    const int rc = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return rc;
}

} // namespace

// The object must be owned by a shared pointer before the first step, because the steps call
// shared_from_this. Once this returns, only the pending callbacks hold it.
void Auth_InstallReceiptWriter::Start(Job job)
{
    const auto writer = std::make_shared<Auth_InstallReceiptWriter>(std::move(job));
    writer->MakeFolder();
}

// Both parts must hold: the exact file name, and a folder inside the receipts folder. Cleanup
// empties that folder of other files, which is why the place matters as much as the name.
bool Auth_InstallReceiptWriter::IsReceiptPath(const std::string& receiptsFolder,
                                              const std::string& path)
{
    const fs::path file(path);
    return file.filename() == kFileName &&
           ZovPathGuards::IsInside(fs::path(receiptsFolder), file.parent_path());
}

// The folder is read from mJob, since the parameter has already been moved from; mJob must
// therefore stay declared before mFolder.
Auth_InstallReceiptWriter::Auth_InstallReceiptWriter(Job job)
    : mJob(std::move(job)), mFolder(fs::path(mJob.receiptPath).parent_path().string())
{
    mKeep.emplace_back(kFileName);
}

void Auth_InstallReceiptWriter::Step(const char* name) const
{
    // The callback is optional and is told the name of the stage just reached.
    if (mJob.step)
        mJob.step(name);
}

void Auth_InstallReceiptWriter::MakeFolder()
{
    Auth_FileIO::HelperToolMkdirIfNeeded(
        mJob.helper, mFolder, [self = shared_from_this()](const char* error) {
            // Without the folder nothing else can work, so the error is passed on unchanged and
            // the chain ends.
            if (error) {
                AIE_LOG_TEXT(eError, self->mFolder.c_str(), kCreateFailed, "");
                AIE_LOG_TEXT(eError, self->mJob.receiptPath.c_str(), kWriteFailed, "");
                self->Finish(error);
                return;
            }
            self->Step("folder");
            self->CopyMsi(0);
        });
}

// Handles one source per call and goes on from the reply. With two sources it runs for 0 and 1,
// and index 2 starts the receipt itself; an empty list goes there at once.
void Auth_InstallReceiptWriter::CopyMsi(size_t index)
{
    if (index >= mJob.msiSources.size()) {
        WriteFile();
        return;
    }
    const std::string& source = mJob.msiSources[index];
    const std::string name = fs::path(source).filename().string();
    // Noted before the copy and whatever its result, so the clean-up does not remove a file of
    // that name even when the copy failed.
    mKeep.push_back(name);
    Auth_FileIO::HelperToolCopy(
        mJob.helper, source, (fs::path(mFolder) / name).string(), {},
        [self = shared_from_this(), source, index](const char* error) {
            if (error)
                AIE_LOG_TEXT(eWarn, source.c_str(),
                             "Auth_InstallExecutor::WriteReceipt: Failed to copy MSI to receipt "
                             "dir: %s",
                             "");
            self->CopyMsi(index + 1);
        });
}

// Returns 0 or an errno value. inFolder tells the caller whether the temporary file could be
// created, which separates a closed folder from a later failure.
int Auth_InstallReceiptWriter::WriteInFolder(bool& inFolder)
{
    std::error_code nameError;
    const fs::path unique = ZovFileUtils::MakeUniquePath(fs::path(mFolder), nameError);
    // EIO stands in for a missing value, so a failure is never returned as 0, which means success.
    if (nameError)
        return nameError.value() ? nameError.value() : EIO;
    // A name no reader takes for a receipt; a crash leaves it for the next
    // write's clean-up.
    const std::string temp =
        (fs::path(mFolder) / ("." + unique.filename().string() + ".receipt-tmp")).string();
    // O_EXCL makes the call fail if the name exists already, so no other file is opened or
    // overwritten.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        inFolder = false;
        return errno;
    }
    inFolder = true;
    ::fchmod(fd, 0644); // readable by every user, whatever the umask
    const std::string& text = mJob.text;
    // Written in two halves so that the "temporary" stage is reported while the file is still
    // incomplete.
    const size_t half = text.size() / 2;
    int rc = WriteAll(fd, text.data(), half);
    if (rc == 0) {
        Step("temporary");
        rc = WriteAll(fd, text.data() + half, text.size() - half);
    }
    if (rc == 0 && ::fsync(fd) != 0)
        rc = errno;
    // A write error may show up only at close, so it counts too, unless an earlier error is
    // already recorded.
    if (::close(fd) != 0 && rc == 0)
        rc = errno;
    if (rc == 0) {
        Step("synced");
        // Both names are in the same folder, so the rename swaps the file in one step: a reader
        // sees the old receipt or the complete new one. The data was synced first, so the name
        // does not point to unwritten content after a crash.
        if (::rename(temp.c_str(), mJob.receiptPath.c_str()) != 0)
            rc = errno;
    }
    if (rc != 0) {
        ::unlink(temp.c_str());
        return rc;
    }
    Step("renamed");
    // The rename lasts only once the folder is on the disk too.
    if (const int synced = SyncFolder(mFolder); synced != 0)
        AIE_LOG(eWarn, "Auth_InstallExecutor::WriteReceipt: folder sync failed: %d", synced);
    // A failed folder sync is only logged, because the new receipt is already in place.
    return 0;
}

void Auth_InstallReceiptWriter::WriteFile()
{
    bool inFolder = false;
    const int rc = WriteInFolder(inFolder);
    if (rc == 0) {
        Cleanup();
        return;
    }
    // The helper is tried only when the temporary file could not be created. A refusal that comes
    // later, such as EACCES from the rename, ends with an error.
    if (!inFolder && IsRefusal(rc)) {
        WriteThroughHelper();
        return;
    }
    AIE_LOG_TEXT(eError, mJob.receiptPath.c_str(), kTemporaryFailed, "");
    AIE_LOG(eError, "Auth_InstallExecutor::WriteReceipt: %s", std::strerror(rc));
    Finish(ZovSrv_ErrorKeys::kAuthFileIoError);
}

void Auth_InstallReceiptWriter::WriteThroughHelper()
{
    std::error_code nameError;
    const fs::path temp =
        ZovFileUtils::MakeUniquePath(ZovFileUtils::GetAppTempFolder(true), nameError);
    // The text goes to the service's temporary folder first because the helper is asked to copy a
    // file and is not given the text itself.
    if (nameError || !ZovFileUtils::WriteFileAtomically(temp, mJob.text)) {
        AIE_LOG_TEXT(eError, temp.c_str(), kTemporaryFailed, "");
        Finish(ZovSrv_ErrorKeys::kAuthFileIoError);
        return;
    }
    Step("helper");
    Auth_FileIO::HelperToolCopy(
        mJob.helper, temp.string(), mJob.receiptPath, {},
        [self = shared_from_this(), temp](const char* error) {
            // Removed before the result is looked at, so the temporary file goes away after a
            // failed copy as well.
            if (!ZovFileUtils::Remove(temp))
                AIE_LOG_TEXT(eWarn, temp.c_str(),
                             "Auth_InstallExecutor::WriteReceipt: temporary file stays: %s", "");
            if (error) {
                AIE_LOG_TEXT(eError, self->mJob.receiptPath.c_str(), kWriteFailed, "");
                self->Finish(error);
                return;
            }
            self->Cleanup();
        });
}

void Auth_InstallReceiptWriter::Cleanup()
{
    Step("cleanup");
    std::vector<std::string> others;
    std::error_code error;
    // Names are gathered first and removed afterwards, so the folder does not change while it is
    // being read. If it cannot be opened, the loop has no entries and the write still ends as a
    // success.
    for (const auto& entry : fs::directory_iterator(mFolder, error)) {
        const std::string name = entry.path().filename().string();
        bool keep = false;
        for (const std::string& kept : mKeep)
            keep = keep || kept == name;
        // A folder never belongs to a receipt: another receipt may be below
        // a folder it shares.
        std::error_code kindError;
        if (!keep && !entry.is_directory(kindError))
            others.push_back(entry.path().string());
    }
    RemoveOthers(std::move(others), 0);
}

// Removes one file per call and continues from the reply, whether or not the removal worked; the
// new receipt is valid either way.
void Auth_InstallReceiptWriter::RemoveOthers(std::vector<std::string> others, size_t index)
{
    if (index >= others.size()) {
        AIE_LOG_TEXT(eInfo, mJob.receiptPath.c_str(),
                     "Auth_InstallExecutor::WriteReceipt: Successfully wrote receipt with %zu "
                     "actions (%zu legacy cleanup)",
                     mJob.actionCount, mJob.legacyCount);
        Finish(nullptr);
        return;
    }
    // Copied out first, because the list is moved into the callback within the same call.
    const std::string path = others[index];
    Auth_FileIO::HelperToolRemoveIfNeeded(
        mJob.helper, path,
        [self = shared_from_this(), others = std::move(others), index,
         path](const char* error) mutable {
            if (error)
                AIE_LOG_TEXT(eWarn, path.c_str(),
                             "Auth_InstallExecutor::WriteReceipt: Failed to remove old receipt "
                             "directory: %s",
                             "");
            self->RemoveOthers(std::move(others), index + 1);
        });
}

void Auth_InstallReceiptWriter::Finish(const char* error)
{
    // Moved into a local, so whatever the completion captured is released when this returns and
    // not when the last callback lets go of the writer. An empty completion is skipped.
    if (const auto completion = std::move(mJob.completion))
        completion(error);
}
