#pragma once
// A test double of the activity inhibitor: it takes no lock.

#include "platform/ZovActivityInhibitor.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Records every activity's reason and whether it ended.
class ZovActivityInhibitorFake : public ZovActivityInhibitor {
public:
    struct Record {
        std::string reason;
        bool ended = false;
    };

    std::shared_ptr<Activity> Begin(const std::string& reason) override;
    std::vector<Record> Records() const;

private:
    class FakeActivity;
    mutable std::mutex mMutex;
    std::vector<Record> mRecords;
};
