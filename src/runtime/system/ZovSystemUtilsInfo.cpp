// System information: processor, memory, system version and user.

#include "runtime/system/ZovSystemUtils.h"

#include "foundation/log/ZovLog.h"
#include "platform/ZovMachineInfo.h"

#include <atomic>
#include <cstdlib>

// At least 1, so the result can be used as a divisor or a thread count.
int32_t ZovSystemUtils::GetLogicalCPUCount()
{
    const int32_t count = ZovMachineInfo::LogicalCPUCount();
    return count > 0 ? count : 1;
}

// The integer division drops the remainder: 2899999999 Hz gives 2899.
uint32_t ZovSystemUtils::GetCPUFrequencyMHz()
{
    return static_cast<uint32_t>(ZovMachineInfo::CPUFrequencyHz() / 1000000);
}

std::string ZovSystemUtils::GetCPUDescription()
{
    const std::string brand = ZovMachineInfo::CPUBrand();
    if (brand.empty())
        return "<unknown>";
    return brand + " (" + ZovMachineInfo::MachineModel() + ")";
}

std::string ZovSystemUtils::GetOSVersionString()
{
    // The system's name and release from os-release (such as "Debian
    // GNU/Linux 12"), in place of the platform's product version.
    static const std::string sVersion = [] {
        const auto fields = ZovMachineInfo::ReadOSRelease();
        auto field = [&](const char* key) {
            auto it = fields.find(key);
            return it == fields.end() ? std::string() : it->second;
        };
        const std::string name = field("NAME");
        const std::string version = field("VERSION_ID");
        if (name.empty() && version.empty())
            return std::string("<Unknown>");
        // NAME "Debian GNU/Linux" with VERSION_ID "12" gives "Debian GNU/Linux 12"; if one is
        // missing, the other stands alone.
        return version.empty() ? name : name.empty() ? version : name + " " + version;
    }();
    return sVersion;
}

std::pair<int32_t, int32_t> ZovSystemUtils::GetOSVersion()
{
    const auto fields = ZovMachineInfo::ReadOSRelease();
    auto it = fields.find("VERSION_ID");
    if (it == fields.end())
        return {0, 0};
    char* end = nullptr;
    // strtol stops at the first character that is no digit: "22.04" gives {22, 4} and "12" gives
    // {12, 0}. Text without a leading number gives {0, 0}.
    const long major = std::strtol(it->second.c_str(), &end, 10);
    const long minor = end && *end == '.' ? std::strtol(end + 1, nullptr, 10) : 0;
    return {static_cast<int32_t>(major), static_cast<int32_t>(minor)};
}

std::string ZovSystemUtils::GetUserName()
{
    static const std::string sName = ZovMachineInfo::UserName();
    return sName;
}

uint64_t ZovSystemUtils::GetPhysicalMemory()
{
    // Zero means "not known yet", so a query that gave zero is repeated on the next call. Two
    // threads may both ask at first; relaxed order suffices because no other data depends on the
    // value.
    static std::atomic<uint64_t> sMemory{0};
    uint64_t memory = sMemory.load(std::memory_order_relaxed);
    if (memory == 0) {
        memory = ZovMachineInfo::PhysicalMemory();
        sMemory.store(memory, std::memory_order_relaxed);
    }
    return memory;
}

uint64_t ZovSystemUtils::GetResidentMemory()
{
    static std::atomic<bool> sFailed{false};
    uint64_t bytes = 0;
    int error = 0;
    if (ZovMachineInfo::ResidentMemory(bytes, error))
        return bytes;
    // exchange returns the earlier value, so one failure per process is logged even when several
    // threads fail together. Callers see 0.
    if (!sFailed.exchange(true))
        ZovLog::Printf(eZovLog_Category_General, eZovLog_Severity_Error,
                       "Error %d calling task_info to get memory stats", error);
    return 0;
}
