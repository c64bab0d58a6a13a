// The log's file sink: naming and opening a file, cleaning up old ones,
// closing, and rotating when a file has grown past its limit.
#include "foundation/log/ZovLog.h"

#include "foundation/ZovPrivatePaths.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// Files last changed before 2021-06-30T12:00:00Z go at every clean-up.
constexpr int64_t kOldestKeptTime = 1625054400;

// Attempts at a fresh name when another process takes the one just chosen.
constexpr int kOpenAttempts = 8;

// The file's buffer: lines reach the file in writes this large, and every
// drain still ends with a flush.
constexpr size_t kFileBufferBytes = 64 * 1024;

struct OldFile {
    fs::path mPath;
    int64_t mModified; // seconds since 1970
};

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "<app>_<anything>.txt", compared as plain text: characters of the
// application's name stand for themselves.
bool IsLogFileOf(const std::string& fileName, const std::string& appName)
{
    const std::string prefix = appName + "_";
    return fileName.size() >= prefix.size() + 4 && StartsWith(fileName, prefix) &&
           EndsWith(fileName, ".txt");
}

// The application's log files in the folder, oldest first; files with equal
// times keep the listing's order.
std::vector<OldFile> ListLogFiles(const fs::path& folder, const std::string& appName)
{
    std::vector<OldFile> files;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError) || typeError)
            continue;
        const fs::path& path = it->path();
        if (!IsLogFileOf(path.filename().string(), appName))
            continue;
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0)
            continue;
        files.push_back({path, int64_t(info.st_mtime)});
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const OldFile& a, const OldFile& b) { return a.mModified < b.mModified; });
    return files;
}

} // namespace

bool ZovLog::OpenLogFile()
{
    bool anyFile = false;
    for (uint32_t id = 0; id < kZovLog_NumCategoryRows && !anyFile; ++id)
        anyFile = mEffectiveSeverities.Get(id, eZovLog_Sink_File) > eZovLog_Severity_None;
    if (!anyFile)
        return true;

    if (!sContinueLogPath.empty()) {
        const std::string path = std::move(sContinueLogPath);
        sContinueLogPath.clear();
        mWriteHeader = false;
        CleanUpLogFiles(path);
        mFile = ZovPrivatePaths::OpenStream(path.c_str(), "ab");
        if (mFile)
            UseFileBuffer(path);
        return mFile != nullptr;
    }

    std::string path = MakeLogFilePath();
    if (path.empty())
        return false;
    CleanUpLogFiles(std::string());
    // A new file, never one that appeared since the name was chosen.
    for (int attempt = 0; attempt < kOpenAttempts && !path.empty(); ++attempt) {
        mFile = ZovPrivatePaths::OpenStream(path.c_str(), "wbx");
        if (mFile || errno != EEXIST)
            break;
        path = MakeLogFilePath();
    }
    if (mFile)
        UseFileBuffer(path);
    return mFile != nullptr;
}

void ZovLog::UseFileBuffer(const std::string& path)
{
    mFilePath = path;
    mFileBuffer.resize(kFileBufferBytes);
    if (std::setvbuf(mFile, mFileBuffer.data(), _IOFBF, mFileBuffer.size()) != 0)
        mFileBuffer.clear(); // the stream keeps a buffer of its own
}

std::string ZovLog::MakeLogFilePath()
{
    const std::string& folder = mConfig.mLogFileDir;
    if (folder.empty())
        return std::string();
    std::error_code ec;
    static_cast<void>(ZovPrivatePaths::CreateDirectory(folder, ec));
    if (!fs::is_directory(folder, ec))
        return std::string();

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char suffix[64];
    std::snprintf(suffix, sizeof(suffix), "_%.2d_%.2d_%.2d_%.2d_%.2d_%.2d", local.tm_mon + 1,
                  local.tm_mday, local.tm_year + 1900 - 2000, local.tm_hour, local.tm_min,
                  local.tm_sec);
    const std::string stem = folder + "/" + mConfig.mLogFileName + suffix;
    std::string path = stem + ".txt";
    for (unsigned n = 1; fs::exists(path, ec); ++n)
        path = stem + "_" + std::to_string(n) + ".txt";
    return path;
}

void ZovLog::CleanUpLogFiles(const std::string& keep)
{
    // Without a name of its own the log cannot tell its files from others'.
    if (mAppName.empty())
        return;
    const std::string folder = ZovLogConfigFile::DefaultLogFileDir();
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec))
        return;
    std::vector<OldFile> files = ListLogFiles(folder, mAppName);
    // The file a restart goes on writing is the new one, not an old one.
    std::erase_if(files, [&](const OldFile& f) { return !keep.empty() && f.mPath == keep; });
    size_t first = 0; // files before it are gone
    while (first < files.size() && int64_t(files.size() - first) >= int64_t(mConfig.mMaxLogFiles))
        fs::remove(files[first++].mPath, ec);
    while (first < files.size() && files[first].mModified < kOldestKeptTime)
        fs::remove(files[first++].mPath, ec);
}

void ZovLog::CloseFile()
{
    if (!mFile)
        return;
    if (sContinueLogFile) {
        sContinueLogPath = mFilePath;
        sContinueLogFile = false;
    }
    std::fclose(mFile);
    mFile = nullptr;
    mFilePath.clear();
}

void ZovLog::RotateIfFull()
{
    if (!mFile)
        return;
    std::fflush(mFile);
    const long position = std::ftell(mFile);
    if (position >= 0 && uint64_t(position) > uint64_t(mConfig.mMaxLogFileSize))
        OpenSinks(true);
}
