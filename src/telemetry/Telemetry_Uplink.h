#pragma once
// What an analytics or cloud-log client needs to reach its endpoint: a share
// of an HTTP client (the one the client was handed, else the process's
// Cloud_Curl), a hold on the process's connection utilities (whose general
// reachability the client hears), and a watcher of the endpoint host's own
// reachability. One per client, on the client's home context.

#include "cloud/IHTTP_Client.h"
#include "runtime/system/ZovConnectionUtils.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class ZovDispatch;

// What the one who makes an analytics or cloud-log client hands it (the
// composition root through the served applications, a test directly).
struct Telemetry_Parts {
    // The HTTP client of its requests; null: a share of the process's
    // Cloud_Curl (none while there is none: nothing is sent).
    std::shared_ptr<IHTTP_Client> mHTTP;
    // The folder of the cloud logs' usage files; empty: the user's workspace
    // folder.
    std::filesystem::path mWorkspace;
    // Whether the account's user is about to become known (analytics holds
    // its messages meanwhile); empty: never.
    std::function<bool()> mUserAboutToBeKnown;
};

class Telemetry_Uplink {
public:
    Telemetry_Uplink() = default;
    Telemetry_Uplink(const Telemetry_Uplink&) = delete;
    Telemetry_Uplink& operator=(const Telemetry_Uplink&) = delete;
    // Stops the watcher; the holds go with Detach.
    ~Telemetry_Uplink();

    // Takes the holds: client when given, else a share of Cloud_Curl when
    // there is one; and (weakly) the process's dispatcher, whose main context
    // runs the client's timers.
    void Attach(std::shared_ptr<IHTTP_Client> client);
    // Stops the watcher and lets the HTTP client and the connection
    // utilities go.
    void Detach();
    // Null before Attach and after Detach.
    const std::shared_ptr<IHTTP_Client>& GetHTTP() const { return mHTTP; }
    // The dispatcher of the client's timers while it lives; null before
    // Attach.
    std::shared_ptr<ZovDispatch> GetDispatch() const { return mDispatch.lock(); }

    // Replaces the watcher by one of the host of baseURL (none when the URL
    // names no host), calling back on every change. True when the host is
    // reachable now.
    [[nodiscard]] bool Watch(const std::string& baseURL,
                             ZovConnectionUtils::IReachability::Callback callback);
    void StopWatching();

private:
    std::shared_ptr<IHTTP_Client> mHTTP;
    std::weak_ptr<ZovDispatch> mDispatch;
    std::shared_ptr<ZovConnectionUtils::IReachability> mWatcher;
    std::shared_ptr<ZovConnectionUtils> mConnectionUtils;
    bool mOwnsCurl = false;
};
