#pragma once
// The privileged helper tool's operations, as every client of the tool offers
// them. Each operation ends in exactly one call of its completion with a code
// (0 success; an errno value, the tool's own code, -1 for the client's own
// failures, an installer's exit status or a negative signal number) and a
// message; copies and installs also report percentages (0 to 100, or -1, the
// continuation query of a copy) through their progress function. Operations
// are called on the main context and complete there.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using HelperToolCompletion = std::function<void(int32_t code, const std::string& message)>;
using HelperToolProgress = std::function<void(float percent)>;

// One pair of a batch request.
struct HelperToolBatchEntry {
    std::string mSource;
    std::string mDest;
};

// One package install: the package and the volume it goes to.
struct InstallProps {
    std::string mPackagePath;
    std::string mVolumePath;
};

class HelperToolClientBase {
public:
    virtual ~HelperToolClientBase() = default;

    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual void GetVersion(HelperToolCompletion completion) = 0;
    virtual void SetLogLevel(int level) = 0;

    virtual void Chmod(const std::string& path, uint16_t mode, bool recursive,
                       HelperToolCompletion completion) = 0;
    virtual void Chown(const std::string& path, uint32_t uid, uint32_t gid, bool recursive,
                       HelperToolCompletion completion) = 0;
    virtual void Setxattr(const std::string& path, const std::string& name,
                          const std::string& value, uint64_t size, uint32_t position,
                          int32_t options, HelperToolCompletion completion) = 0;
    virtual void Removexattr(const std::string& path, const std::string& name, int32_t options,
                             HelperToolCompletion completion) = 0;
    virtual void Touch(const std::string& path, bool recursive,
                       HelperToolCompletion completion) = 0;
    virtual void Remove(const std::string& path, bool recursive,
                        HelperToolCompletion completion) = 0;
    virtual void Mkdir(const std::string& path, uint16_t mode, bool recursive,
                       HelperToolCompletion completion) = 0;
    virtual void Symlink(const std::string& target, const std::string& linkPath,
                         HelperToolCompletion completion) = 0;
    virtual void Move(const std::string& source, const std::string& dest,
                      HelperToolCompletion completion) = 0;
    virtual void Swap(const std::string& source, const std::string& dest,
                      HelperToolCompletion completion) = 0;
    virtual void Copy(const std::string& source, const std::string& dest, bool recursive,
                      HelperToolProgress progress, HelperToolCompletion completion) = 0;
    virtual void MoveBatch(const std::vector<HelperToolBatchEntry>& entries, int32_t mode,
                           HelperToolCompletion completion) = 0;
    virtual void CopyBatch(const std::vector<HelperToolBatchEntry>& entries, int32_t mode,
                           bool recursive, HelperToolProgress progress,
                           HelperToolCompletion completion) = 0;
    virtual void Install(const InstallProps& props, HelperToolProgress progress,
                         HelperToolCompletion completion) = 0;
    virtual void Launchctl(const std::string& action, const std::string& label,
                           const std::string& path, HelperToolCompletion completion) = 0;
    virtual void KmutilLoad(const std::string& path, HelperToolCompletion completion) = 0;
};
