/*
 * Feeds one raw input to a parser, matcher, scanner or expander, each entry on its own and with no
 * state kept here between calls. The JSON and regex entries discard their results, so they fail by
 * crashing, hanging or touching memory out of bounds. The other two check what comes back and
 * abort when a rule is broken, which a fuzzer reports as a crash.
 */
#include "FuzzEntries.h"

#include "foundation/ZovPeerRegex.h"
#include "foundation/json/ZovJsonDocument.h"
#include "foundation/log/ZovLogTimerStats.h"
#include "runtime/system/ZovPackageInfoScan.h"
#include "service/install/Auth_InstallScriptExpansion.h"

#include <cstdlib>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>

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

    // No NUL is added here, so the parser has to stop by the count. An empty input still gets a
    // one-byte buffer, with a count of 0.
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
    // The names give the pattern dots, parentheses and an empty subject to match against.
    for (const char* name : {"net.read", "tree.get", "sync(1f)", ""})
        timers.AddSample(name, false, 0, 1000, 2000);
    std::map<std::string, ZovLog_TimerStats> stats;
    static_cast<void>(timers.GetStats(pattern, stats));
}

void PackageInfo(const uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ZovPackageInfo info = ZovScanPackageInfo(text);
    // A value ends at the first quote: none holds one.
    const auto quoted = [](const std::string& s) {
        return s.find_first_of("'\"") != std::string::npos;
    };
    if (quoted(info.mInstallLocation))
        std::abort();
    // No path may be longer than the input it was scanned from.
    for (const std::string& path : info.mBundlePaths)
        if (quoted(path) || path.size() > size)
            std::abort();
}

void ScriptExpansion(const uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t firstEnd = std::min(bytes.find('\n'), bytes.size());
    const std::string_view text = bytes.substr(0, firstEnd);
    std::map<std::string, std::string> variables;
    // at rests on the newline before the next line. For "t\nA=b=c" firstEnd is 1, the line runs
    // from 2 to 7, and the split at its first = sets A to b=c. Without a newline firstEnd is the
    // size and the loop is skipped.
    for (std::size_t at = firstEnd; at < bytes.size();) {
        const std::size_t start = at + 1;
        const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
        const std::string_view line = bytes.substr(start, end - start);
        const std::size_t equals = line.find('=');
        if (equals != std::string_view::npos)
            variables[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
        at = end;
    }
    const auto home = [] { return std::string("/home/fuzz"); };
    const Auth_InstallScriptExpansion expansion(variables);
    std::string first;
    std::string second;
    std::string again;
    const bool ok = expansion.Expand(text, "/source", "/dest", home, first);
    const bool okAgain = expansion.Expand(text, "/source", "/dest", home, again);
    const bool okFresh =
        Auth_InstallScriptExpansion(variables).Expand(text, "/source", "/dest", home, second);
    // Using an expansion a second time must change nothing, and a failed one must leave its output
    // empty.
    if (ok != okAgain || ok != okFresh || first != again || first != second ||
        first.size() > Auth_InstallScriptExpansion::kMaxExpandedBytes || (!ok && !first.empty()))
        std::abort();
}

} // namespace zovfuzz
