#pragma once
// HelperToolClient: the process-wide facade of the privileged helper tool's
// operations. The service core creates it at its start and deletes it at its
// shutdown (ZovSingleton). Initialize makes the platform client through the
// factory the composition root hands in (tests hand a scripted one) and starts
// it; every operation forwards its copied arguments to that client. Without a
// client (no factory, before Initialize, after Stop) an operation completes
// once, on the main context, with (-1, "no_connection").

#include "foundation/ZovSingleton.h"
#include "service/core/HelperToolClientBase.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

inline constexpr const char* kHelperToolLabel = "com.zovra.bsd.helper";
inline constexpr const char* kHelperToolNoConnection = "no_connection";
inline constexpr const char* kHelperToolXpcError = "xpc_error";

class HelperToolClient : public HelperToolClientBase, public ZovSingleton<HelperToolClient> {
public:
    using Factory = std::function<std::shared_ptr<HelperToolClientBase>()>;

    // The maker of the platform client used by the next Initialize; an empty
    // one leaves the facade without a client.
    static void SetFactory(Factory factory);

    HelperToolClient() = default;

    // ZovSingleton: made with the first owner, shut down with the last.
    void Initialize();
    void Shutdown() { Stop(); }

    // The platform client, empty before Initialize and after Stop.
    std::shared_ptr<HelperToolClientBase> GetImpl() const;

    void Start() override {}
    void Stop() override;
    void GetVersion(HelperToolCompletion completion) override;
    void SetLogLevel(int level) override;
    void Chmod(const std::string& path, uint16_t mode, bool recursive,
               HelperToolCompletion completion) override;
    void Chown(const std::string& path, uint32_t uid, uint32_t gid, bool recursive,
               HelperToolCompletion completion) override;
    void Setxattr(const std::string& path, const std::string& name, const std::string& value,
                  uint64_t size, uint32_t position, int32_t options,
                  HelperToolCompletion completion) override;
    void Removexattr(const std::string& path, const std::string& name, int32_t options,
                     HelperToolCompletion completion) override;
    void Touch(const std::string& path, bool recursive, HelperToolCompletion completion) override;
    void Remove(const std::string& path, bool recursive, HelperToolCompletion completion) override;
    void Mkdir(const std::string& path, uint16_t mode, bool recursive,
               HelperToolCompletion completion) override;
    void Symlink(const std::string& target, const std::string& linkPath,
                 HelperToolCompletion completion) override;
    void Move(const std::string& source, const std::string& dest,
              HelperToolCompletion completion) override;
    void Swap(const std::string& source, const std::string& dest,
              HelperToolCompletion completion) override;
    void Copy(const std::string& source, const std::string& dest, bool recursive,
              HelperToolProgress progress, HelperToolCompletion completion) override;
    void MoveBatch(const std::vector<HelperToolBatchEntry>& entries, int32_t mode,
                   HelperToolCompletion completion) override;
    void CopyBatch(const std::vector<HelperToolBatchEntry>& entries, int32_t mode, bool recursive,
                   HelperToolProgress progress, HelperToolCompletion completion) override;
    void Install(const InstallProps& props, HelperToolProgress progress,
                 HelperToolCompletion completion) override;
    void Launchctl(const std::string& action, const std::string& label, const std::string& path,
                   HelperToolCompletion completion) override;
    void KmutilLoad(const std::string& path, HelperToolCompletion completion) override;

    // Completes with (-1, "no_connection") on the main context (at once when
    // no dispatcher runs).
    static void CompleteWithoutClient(HelperToolCompletion completion);

private:
    // The client for one call, traced; empty when there is none, after the
    // completion has been answered.
    std::shared_ptr<HelperToolClientBase> For(const char* step, HelperToolCompletion& completion);

    std::shared_ptr<HelperToolClientBase> mImpl;
};
