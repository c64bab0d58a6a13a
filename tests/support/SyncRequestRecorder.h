#pragma once
// Keeps the sync requests a service hands on, in order, for a test to read:
// put its address in the service context's syncRequestObserver.

#include "service/core/Auth_SyncRequestObserver.h"

#include <string>
#include <vector>

namespace zovtest {

class SyncRequestRecorder final : public Auth_SyncRequestObserver {
public:
    void SyncRequested(const std::string& request) override { mRequests.push_back(request); }
    const std::vector<std::string>& Requests() const { return mRequests; }

private:
    std::vector<std::string> mRequests;
};

} // namespace zovtest
