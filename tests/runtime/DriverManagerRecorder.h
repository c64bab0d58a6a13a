#pragma once
// A device-manager listener that writes down what it hears, one text per
// notification: "added ID", "removed ID", "changed ID", "unsupported",
// "rates ID", "updated".

#include "runtime/audio/ZovDriverManager.h"

#include <string>
#include <vector>

namespace zovtest {

class DriverManagerRecorder : public ZovDriverManagerListener {
public:
    void DeviceAdded(const Device& device) override { mEvents.push_back("added " + device.mID); }
    void DeviceRemoved(const Device& device) override
    {
        mEvents.push_back("removed " + device.mID);
    }
    void DeviceChanged(const Device& device) override
    {
        mEvents.push_back("changed " + device.mID);
    }
    void UnsupportedDevicesChanged() override { mEvents.push_back("unsupported"); }
    void SampleRatesChanged(const std::string& id) override { mEvents.push_back("rates " + id); }
    void DevicesUpdated() override { mEvents.push_back("updated"); }

    // The events so far, forgetting them.
    std::vector<std::string> Take()
    {
        std::vector<std::string> events;
        events.swap(mEvents);
        return events;
    }

private:
    std::vector<std::string> mEvents;
};

} // namespace zovtest
