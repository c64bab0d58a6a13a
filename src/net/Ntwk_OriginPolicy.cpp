/*
 * Answers two separate questions about a request from its header text: whether its origin may
 * call, and whether its Host names this machine. For the origin, IsRequestAllowed reads the
 * settings and IsOriginAllowed tries the configured list first, then the scheme and host. For the
 * Host header, the two-argument overload reads the remote setting, gathers the machine's names
 * when needed and passes them to the four-argument one. Both ways normalize the text first, then
 * cut it with HostPart and test it with IsLocalHost, which makes the comparisons blind to ASCII
 * case.
 */
#include "net/Ntwk_OriginPolicy.h"

#include "runtime/featurekeys/ZovFeatureKeyTables.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>

namespace {

// A fixed set of six characters, so the result does not depend on the locale, and a negative char
// needs no cast as it would with isspace.
bool IsClassicSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Splits at every byte of `separators`; each run of adjacent separators is one
// split, so only a separator at either end gives an empty piece.
std::vector<std::string_view> SplitCompressed(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? text.size() - start
                                                                         : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
        while (start < text.size() && text[start] == separator)
            ++start;
        // Separators at the end leave one empty last piece: "127.0.0.1." gives five pieces, so the
        // dotted-quad test refuses it.
        if (start == text.size()) {
            parts.emplace_back();
            break;
        }
    }
    return parts;
}

bool IsLoopbackDottedQuad(std::string_view host)
{
    // The pieces are views into host and hold no copies. Short forms such as "127.1" fail on the
    // count of four.
    const std::vector<std::string_view> parts = SplitCompressed(host, '.');
    if (parts.size() != 4 || parts[0] != "127")
        return false;
    for (std::string_view part : parts) {
        // At most three digits keep value below 1000, so the sum cannot overflow before the range
        // test.
        if (part.empty() || part.size() > 3)
            return false;
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        if (value >= 256)
            return false;
    }
    return true;
}

} // namespace

// Only A to Z are changed, so the bytes of UTF-8 text pass through as they are. Text made of white
// space alone becomes empty, because begin stops at end.
std::string Ntwk_OriginPolicy::Normalize(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsClassicSpace(text[begin]))
        ++begin;
    while (end > begin && IsClassicSpace(text[end - 1]))
        --end;
    std::string out(text.substr(begin, end - begin));
    std::transform(out.begin(), out.end(), out.begin(), LowerAscii);
    return out;
}

bool Ntwk_OriginPolicy::IsLocalHost(const std::string& host)
{
    const std::string n = Normalize(host);
    static constexpr std::string_view kLocalSuffix = ".localhost";
    if (n == "localhost")
        return true;
    // The suffix includes its dot, so "app.localhost" matches and "notlocalhost" does not. The
    // size test comes first because the subtraction would otherwise wrap.
    if (n.size() >= kLocalSuffix.size() &&
        std::string_view(n).substr(n.size() - kLocalSuffix.size()) == kLocalSuffix)
        return true;
    if (IsLoopbackDottedQuad(n))
        return true;
    return n == "::1" || n == "0:0:0:0:0:0:0:1";
}

std::string Ntwk_OriginPolicy::HostPart(std::string_view hostAndPort)
{
    // For "[::1]:8080" the bracket closes at index 4, so three characters from index 1 give "::1".
    // Without a closing bracket the whole rest is taken.
    if (!hostAndPort.empty() && hostAndPort[0] == '[') {
        const std::size_t close = hostAndPort.find(']');
        return std::string(hostAndPort.substr(1, close == std::string_view::npos
                                                     ? std::string_view::npos
                                                     : close - 1));
    }
    return std::string(hostAndPort.substr(0, hostAndPort.find(':')));
}

bool Ntwk_OriginPolicy::IsOriginAllowed(const std::string& origin, const std::string& allowedList)
{
    const std::string o = Normalize(origin);
    if (o.empty())
        return true;
    // Tested before the list is read, so an entry "null" in the list does not admit such an
    // origin.
    if (o == "null")
        return false;

    std::size_t start = 0;
    // The bound includes size() because a list ending in a separator leaves start there; the empty
    // entry this gives is skipped below.
    while (start <= allowedList.size()) {
        const std::size_t end = allowedList.find_first_of(",;", start);
        const std::string entry = Normalize(std::string_view(allowedList).substr(
            start, end == std::string::npos ? std::string::npos : end - start));
        if (!entry.empty() && entry == o)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }

    const std::size_t schemeEnd = o.find("://");
    if (schemeEnd == std::string::npos)
        return false;
    const std::string_view scheme = std::string_view(o).substr(0, schemeEnd);
    if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss")
        return true;
    const std::string_view rest = std::string_view(o).substr(schemeEnd + 3);
    return IsLocalHost(HostPart(rest.substr(0, rest.find('/'))));
}

bool Ntwk_OriginPolicy::IsRequestAllowed(const std::string& origin)
{
    if (!ConfigKey_CheckWebOrigins.Get())
        return true;
    return IsOriginAllowed(origin, ConfigKey_AllowedWebOrigins.Get());
}

bool Ntwk_OriginPolicy::IsHostHeaderAllowed(const std::string& hostHeader, bool hasHostHeader,
                                            bool allowRemote,
                                            const std::vector<std::string>& ownNames)
{
    if (!hasHostHeader)
        return true;
    const std::string host = HostPart(Normalize(hostHeader));
    if (IsLocalHost(host))
        return true;
    // Loopback names were accepted above whatever the remote setting. The empty test also protects
    // the call to back() below.
    if (!allowRemote || host.empty())
        return false;
    // A fully qualified name may end in a dot.
    const std::string bare = host.back() == '.' ? host.substr(0, host.size() - 1) : host;
    // An exact comparison with a lower-cased host, so ownNames must be lower-case already, as
    // GetOwnHostNames returns them.
    return std::find(ownNames.begin(), ownNames.end(), bare) != ownNames.end();
}

bool Ntwk_OriginPolicy::IsHostHeaderAllowed(const std::string& hostHeader, bool hasHostHeader)
{
    if (!hasHostHeader)
        return true;
    const bool allowRemote = ConfigKey_AllowRemoteConnections.Get();
    // The interfaces are walked only when remote names can count at all.
    if (!allowRemote)
        return IsHostHeaderAllowed(hostHeader, true, false, {});
    return IsHostHeaderAllowed(hostHeader, true, true, GetOwnHostNames());
}

std::vector<std::string> Ntwk_OriginPolicy::GetOwnHostNames()
{
    std::vector<std::string> names;
    // Normalizes each name and keeps it once, in order of first appearance, since interfaces can
    // share an address.
    auto add = [&names](std::string name) {
        name = Normalize(name);
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    };

    char buffer[1024] = {};
    // One byte of the zeroed buffer is held back, so the name stays terminated even when it is cut
    // short.
    if (gethostname(buffer, sizeof(buffer) - 1) == 0 && buffer[0]) {
        std::string name(buffer);
        add(name);
        static constexpr std::string_view kLocal = ".local";
        // "Box.local" yields "box.local" and "box"; "box" yields "box" and "box.local". The strict
        // comparison keeps a bare ".local" from being stripped to nothing.
        if (name.size() > kLocal.size() &&
            Normalize(std::string_view(name).substr(name.size() - kLocal.size())) == kLocal)
            add(name.substr(0, name.size() - kLocal.size()));
        else
            add(name + ".local");
    }

    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
            // getifaddrs lists interfaces without an address too, with a null ifa_addr.
            if (!entry->ifa_addr)
                continue;
            char text[INET6_ADDRSTRLEN] = {};
            if (entry->ifa_addr->sa_family == AF_INET) {
                const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
                if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)))
                    add(text);
            } else if (entry->ifa_addr->sa_family == AF_INET6) {
                const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
                if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text)))
                    add(text);
            }
        }
        freeifaddrs(list);
    }
    return names;
}
