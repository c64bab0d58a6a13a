#pragma once
// Stand-in of the privileged helper tool's client, with the one operation
// the service core uses: a recursive remove. Each request is answered at
// once with "zov.unknown" (nothing can be removed without the helper tool)
// and kept for a test to read; the helper tool's client replaces it.

#include "foundation/ZovErrorKeys.h"
#include "foundation/ZovSingleton.h"
#include "service/core/Auth_ServiceTrace.h"

#include <functional>
#include <string>
#include <vector>

class HelperToolClient : public ZovSingleton<HelperToolClient> {
public:
    using DoneFn = std::function<void(int32_t code, const std::string& message)>;
    struct RemoveRequest {
        std::string mPath;
        bool mRecursive;
        DoneFn mCompletion;
    };

    void Initialize()
    {
        Auth_ServiceTrace::Step("HelperToolClient::Initialize");
        mRunning = true;
    }
    void Shutdown()
    {
        Auth_ServiceTrace::Step("HelperToolClient::Shutdown");
        mRunning = false;
    }
    bool IsRunning() const { return mRunning; }

    void Remove(const std::string& path, bool recursive, DoneFn completion)
    {
        Auth_ServiceTrace::Step("HelperToolClient::Remove");
        mRemoves.push_back({path, recursive, completion});
        if (completion)
            completion(-1, ZovErrorKeys::kUnknown);
    }
    std::vector<RemoveRequest>& GetRemoveRequests() { return mRemoves; }

private:
    bool mRunning = false;
    std::vector<RemoveRequest> mRemoves;
};
