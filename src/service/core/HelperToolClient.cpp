/*
 * Forwards file, package and launch operations to a helper tool client that a registered factory
 * makes. SetFactory has to come before Initialize, which makes the client, starts it and sets its
 * log level; Stop lets go of it. Operations that take a completion pass through For, which traces
 * the step and returns the client, or ends the request with an error when there is none. Callers
 * thus get an answer whether or not a client exists.
 */
#include "service/core/HelperToolClient.h"

#include "foundation/ZovAssert.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "service/core/Auth_ServiceTrace.h"

#include <mutex>
#include <utility>

namespace {

// A function-local static is built at first use, so a factory can be registered during another
// file's static initialisation.
std::mutex& FactoryMutex()
{
    static std::mutex m;
    return m;
}

// Empty until SetFactory is called. Hold FactoryMutex for each access, since this hands out a
// reference to the shared object.
HelperToolClient::Factory& TheFactory()
{
    static HelperToolClient::Factory f;
    return f;
}

} // namespace

// Takes effect at the next Initialize; a client already made stays in use.
void HelperToolClient::SetFactory(Factory factory)
{
    std::lock_guard lock(FactoryMutex());
    TheFactory() = std::move(factory);
}

void HelperToolClient::Initialize()
{
    Auth_ServiceTrace::Step("HelperToolClient::Initialize");
    // Initialize expects no client to be held, so a Stop belongs between two calls.
    if (mImpl != nullptr)
        ::Zov::ReportAssert("mImpl == nullptr", __func__, ::Zov::FileNameOf(__FILE__), __LINE__);
    // The factory is copied under the lock and run outside it, so one that calls SetFactory itself
    // doesn't deadlock on the non-recursive mutex.
    Factory factory;
    {
        std::lock_guard lock(FactoryMutex());
        factory = TheFactory();
    }
    // With no factory, or one that returns null, the service goes on without a client and
    // operations end with the no-connection error.
    mImpl = factory ? factory() : nullptr;
    if (mImpl) {
        // The client is started before it gets the configured level. The key is read only here;
        // later changes go through SetLogLevel.
        mImpl->Start();
        mImpl->SetLogLevel(static_cast<int>(ConfigKey_HelperServiceLogLevel.Get()));
    }
}

// Null before Initialize and after Stop. The shared pointer keeps the client alive for its holder,
// even once it has been stopped.
std::shared_ptr<HelperToolClientBase> HelperToolClient::GetImpl() const
{
    return mImpl;
}

// The trace step says Shutdown, not Stop; keep that in mind when matching traces.
void HelperToolClient::Stop()
{
    Auth_ServiceTrace::Step("HelperToolClient::Shutdown");
    // The member is emptied before the client stops, so an operation requested during the stop
    // finds no client and gets the error. A second Stop does nothing.
    if (const auto impl = std::exchange(mImpl, nullptr))
        impl->Stop();
}

// Ends a request with -1, the code for the client's own failures. An empty completion is dropped
// here, as calling an empty std::function throws.
void HelperToolClient::CompleteWithoutClient(HelperToolCompletion completion)
{
    if (!completion)
        return;
    ZovDispatch::PostOnMainOrRun(
        [completion = std::move(completion)] { completion(-1, kHelperToolNoConnection); });
}

// Takes the completion by reference and moves from it only when there is no client. A null return
// therefore means the completion is already used up, and the caller must not touch it; otherwise
// it is still the caller's to pass on.
std::shared_ptr<HelperToolClientBase> HelperToolClient::For(const char* step,
                                                            HelperToolCompletion& completion)
{
    Auth_ServiceTrace::Step(step);
    // The local copy keeps the client alive through the call, even if a Stop empties the member
    // meanwhile.
    std::shared_ptr<HelperToolClientBase> impl = mImpl;
    if (!impl)
        CompleteWithoutClient(std::move(completion));
    return impl;
}

// The pattern of the operations below: the completion is moved on only inside the if, where For
// has left it intact.
void HelperToolClient::GetVersion(HelperToolCompletion completion)
{
    if (const auto impl = For("HelperToolClient::GetVersion", completion))
        impl->GetVersion(std::move(completion));
}

// Has no completion to answer, so without a client the level is dropped, untraced. The next
// Initialize applies the configured one.
void HelperToolClient::SetLogLevel(int level)
{
    if (const auto impl = mImpl)
        impl->SetLogLevel(level);
}

void HelperToolClient::Chmod(const std::string& path, uint16_t mode, bool recursive,
                             HelperToolCompletion completion)
{
    if (const auto impl = For("HelperToolClient::Chmod", completion))
        impl->Chmod(path, mode, recursive, std::move(completion));
}

void HelperToolClient::Chown(const std::string& path, uint32_t uid, uint32_t gid, bool recursive,
                             HelperToolCompletion completion)
{
    if (const auto impl = For("HelperToolClient::Chown", completion))
        impl->Chown(path, uid, gid, recursive, std::move(completion));
}

void HelperToolClient::Setxattr(const std::string& path, const std::string& name,
                                const std::string& value, uint64_t size, uint32_t position,
                                int32_t options, HelperToolCompletion completion)
{
    if (const auto impl = For("HelperToolClient::Setxattr", completion))
        impl->Setxattr(path, name, value, size, position, options, std::move(completion));
}

void HelperToolClient::Removexattr(const std::string& path, const std::string& name,
                                   int32_t options, HelperToolCompletion completion)
{
    if (const auto impl = For("HelperToolClient::Removexattr", completion))
        impl->Removexattr(path, name, options, std::move(completion));
}

void HelperToolClient::Touch(const std::string& path, bool recursive,
                             HelperToolCompletion completion)
{
    if (const auto impl = For("HelperToolClient::Touch", completion))
        impl->Touch(path, recursive, std::move(completion));
}

void HelperToolClient::Remove(const std::string& path, bool recursive,
                              HelperToolCompletion completion)
{
    if (const auto impl = For("HelperToolClient::Remove", completion))
        impl->Remove(path, recursive, std::move(completion));
}

void HelperToolClient::Mkdir(const std::string& path, uint16_t mode, bool recursive,
                             HelperToolCompletion completion)
{
    if (const auto impl = For("HelperToolClient::Mkdir", completion))
        impl->Mkdir(path, mode, recursive, std::move(completion));
}

// The existing target comes first and the link to create second.
void HelperToolClient::Symlink(const std::string& target, const std::string& linkPath,
                               HelperToolCompletion completion)
{
    if (const auto impl = For("HelperToolClient::Symlink", completion))
        impl->Symlink(target, linkPath, std::move(completion));
}

void HelperToolClient::Move(const std::string& source, const std::string& dest,
                            HelperToolCompletion completion)
{
    if (const auto impl = For("HelperToolClient::Move", completion))
        impl->Move(source, dest, std::move(completion));
}

void HelperToolClient::Swap(const std::string& source, const std::string& dest,
                            HelperToolCompletion completion)
{
    if (const auto impl = For("HelperToolClient::Swap", completion))
        impl->Swap(source, dest, std::move(completion));
}

// Without a client progress is never called; the completion alone reports the failure.
void HelperToolClient::Copy(const std::string& source, const std::string& dest, bool recursive,
                            HelperToolProgress progress, HelperToolCompletion completion)
{
    if (const auto impl = For("HelperToolClient::Copy", completion))
        impl->Copy(source, dest, recursive, std::move(progress), std::move(completion));
}

// One completion answers for the whole batch, not one for each entry.
void HelperToolClient::MoveBatch(const std::vector<HelperToolBatchEntry>& entries, int32_t mode,
                                 HelperToolCompletion completion)
{
    if (const auto impl = For("HelperToolClient::MoveBatch", completion))
        impl->MoveBatch(entries, mode, std::move(completion));
}

void HelperToolClient::CopyBatch(const std::vector<HelperToolBatchEntry>& entries, int32_t mode,
                                 bool recursive, HelperToolProgress progress,
                                 HelperToolCompletion completion)
{
    if (const auto impl = For("HelperToolClient::CopyBatch", completion))
        impl->CopyBatch(entries, mode, recursive, std::move(progress), std::move(completion));
}

void HelperToolClient::Install(const InstallProps& props, HelperToolProgress progress,
                               HelperToolCompletion completion)
{
    if (const auto impl = For("HelperToolClient::Install", completion))
        impl->Install(props, std::move(progress), std::move(completion));
}

void HelperToolClient::Launchctl(const std::string& action, const std::string& label,
                                 const std::string& path, HelperToolCompletion completion)
{
    if (const auto impl = For("HelperToolClient::Launchctl", completion))
        impl->Launchctl(action, label, path, std::move(completion));
}

void HelperToolClient::KmutilLoad(const std::string& path, HelperToolCompletion completion)
{
    if (const auto impl = For("HelperToolClient::KmutilLoad", completion))
        impl->KmutilLoad(path, std::move(completion));
}
