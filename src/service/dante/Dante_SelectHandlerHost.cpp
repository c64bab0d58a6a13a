#include "service/dante/Dante_SelectHandlerHost.h"

#include "runtime/dispatch/ZovDispatch.h"
#include "service/dante/Dante_Log.h"
#include "service/dante/Dante_Service.h"

std::atomic<uint64_t> Dante_SelectHandlerHost::sNextRun{0};

Dante_SelectHandlerHost::Dante_SelectHandlerHost(std::weak_ptr<Dante_Service> service,
                                                 std::weak_ptr<ZovDispatch> dispatch)
    : Dante_Objects(service), mService(std::move(service)), mDispatch(std::move(dispatch))
{
}

Dante_SelectHandlerHost::~Dante_SelectHandlerHost()
{
    StopAsyncSelect();
}

void Dante_SelectHandlerHost::StartAsyncSelect()
{
    if (mHandler)
        return;
    const std::shared_ptr<ZovDispatch> dispatch = mDispatch.lock();
    const uint32_t id =
        dispatch ? dispatch->AddContext(kContextName, 1, -1) : ZovDispatch::kInvalidContextID;
    if (id == ZovDispatch::kInvalidContextID) {
        // The dispatcher is shutting down (or gone): there is no thread to
        // wait on, so the loop does not start.
        DANTE_ERROR("Dante_SelectHandlerHost::StartAsyncSelect: no select context, the loop does "
                    "not start");
        return;
    }
    mRun = sNextRun.fetch_add(1) + 1;
    mHandler = std::make_unique<Dante_SelectHandler>(mService);
    mHandler->Initialize();
    mContextID = static_cast<int32_t>(id);
    mHandler->UpdateSocketsAndTimeout();
    PostWait();
}

void Dante_SelectHandlerHost::StopAsyncSelect()
{
    if (mContextID != 0) {
        if (const std::shared_ptr<ZovDispatch> dispatch = mDispatch.lock())
            static_cast<void>(
                dispatch->RemoveContext(static_cast<uint32_t>(mContextID), ZovDispatch::kForever));
        mContextID = 0;
    }
    mRun = 0;
    if (mHandler) {
        mHandler->Shutdown();
        mHandler.reset();
    }
}

void Dante_SelectHandlerHost::PostWait()
{
    if (const std::shared_ptr<ZovDispatch> dispatch = mDispatch.lock())
        dispatch->Post(static_cast<uint32_t>(mContextID),
                       [service = mService] { WaitStep(service); });
}

void Dante_SelectHandlerHost::WaitStep(const std::weak_ptr<Dante_Service>& service)
{
    Dante_SelectHandlerHost* host = nullptr;
    {
        // Not held through the wait: the service is only ever let go on the
        // main context, and its stop waits for this step to end.
        const std::shared_ptr<Dante_Service> owner = service.lock();
        host = owner ? owner->GetSelectHandlerHost() : nullptr;
    }
    if (!host || !host->mHandler)
        return;
    const int ready = host->mHandler->Select(false);
    const uint64_t run = host->mRun;
    const std::shared_ptr<ZovDispatch> dispatch = host->mDispatch.lock();
    if (!dispatch)
        return;
    dispatch->Post(0, [ready, run, service] {
        static_cast<void>(ready); // the pass tests the sets again
        // A pass posted by the wait of an earlier run (stopped since, maybe
        // with a new host or a new start in its place) does nothing: the
        // current run has its own wait outstanding.
        const std::shared_ptr<Dante_Service> mainOwner = service.lock();
        Dante_SelectHandlerHost* mainHost = mainOwner ? mainOwner->GetSelectHandlerHost() : nullptr;
        if (mainHost && mainHost->mRun == run)
            mainHost->HandleSelect();
    });
}

void Dante_SelectHandlerHost::HandleSelect()
{
    if (!mHandler)
        return;
    if (mHandler->SocketsChanged())
        mHandler->UpdateSocketsAndTimeout();
    if (mHandler->Select(true) >= 1)
        mHandler->ProcessSockets();
    else
        mHandler->Process();
    if (mHandler && mContextID != 0) {
        mHandler->UpdateSocketsAndTimeout();
        PostWait();
    }
}
