// The log's current configuration: loading it from the run-time configuration
// or the settings file, replacing the run-time one, and writing it back.
#include "foundation/log/ZovLog.h"

#include "foundation/log/ZovLogEnvironment.h"
#include "foundation/ZovVar.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// The member names of GetConfig's level objects, in sink order.
const char* const kSinkMembers[kZovLog_NumSinks] = {"categories_file", "categories_stdout",
                                                    "categories_breadcrumb", "categories_cloud",
                                                    "categories_timer"};

// True when path names root or a folder below it, after resolving "..",
// "." and symbolic links as far as they exist.
bool IsInsideFolder(const std::string& path, const std::string& root)
{
    if (path.empty() || root.empty() || !fs::path(path).is_absolute())
        return false;
    std::error_code ec;
    const fs::path inner = fs::weakly_canonical(path, ec);
    if (ec)
        return false;
    const fs::path outer = fs::weakly_canonical(root, ec);
    if (ec)
        return false;
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty())
            continue; // a trailing separator
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

bool IsPlainFileName(const std::string& name)
{
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

} // namespace

void ZovLog::ReloadConfigFile()
{
    mConfig = DefaultConfig();
    mConfigFromSettingsFile = false;
    if (mRuntimeConfig) {
        // A configuration that is not an object changes nothing: the defaults stay.
        static_cast<void>(mConfig.Parse(*mRuntimeConfig));
        ConfineRuntimeLocation();
    } else {
        mSettingsPath = ZovLogEnvironment::Current()->GetAppSettingsPath(mAppName);
        mSettings.reset();
        std::error_code ec;
        if (!mSettingsPath.empty() && fs::exists(mSettingsPath, ec)) {
            auto document = std::make_shared<ZovJsonDocument>();
            std::string error;
            if (ZovVar::FromFile(*document, mSettingsPath, error)) {
                mSettings = document;
                mConfigFromSettingsFile = document->IsObject();
                // Without a "zovlog" object the defaults stay.
                static_cast<void>(mConfig.Parse(ZovVar::GetMember(*document, "zovlog")));
            } else {
                mConfigWarning = "ZovLog: the settings file " + mSettingsPath +
                                 " could not be read, the log keeps its defaults: " + error;
            }
        }
    }
    if (mConfig.mHasStrategy)
        mStrategy.store(mConfig.mStrategy);
}

// A run-time configuration comes from a client of the served tree, so it may
// not move the log files out of the logs folder; the settings file, which
// only the user edits, may name any folder.
void ZovLog::ConfineRuntimeLocation()
{
    const std::string logs = ZovLogConfigFile::DefaultLogFileDir();
    if (!mConfig.mLogFileDir.empty() && !IsInsideFolder(mConfig.mLogFileDir, logs)) {
        mConfigWarning = "ZovLog: the run-time log_file_dir " + mConfig.mLogFileDir +
                         " lies outside the logs folder " + logs + ", which is used instead";
        mConfig.mLogFileDir = logs;
    }
    if (!IsPlainFileName(mConfig.mLogFileName)) {
        if (!mConfigWarning.empty())
            mConfigWarning += "\n";
        mConfigWarning += "ZovLog: the run-time log_file_name is not a plain file name, the "
                          "default name " +
                          mLogFileNameDefault + " is used instead";
        mConfig.mLogFileName = mLogFileNameDefault;
    }
}

void ZovLog::GetConfig(ZovJsonValue& outConfig, ZovJsonAllocator& allocator)
{
    ZovLog* log = Live();
    if (!log)
        return;
    std::lock_guard<std::recursive_mutex> lock(log->mMutex);
    const ZovLogConfigFile& config = log->mConfig;
    outConfig.SetObject();
    outConfig.AddMember(ZovJson::StringRef("max_log_files"), config.mMaxLogFiles, allocator);
    outConfig.AddMember(ZovJson::StringRef("log_file_dir"),
                        ZovJsonValue(config.mLogFileDir, allocator), allocator);
    outConfig.AddMember(ZovJson::StringRef("log_file_name"),
                        ZovJsonValue(config.mLogFileName, allocator), allocator);
    for (int sink = 0; sink < kZovLog_NumSinks; ++sink) {
        ZovJsonValue levels(ZovJson::kObjectType);
        for (uint32_t id = 0; id < kZovLog_NumCategoryRows; ++id) {
            const std::string& name = log->CategoryName(id);
            if (id == eZovLog_Category_None || name.empty())
                continue;
            const char* severity = SeverityToString(ZovLog_Severity(config.mLevels.Get(id, sink)));
            levels.AddMember(ZovJsonValue(name, allocator),
                             ZovJsonValue(ZovJson::StringRef(severity)), allocator);
        }
        outConfig.AddMember(ZovJson::StringRef(kSinkMembers[sink]), levels, allocator);
    }
}

void ZovLog::SetRuntimeConfig(const ZovJsonValue& config)
{
    const std::shared_ptr<ZovLog> log = Instance();
    if (!log)
        return;
    log->Stop();
    {
        std::lock_guard<std::recursive_mutex> lock(log->mMutex);
        if (config.IsObject()) {
            auto copy = std::make_shared<ZovJsonDocument>();
            copy->CopyFrom(config, copy->GetAllocator());
            log->mRuntimeConfig = std::move(copy);
        } else {
            log->mRuntimeConfig.reset();
        }
    }
    log->Start();
}
