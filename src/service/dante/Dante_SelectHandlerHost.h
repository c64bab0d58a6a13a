#pragma once
// The select loop of the Dante client. The wait for the kit's sockets runs on
// a dispatch context of its own, "async_dante_browser_select" (one thread,
// each wait at most one second); every processing pass, and with it every kit
// callback, runs on the main context. The two steps post each other, so one
// of them is outstanding at a time and the socket record is never used by
// both threads at once. Owned by the Dante service that makes it (held weakly,
// with the dispatcher that gives it its context); made, started and stopped
// on the main context.

#include "service/dante/Dante_Objects.h"
#include "service/dante/Dante_SelectHandler.h"

#include <atomic>
#include <cstdint>
#include <memory>

class Dante_Service;
class ZovDispatch;

class Dante_SelectHandlerHost : public Dante_Objects {
public:
    static constexpr const char* kContextName = "async_dante_browser_select";

    Dante_SelectHandlerHost(std::weak_ptr<Dante_Service> service,
                            std::weak_ptr<ZovDispatch> dispatch);
    ~Dante_SelectHandlerHost() override;
    Dante_SelectHandlerHost(const Dante_SelectHandlerHost&) = delete;
    Dante_SelectHandlerHost& operator=(const Dante_SelectHandlerHost&) = delete;

    // Nothing when running already.
    void StartAsyncSelect();
    // Waits for the running wait (at most the one-second ceiling); a pass
    // posted by it finds no host and does nothing.
    void StopAsyncSelect();
    // The processing pass, on the main context.
    void HandleSelect();

    Dante_SelectHandler* GetHandler() const { return mHandler.get(); }
    int32_t GetContextID() const { return mContextID; }

private:
    // The wait step, on the select context: waits with the service's host
    // of the run that posted it.
    static void WaitStep(const std::weak_ptr<Dante_Service>& service);
    void PostWait();

    std::weak_ptr<Dante_Service> mService;
    std::weak_ptr<ZovDispatch> mDispatch;
    int32_t mContextID = 0;
    std::unique_ptr<Dante_SelectHandler> mHandler;
    // This run of the loop, unique in the process (0 while stopped): the
    // pass a wait posts runs only for the run that waited.
    uint64_t mRun = 0;
    static std::atomic<uint64_t> sNextRun;
};
