/*
 * Turns a JSON configuration object into log settings: strategy, file limits, file location and
 * category levels. Parse changes only what the object names, so the values the caller put there
 * beforehand act as defaults. It hands each category object to ParseCategories with a mask of the
 * sinks concerned. Levels for recognised categories go into mLevels, the others wait by name in
 * mPendingCategories.
 */
#include "foundation/log/ZovLogConfigFile.h"

#include "foundation/ZovAssert.h"
#include "foundation/log/ZovLog.h"
#include "foundation/log/ZovLogEnvironment.h"

namespace {

// Indexed by the ZovLog_Strategy value, so the order must match the enum; the lookup by name stops
// at eZovLog_Strategy_Sync.
const char* const kStrategyNames[] = {"async", "async_signal", "sync"};

// The category members in the order they are applied: each release member
// after its plain counterpart, so it wins where both give a level.
struct CategoryMember {
    const char* mName;
    uint32_t mSinkMask;
};
// This order decides, not the order in the JSON. "categories_file" overrides "categories" for the
// file sink, yet "categories_release" comes later and overrides both.
constexpr CategoryMember kCategoryMembers[] = {
    {"categories", eZovLog_SinkMask_File | eZovLog_SinkMask_Stdout},
    {"categories_file", eZovLog_SinkMask_File},
    {"categories_stdout", eZovLog_SinkMask_Stdout},
    {"categories_breadcrumb", eZovLog_SinkMask_Breadcrumb},
    {"categories_cloud", eZovLog_SinkMask_Cloud},
    {"categories_timer", eZovLog_SinkMask_Timer},
    {"categories_release", eZovLog_SinkMask_File | eZovLog_SinkMask_Stdout},
    {"categories_release_file", eZovLog_SinkMask_File},
    {"categories_release_stdout", eZovLog_SinkMask_Stdout},
    {"categories_release_breadcrumb", eZovLog_SinkMask_Breadcrumb},
    {"categories_release_cloud", eZovLog_SinkMask_Cloud},
    {"categories_release_timer", eZovLog_SinkMask_Timer},
};

// Passing the length keeps embedded NUL characters, which the file name check on a run-time
// configuration looks for.
std::string StringOrEmpty(const ZovJsonValue& value)
{
    return value.IsString() ? std::string(value.GetString(), value.GetStringLength())
                            : std::string();
}

} // namespace

const char* ZovLog_StrategyToString(ZovLog_Strategy strategy)
{
    switch (strategy) {
    case eZovLog_Strategy_Async:
    case eZovLog_Strategy_AsyncSignal:
    case eZovLog_Strategy_Sync:
        return kStrategyNames[strategy];
    }
    // Reached by a value outside the enumerators, which must not index the array.
    return kStrategyNames[eZovLog_Strategy_Async];
}

// The match is exact and case-sensitive; on failure outStrategy keeps its value.
bool ZovLog_StringToStrategy(const std::string& text, ZovLog_Strategy& outStrategy)
{
    for (int32_t i = 0; i <= eZovLog_Strategy_Sync; ++i) {
        if (text == kStrategyNames[i]) {
            outStrategy = ZovLog_Strategy(i);
            return true;
        }
    }
    return false;
}

ZovLogConfigFile::ZovLogConfigFile() : mLogFileName(ZovLogEnvironment::Current()->GetDaemonName())
{
}

ZovLogConfigFile::ZovLogConfigFile(int32_t maxLogFiles, uint32_t maxLogFileSize,
                                   const std::string& logFileName)
    : mMaxLogFiles(maxLogFiles), mMaxLogFileSize(maxLogFileSize), mLogFileName(logFileName)
{
}

std::string ZovLogConfigFile::DefaultLogFileDir()
{
    return ZovLogEnvironment::Current()->GetLogsFolder();
}

// Returns false only when config is not an object, and then nothing has changed. A member of the
// wrong type does not make it fail.
bool ZovLogConfigFile::Parse(const ZovJsonValue& config)
{
    if (!config.IsObject())
        return false;

    auto it = config.FindMember("strategy");
    if (it != config.MemberEnd()) {
        ZovLog_Strategy strategy{};
        if (it->value.IsString() && ZovLog_StringToStrategy(StringOrEmpty(it->value), strategy)) {
            mStrategy = strategy;
            // ReloadConfigFile replaces the log's current strategy only when this is set.
            mHasStrategy = true;
        } else {
            ZOV_ASSERT(false);
        }
    }
    it = config.FindMember("max_log_files");
    if (it != config.MemberEnd())
        mMaxLogFiles = it->value.IsInt() ? it->value.GetInt() : 0;
    it = config.FindMember("max_log_file_size_bytes");
    if (it != config.MemberEnd()) {
        const ZovJsonValue& size = it->value;
        // A negative int wraps, so -1 becomes 4294967295; anything that fits neither type gives 0.
        mMaxLogFileSize = size.IsUint()  ? size.GetUint()
                          : size.IsInt() ? uint32_t(size.GetInt())
                                         : 0;
    }
    it = config.FindMember("log_file_dir");
    if (it != config.MemberEnd())
        mLogFileDir = StringOrEmpty(it->value);
    it = config.FindMember("log_file_name");
    if (it != config.MemberEnd())
        mLogFileName = StringOrEmpty(it->value);

    for (const CategoryMember& member : kCategoryMembers) {
        it = config.FindMember(member.mName);
        if (it != config.MemberEnd() && it->value.IsObject())
            ParseCategories(it->value, member.mSinkMask);
    }
    return true;
}

void ZovLogConfigFile::ParseCategories(const ZovJsonValue& categories, uint32_t sinkMask)
{
    if (!categories.IsObject())
        return;
    for (auto m = categories.MemberBegin(); m != categories.MemberEnd(); ++m) {
        if (!m->value.IsString())
            continue;
        const ZovLog_Severity severity = ZovLog::StringToSeverity(StringOrEmpty(m->value));
        const std::string name = StringOrEmpty(m->name);
        ZovLog_Category category{};
        const bool known = ZovLog::StringToCategory(name, category);
        // A known category whose severity is None is also kept by name below instead of going into
        // mLevels.
        if (known && category != eZovLog_Category_None && severity != eZovLog_Severity_None) {
            mLevels.SetMasked(category, sinkMask, severity);
            continue;
        }
        // A name seen in an earlier member keeps its entry, and only the sinks in the mask change:
        // after "categories", a "categories_stdout" level replaces the stdout one and leaves the
        // file one.
        auto& levels = mPendingCategories[name]; // a new name starts with all levels 0
        for (int sink = 0; sink < kZovLog_NumSinks; ++sink)
            if (sinkMask & (1u << sink))
                levels[sink] = severity;
    }
}
