#pragma once
// One requester waiting for a cloud sync: whether it wants one more complete
// run, who it is, and what to call when its sync is over.

#include <functional>
#include <string>

struct CloudSyncCompletion {
    bool mFullSync = false;
    std::string mContextName;
    std::function<void()> mCompletion;
};
