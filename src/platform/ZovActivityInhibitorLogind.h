#pragma once
// The activity inhibitor of the service: a logind inhibitor lock per activity.

#include "platform/ZovActivityInhibitor.h"

// logind's Inhibit call.
class ZovActivityInhibitorLogind : public ZovActivityInhibitor {
public:
    std::shared_ptr<Activity> Begin(const std::string& reason) override;
};
