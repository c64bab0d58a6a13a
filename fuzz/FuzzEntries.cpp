#include "FuzzEntries.h"

#include "foundation/ZovPeerRegex.h"
#include "foundation/json/ZovJsonDocument.h"
#include "foundation/log/ZovLogTimerStats.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace zovfuzz {

void JsonText(const uint8_t* data, std::size_t size)
{
    // Exactly the text and its NUL: a read past the NUL is a read out of
    // the buffer.
    const std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = '\0';
    ZovJson::Document terminated;
    terminated.Parse(text.get());

    const std::unique_ptr<char[]> exact(new char[size == 0 ? 1 : size]);
    std::memcpy(exact.get(), data, size);
    ZovJson::Document counted;
    counted.Parse(exact.get(), size);
}

void PeerRegex(const uint8_t* data, std::size_t size)
{
    const std::string pattern(reinterpret_cast<const char*>(data), size);
    if (!ZovPeerRegex(pattern).IsValid())
        return;
    ZovLogTimerStats timers;
    for (const char* name : {"net.read", "tree.get", "sync(1f)", ""})
        timers.AddSample(name, false, 0, 1000, 2000);
    std::map<std::string, ZovLog_TimerStats> stats;
    static_cast<void>(timers.GetStats(pattern, stats));
}

} // namespace zovfuzz
