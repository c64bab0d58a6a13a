#pragma once
// A reachability listener that records every change it is told, in order.

#include "runtime/system/ZovConnectionUtils.h"

#include <vector>

namespace zovtest {

class ConnectionListenerRecorder : public ZovConnectionListener {
public:
    void NetworkGeneralReachabilityChanged(bool reachable) override { mSeen.push_back(reachable); }
    std::vector<bool> mSeen;
};

} // namespace zovtest
