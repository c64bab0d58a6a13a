#pragma once
// A daemon that only has a name: enough for code that asks the running
// daemon who it is (publish it in ZovDaemon::sCurrent).

#include "runtime/system/ZovDaemon.h"

#include <string>

class NamedDaemon : public ZovDaemon {
public:
    explicit NamedDaemon(std::string name) : ZovDaemon(0), mName(std::move(name)) {}
    std::string GetDaemonName() override { return mName; }
    bool GetSingleInstancePort(uint16_t&) override { return true; }

private:
    std::string mName;
};
