#pragma once
// Stand-in of a neighbour the service core starts and stops, with what the
// core uses of it: the download manager (its NKS-support flag and the cancel
// of its active downloads). The download manager replaces it.

#include <functional>
#include <memory>

class Auth_DownloadMgr {
public:
    [[nodiscard]] bool GetNksSupport() const { return mNksSupport; }
    void SetNksSupport(bool enabled) { mNksSupport = enabled; }
    // Nothing is downloading yet: the completion follows at once.
    void CancelCurDownload(std::function<void()> completion);

private:
    bool mNksSupport = false;
};
