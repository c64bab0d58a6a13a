#pragma once
// Which HTTP and WebSocket requests the object-tree port serves.
//
// A browser puts the origin of the page that makes a request on it; any page
// open on the machine could otherwise drive the tree. With `check_web_origins`
// on (the default), only pages served from this machine, origins that are not
// web pages at all and the origins listed in `allowed_web_origins` get
// through. Independently of that setting, the request's Host must name this
// machine: a page whose own name was re-pointed at 127.0.0.1 (DNS rebinding)
// sends its own name there and is refused.
//
// Nothing is kept between calls: the settings are read at every request.

#include <string>
#include <string_view>
#include <vector>

class Ntwk_OriginPolicy {
public:
    // The policy as a whole for one request's origin (empty when the request
    // carried neither "Origin" nor "Sec-WebSocket-Origin").
    [[nodiscard]] static bool IsRequestAllowed(const std::string& origin);

    // The origin test against a list of extra origins separated by ',' or ';'.
    [[nodiscard]] static bool IsOriginAllowed(const std::string& origin, const std::string& allowedList);

    // True for the names and addresses of the loopback host: "localhost",
    // names under ".localhost", 127.x.x.x in dotted form, "::1" and its long
    // form.
    [[nodiscard]] static bool IsLocalHost(const std::string& host);

    // White space trimmed at both ends, then lower-cased.
    static std::string Normalize(std::string_view text);

    // The value of a request's "Host" header: true when its host part is a
    // loopback name or address, or, with `allow_remote_connections` on, one of
    // this machine's own names or addresses. A request without a Host header
    // (an HTTP/1.0 client; browsers always send one) is let through.
    [[nodiscard]] static bool IsHostHeaderAllowed(const std::string& hostHeader, bool hasHostHeader);

    // The same test with the machine's names given, for tests and for callers
    // that already know them.
    [[nodiscard]] static bool IsHostHeaderAllowed(const std::string& hostHeader, bool hasHostHeader,
                                    bool allowRemote, const std::vector<std::string>& ownNames);

    // The host part of a Host header or of an origin's host-and-port: the
    // text inside '[' ']' when it starts with '[', else the text before the
    // first ':'.
    static std::string HostPart(std::string_view hostAndPort);

    // This machine's host name (with and without ".local") and the addresses
    // of its network interfaces, lower-cased.
    static std::vector<std::string> GetOwnHostNames();
};
