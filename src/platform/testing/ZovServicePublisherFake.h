#pragma once
// A publisher that records what it announces, for tests. All fakes made by
// one Install share a state the test reads.

#include "platform/ZovServicePublisher.h"

#include <mutex>
#include <vector>

class ZovServicePublisherFake : public ZovServicePublisher {
public:
    struct Record {
        std::string mServiceType;
        std::string mServiceName;
        int mPort = 0;
        bool mWithdrawn = false;
    };
    struct State {
        mutable std::mutex mMutex;
        bool mDaemonRunning = true;
        std::string mComputerName = "Studio Computer";
        std::vector<Record> mRecords;
        std::vector<Record> Records() const
        {
            std::lock_guard lock(mMutex);
            return mRecords;
        }
    };

    explicit ZovServicePublisherFake(std::shared_ptr<State> state);
    ~ZovServicePublisherFake() override;

    EResult Publish(const std::string& serviceType, const std::string& serviceName,
                    int port) override;
    std::string GetComputerName() const override;

    // Makes ZovServicePublisher::Create give fakes over a new state until
    // Uninstall.
    static std::shared_ptr<State> Install();
    static void Uninstall();

private:
    std::shared_ptr<State> mState;
    int mIndex = -1;
};
