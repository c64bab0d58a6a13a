#pragma once
// The helper tool's command dispatcher: one request dictionary in, one reply
// dictionary out, with progress messages sent while the request runs.

#include "HelperConfig.h"
#include "ZovHelperMessage.h"

#include <functional>
#include <string_view>

inline constexpr const char* kHelperIdentifier = "com.zovra.bsd.helper";
inline constexpr const char* kHelperVersion = "4.1.1";

class HelperService {
public:
    // Sends one progress message, given as its encoded frame, on the
    // request's connection. `frequent` is true for the per-chunk messages of
    // a copy, which the connection may gather and write in batches; others go
    // out at once.
    using ProgressSender = std::function<void(std::string_view frame, bool frequent)>;

    explicit HelperService(const HelperConfig& config);

    // Runs the request to completion and returns its reply: `code` always,
    // `message` where the command gives one.
    ZovHelper::Value Handle(const ZovHelper::Value& request, const ProgressSender& send) const;

    // True for a path the tool acts on: absolute, without ".." elements and
    // shorter than the tool's 1024-byte buffers.
    [[nodiscard]] static bool IsAcceptedPath(const char* path);

private:
    const HelperConfig& mConfig;
};
