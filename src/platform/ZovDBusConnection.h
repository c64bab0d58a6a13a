#pragma once
// A D-Bus connection (sd-bus) processed on the main run loop: its socket and
// time-outs are waited for on the loop's I/O context, and every message
// handler and reply callback of the connection runs on the main thread.
// Use Bus() only on the main thread; work from elsewhere goes through
// OnLoop.

#include <functional>
#include <memory>
#include <string>

struct sd_bus;

class ZovDBusConnection : public std::enable_shared_from_this<ZovDBusConnection> {
public:
    // Null when there is no such bus (no daemon, no address, refused).
    static std::shared_ptr<ZovDBusConnection> OpenSystem();
    static std::shared_ptr<ZovDBusConnection> OpenUser();
    static std::shared_ptr<ZovDBusConnection> OpenAddress(const std::string& address);
    // A plain client connection to the bus at the address, not processed on
    // any loop (the caller owns and drives it); null when refused.
    static sd_bus* ConnectAddress(const std::string& address);

    ~ZovDBusConnection();
    ZovDBusConnection(const ZovDBusConnection&) = delete;
    ZovDBusConnection& operator=(const ZovDBusConnection&) = delete;

    sd_bus* Bus() const { return mBus; }

    // Runs fn on the main thread (at once when called there while the loop
    // runs), then processes the connection so that what fn queued is sent.
    void OnLoop(std::function<void(sd_bus* bus)> fn);
    // Processes what is queued and waits again; after every use of Bus().
    void Process();

private:
    struct Waits;
    explicit ZovDBusConnection(sd_bus* bus);
    static std::shared_ptr<ZovDBusConnection> Attach(sd_bus* bus);

    sd_bus* mBus = nullptr;
    std::shared_ptr<Waits> mWaits;
};
