/*
 * Turns names into ids and ids into levels, and boils each category's row of sink levels down to
 * one number that a call site can compare. ApplySeverities reads what CopyProcessSeverities and
 * RegisterRuntimeCategory left in the instance, so it has to run after them; a level or category
 * that arrives later has no effect on the gates until it runs again. Get and Set check their
 * range, while ApplySeverities indexes the arrays directly and relies on its loop bounds.
 */
#include "foundation/log/ZovLogCategories.h"

#include <algorithm>
#include <cctype>

namespace {

// Expanded from the same list as the enum, so an entry's index is its category id.
const char* const kCategoryNames[] = {
#define ZOV_LOG_CATEGORY_NAME(name) #name,
    ZOV_LOG_CATEGORY_LIST(ZOV_LOG_CATEGORY_NAME)
#undef ZOV_LOG_CATEGORY_NAME
};
static_assert(sizeof(kCategoryNames) / sizeof(kCategoryNames[0]) == eZovLog_Category_NumNamed);

// Indexed by the severity's value and searched for the reverse, so the order must follow the enum:
// index 3 is "info" and eZovLog_Severity_Info is 3.
const char* const kSeverityNames[] = {"none", "error", "warn", "info", "more_info", "debug"};
const char* const kSinkNames[] = {"file", "stdout", "breadcrumb", "cloud", "timer"};

// The text sinks, whose levels make up the line gate.
constexpr int kTextSinks[] = {eZovLog_Sink_File, eZovLog_Sink_Stdout, eZovLog_Sink_Breadcrumb,
                              eZovLog_Sink_Cloud};

std::string Lower(const std::string& text)
{
    std::string out(text);
    // std::tolower is undefined for negative values other than EOF, and a plain char of a
    // non-ASCII name can be negative, hence the unsigned char.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool ValidRow(uint32_t category)
{
    return category < kZovLog_NumCategoryRows;
}
bool ValidSink(int sink)
{
    return sink >= 0 && sink < kZovLog_NumSinks;
}

} // namespace

// Static storage starts out as zeros, so the gates hold 0 before any log exists.
std::atomic<int32_t> ZovLogCategories::sCategoryLevel[kZovLog_NumCategoryRows];
std::atomic<int32_t> ZovLogCategories::sCategoryTimerLevel[kZovLog_NumCategoryRows];
ZovLog_LevelTable ZovLogCategories::sConfiguredSeverities;
ZovLog_LevelTable ZovLogCategories::sOverrideSeverities;

int32_t ZovLog_LevelTable::Get(uint32_t category, int sink) const
{
    return ValidRow(category) && ValidSink(sink) ? mLevels[category][sink] : 0;
}

void ZovLog_LevelTable::Set(uint32_t category, int sink, int32_t level)
{
    if (ValidRow(category) && ValidSink(sink))
        mLevels[category][sink] = level;
}

void ZovLog_LevelTable::SetMasked(uint32_t category, uint32_t sinkMask, int32_t level)
{
    for (int sink = 0; sink < kZovLog_NumSinks; ++sink)
        if (sinkMask & (1u << sink))
            Set(category, sink, level);
}

void ZovLog_LevelTable::ClearRow(uint32_t category)
{
    SetMasked(category, eZovLog_SinkMask_All, 0);
}

bool ZovLog_LevelTable::AnyNonZero() const
{
    for (const auto& row : mLevels)
        for (int32_t level : row)
            if (level != 0)
                return true;
    return false;
}

ZovLog_Severity ZovLogCategories::StringToSeverity(const std::string& name)
{
    const std::string lower = Lower(name);
    for (int i = 0; i <= eZovLog_Severity_Debug; ++i)
        if (lower == kSeverityNames[i])
            return static_cast<ZovLog_Severity>(i);
    return eZovLog_Severity_None;
}

bool ZovLogCategories::StringToSink(const std::string& name, ZovLog_Sink& outSink)
{
    const std::string lower = Lower(name);
    for (int i = 0; i < kZovLog_NumSinks; ++i) {
        if (lower == kSinkNames[i]) {
            outSink = static_cast<ZovLog_Sink>(i);
            return true;
        }
    }
    return false;
}

const char* ZovLogCategories::SeverityToString(ZovLog_Severity severity)
{
    return severity >= eZovLog_Severity_None && severity <= eZovLog_Severity_Debug
               ? kSeverityNames[severity]
               : kSeverityNames[eZovLog_Severity_None];
}

const char* ZovLogCategories::SinkToString(ZovLog_Sink sink)
{
    return ValidSink(sink) ? kSinkNames[sink] : "";
}

void ZovLogCategories::SetCategorySeverity(ZovLog_Category category, uint32_t sinkMask,
                                           ZovLog_Severity severity)
{
    if (category != eZovLog_Category_None)
        sConfiguredSeverities.SetMasked(category, sinkMask, severity);
}

void ZovLogCategories::SetCategorySeverityOverride(ZovLog_Category category, uint32_t sinkMask,
                                                   ZovLog_Severity severity)
{
    if (category != eZovLog_Category_None)
        sOverrideSeverities.SetMasked(category, sinkMask, severity);
}

void ZovLogCategories::SetSeverityOverrides(const ZovLog_LevelTable* table)
{
    sOverrideSeverities = table ? *table : ZovLog_LevelTable{};
}

bool ZovLogCategories::HasSeverityOverrides()
{
    return sOverrideSeverities.AnyNonZero();
}

void ZovLogCategories::ClearGates()
{
    for (int i = 0; i < kZovLog_NumCategoryRows; ++i) {
        sCategoryLevel[i].store(0, std::memory_order_relaxed);
        sCategoryTimerLevel[i].store(0, std::memory_order_relaxed);
    }
}

void ZovLogCategories::InitCategoryNames()
{
    mCategoryIds.clear();
    mCategoryNames.clear();
    for (uint32_t id = 0; id < eZovLog_Category_NumNamed; ++id) {
        mCategoryIds.emplace(Lower(kCategoryNames[id]), static_cast<ZovLog_Category>(id));
        mCategoryNames.emplace(id, kCategoryNames[id]);
    }
    // Run-time ids start again at 229, so an id handed out before this call may stand for another
    // name after it.
    mNextRuntimeCategory = kZovLog_FirstRuntimeCategory + 1;
}

bool ZovLogCategories::FindCategory(const std::string& name, ZovLog_Category& outCategory) const
{
    auto it = mCategoryIds.find(Lower(name));
    if (it == mCategoryIds.end())
        return false;
    outCategory = it->second;
    return true;
}

const std::string& ZovLogCategories::CategoryName(uint32_t category) const
{
    static const std::string sEmpty;
    auto it = mCategoryNames.find(category);
    return it == mCategoryNames.end() ? sEmpty : it->second;
}

bool ZovLogCategories::RegisterRuntimeCategory(const std::string& name,
                                               ZovLog_Category& outCategory)
{
    if (FindCategory(name, outCategory))
        return true;
    // The counter is one above the next id. It starts at 230, so the first new name gets 229. At
    // 192 the test compares 191 with 191 and still hands out 191; at 191 it stops, because 190 is
    // the last named category.
    if (mNextRuntimeCategory - 1 < eZovLog_Category_NumNamed) {
        outCategory = eZovLog_Category_General;
        return false;
    }
    const uint32_t id = --mNextRuntimeCategory;
    mCategoryIds.emplace(Lower(name), static_cast<ZovLog_Category>(id));
    // Only the display name is cut to 16 characters. The lookup key keeps its full length, so two
    // names that share their first 16 still get separate ids.
    mCategoryNames[id] = name.substr(0, 16);
    // The id may have belonged to another name before InitCategoryNames reset the counter, so
    // levels left in its rows are wiped.
    mConfiguredSeverities.ClearRow(id);
    mOverrideSeverities.ClearRow(id);
    mEffectiveSeverities.ClearRow(id);
    outCategory = static_cast<ZovLog_Category>(id);
    return true;
}

void ZovLogCategories::CopyProcessSeverities()
{
    mConfiguredSeverities = sConfiguredSeverities;
    mOverrideSeverities = sOverrideSeverities;
}

void ZovLogCategories::ApplySeverities(const ZovLog_LevelTable& configLevels)
{
    // A reference into the table being filled. Row 0 is done first, so the levels of All are
    // complete before the first category that falls back on them.
    const auto& all = mEffectiveSeverities.mLevels[eZovLog_Category_All];
    for (uint32_t id = 0; id < kZovLog_NumCategoryRows; ++id) {
        auto& row = mEffectiveSeverities.mLevels[id];
        for (int sink = 0; sink < kZovLog_NumSinks; ++sink) {
            int32_t level = mOverrideSeverities.mLevels[id][sink];
            if (level == 0)
                level = configLevels.mLevels[id][sink];
            if (level == 0)
                level = mConfiguredSeverities.mLevels[id][sink];
            row[sink] = level;
        }
        // All and None get effective levels, but their gates are not written here.
        if (id < eZovLog_Category_General)
            continue;
        // The gate is the highest level over the text sinks, with All standing in where the
        // category has 0. With File at 3, Stdout at 0 and only All's Stdout set, to 4, the gate
        // becomes 4.
        int32_t lineGate = 0;
        for (int sink : kTextSinks)
            lineGate = std::max(lineGate, row[sink] != 0 ? row[sink] : all[sink]);
        const int32_t timer = row[eZovLog_Sink_Timer];
        sCategoryLevel[id].store(lineGate, std::memory_order_relaxed);
        sCategoryTimerLevel[id].store(timer != 0 ? timer : all[eZovLog_Sink_Timer],
                                      std::memory_order_relaxed);
    }
}

uint32_t ZovLogCategories::RouteMask(uint32_t category, int32_t severity) const
{
    // Unset levels are 0, so a severity of 0 would pass the comparisons below and select every
    // sink.
    if (severity < 1)
        return 0;
    uint32_t mask = 0;
    // With File at 3 for the category and Stdout at 4 for All, severity 3 gives mask 3 (both
    // sinks) and severity 4 gives mask 2 (Stdout alone).
    for (int sink = 0; sink < kZovLog_NumSinks; ++sink)
        if (mEffectiveSeverities.Get(category, sink) >= severity ||
            mEffectiveSeverities.Get(eZovLog_Category_All, sink) >= severity)
            mask |= 1u << sink;
    return mask;
}
