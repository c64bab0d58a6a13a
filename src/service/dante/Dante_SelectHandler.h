#pragma once
// The kit-facing half of the select loop: it holds the runtime's socket
// record and wait time-out, waits on them (Select), and runs the runtime's
// processing. Every operation except Select(false) runs on the main context;
// Select(false) runs on the select context, never at the same time as another
// operation (the two steps of the loop post each other).

#include "service/dante/Dante_Objects.h"

#include <memory>
#include <utility>

class Dante_SelectHandler {
public:
    // The longest wait: a kit time-out of a second or more becomes this.
    static constexpr int64_t kCeilingSeconds = 1;

    // The service whose globals hold the runtime, held weakly.
    explicit Dante_SelectHandler(std::weak_ptr<Dante_Service> service);
    virtual ~Dante_SelectHandler();
    Dante_SelectHandler(const Dante_SelectHandler&) = delete;
    Dante_SelectHandler& operator=(const Dante_SelectHandler&) = delete;

    void Initialize();
    void Shutdown();
    void UpdateSocketsAndTimeout();
    // select(2) on the record, with the stored time-out or none (immediate).
    int Select(bool immediate);
    [[nodiscard]] bool SocketsChanged();
    void ProcessSockets();
    void Process();

    // What the record holds now (for the loop's own checks and its tests).
    int GetDescriptorCount() const;
    aud_utime_t GetTimeout() const;

    // The kit's asynchronous change event.
    static void AsyncSocketsChanged(void* context);

    class Impl;

private:
    std::unique_ptr<Impl> mImpl;
};

class Dante_SelectHandler::Impl : public Dante_Objects {
public:
    explicit Impl(std::weak_ptr<Dante_Service> service) : Dante_Objects(std::move(service)) {}

    void Initialize();
    void Shutdown();
    void UpdateSocketsAndTimeout();
    int Select(bool immediate);
    bool SocketsChanged();
    void ProcessSockets();
    void Process();

    int GetDescriptorCount() const { return mSockets.n; }
    aud_utime_t GetTimeout() const { return mTimeout; }

private:
    dante_sockets_t mSockets{};
    aud_utime_t mTimeout{};
};
