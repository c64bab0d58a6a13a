/*
 * Picks the publisher implementation and works out the computer's display name. Create prefers the
 * factory kept under sFactoryMutex; ReadComputerName passes the text of the machine-info file
 * through PrettyHostNameFrom and falls back to the host name when that gives nothing.
 */
#include "platform/ZovServicePublisher.h"

#include "platform/ZovPlatformDefaults.h"

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace {

std::mutex sFactoryMutex;
ZovServicePublisher::Factory sFactory;

} // namespace

std::unique_ptr<ZovServicePublisher> ZovServicePublisher::Create()
{
    {
        std::lock_guard lock(sFactoryMutex);
        // The factory runs with the mutex held, so it must not call Create or SetFactory itself.
        if (sFactory)
            return sFactory();
    }
    return ZovPlatformDefaults::MakeServicePublisher();
}

void ZovServicePublisher::SetFactory(Factory factory)
{
    std::lock_guard lock(sFactoryMutex);
    sFactory = std::move(factory);
}

std::string ZovServicePublisher::PrettyHostNameFrom(const std::string& machineInfo)
{
    std::istringstream lines(machineInfo);
    std::string line;
    std::string found;
    static constexpr std::string_view kKey = "PRETTY_HOSTNAME=";
    while (std::getline(lines, line)) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, kKey.size(), kKey) != 0)
            continue;
        std::string value = line.substr(start + kKey.size());
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.pop_back();
        // A lone quote is no pair, hence the minimum of 2. Spaces inside the quotes survive, as
        // the trimming above stopped at the closing quote.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            const char quote = value.front();
            value = value.substr(1, value.size() - 2);
            if (quote == '"') {
                std::string unescaped;
                // Only double quotes take escapes: a\"b becomes a"b, while a single backslash at
                // the very end is kept.
                for (std::size_t i = 0; i < value.size(); ++i) {
                    if (value[i] == '\\' && i + 1 < value.size())
                        ++i;
                    unescaped += value[i];
                }
                value = unescaped;
            }
        }
        found = value; // the last assignment wins, as in a shell
    }
    return found;
}

std::string ZovServicePublisher::ReadComputerName()
{
    std::ifstream file("/etc/machine-info");
    if (file) {
        std::stringstream text;
        text << file.rdbuf();
        const std::string pretty = PrettyHostNameFrom(text.str());
        if (!pretty.empty())
            return pretty;
    }
    char name[1024] = {};
    // The zeroed last byte is not offered to gethostname, so a truncated name still ends in a
    // null.
    if (gethostname(name, sizeof(name) - 1) != 0)
        return {};
    return name;
}
