/*
 * Creates, reads and prints 16-byte identifiers and hands out short aliases for log lines. Reading
 * and printing share a bit mask that tells before which bytes a dash stands, so the two text forms
 * differ only in that mask. Generation and aliasing each keep process-wide state behind a mutex of
 * their own.
 */
#include "foundation/ZovUID.h"

#include "foundation/ZovStringUtils.h"
#include "foundation/log/ZovLog.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace {

// Reads 16 bytes of two hex digits each; dashes are expected before the bytes
// whose index is in the dash mask.
bool ReadHexBytes(const char* text, uint32_t dashBefore, uint8_t (&bytes)[16])
{
    for (int i = 0; i < 16; ++i) {
        if (dashBefore & (1u << i)) {
            if (*text++ != '-')
                return false;
        }
        const int high = ZovStringUtils::HexValue(text[0]);
        // The second digit is looked up only after a valid first one, and low is -1 if either is
        // bad, so one test covers both.
        const int low = high < 0 ? -1 : ZovStringUtils::HexValue(text[1]);
        if (low < 0)
            return false;
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
        text += 2;
    }
    return true;
}

// Dashes before bytes 4, 6, 8 and 10 make groups of 4, 2, 2, 2 and 6 bytes, which is 8-4-4-4-12 in
// digits.
constexpr uint32_t kDashedGroups = (1u << 4) | (1u << 6) | (1u << 8) | (1u << 10);

std::string Print(const uint8_t* b, uint32_t dashBefore)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (dashBefore & (1u << i))
            text += '-';
        text += kDigits[b[i] >> 4];
        text += kDigits[b[i] & 15];
    }
    return text;
}

// The mutex guards both the map and the counter, so two threads asking for the same new id get one
// alias.
struct AliasTable {
    std::mutex mMutex;
    std::unordered_map<ZovUID, std::string> mAliases;
    uint64_t mCounter = 0;
};

AliasTable& Aliases()
{
    static AliasTable* table = new AliasTable; // lives to the very end of the process
    return *table;
}

} // namespace

ZovUID ZovUID::FromString(const char* text)
{
    if (!text)
        return {};
    const std::size_t length = std::strlen(text);
    uint8_t bytes[16];
    // A text that breaks the pattern part-way gives nil, not a half-read id.
    if (length == 36 && ReadHexBytes(text, kDashedGroups, bytes))
        return ZovUID(bytes);
    if (length == 32 && ReadHexBytes(text, 0, bytes))
        return ZovUID(bytes);
    return {};
}

ZovUID ZovUID::Generate()
{
    static std::mutex mutex;
    static boost::uuids::random_generator* generator = nullptr;
    boost::uuids::uuid uuid;
    {
        // One generator, made on first use, serves all threads; it must not be called by two of
        // them at once.
        std::lock_guard<std::mutex> lock(mutex);
        if (!generator)
            generator = new boost::uuids::random_generator;
        uuid = (*generator)();
    }
    uint8_t bytes[16];
    std::memcpy(bytes, uuid.data, 16);
    return ZovUID(bytes);
}

std::string ZovUID::ToString() const
{
    return Print(mBytes, 0);
}

std::string ZovUID::ToDashedString() const
{
    return Print(mBytes, kDashedGroups);
}

std::string ZovUID::ToShortName(const ZovUID& id, int category, int severity)
{
    if (id.IsNil())
        return "nil";
    AliasTable& table = Aliases();
    // Held through the log call below as well, so nothing that call reaches may ask for an alias.
    std::lock_guard<std::mutex> lock(table.mMutex);
    auto found = table.mAliases.find(id);
    if (found != table.mAliases.end())
        return found->second;
    std::string alias = "uid_" + std::to_string(table.mCounter++);
    table.mAliases.emplace(id, alias);
    // The range is checked before the cast to the enumeration. Outside it the alias is still made,
    // just not logged.
    if (category >= 0 && category < int(kZovLog_NumCategoryRows)) {
        const auto logCategory = static_cast<ZovLog_Category>(category);
        const auto logSeverity = static_cast<ZovLog_Severity>(severity);
        if (ZovLog::IsLineEnabled(logCategory, logSeverity))
            ZovLog::Printf(logCategory, logSeverity, "UID[%s]: %s", id.ToString().c_str(),
                           alias.c_str());
    }
    return alias;
}

int GetDefaultServerPort()
{
    return 4781;
}
