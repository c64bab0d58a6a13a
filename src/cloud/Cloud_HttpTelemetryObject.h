#pragma once
// Cloud_HttpTelemetryObject: the served object /http_telemetry, present only
// with HTTP telemetry on. Its one read-only property "stats" is built anew
// at every read from the usage collector's snapshot; subscribers hear of it
// once per report period.

#include "cloud/Cloud_HttpApiUsage.h"

#include "tree/ZovSrv_Object.h"

#include <vector>

class Cloud_HttpTelemetryObject : public ZovSrv_Object {
public:
    // Serves the counts of `usage`, which outlives the object.
    explicit Cloud_HttpTelemetryObject(const Cloud_HttpApiUsage& usage) : mUsage(usage) {}

    std::string GetName() const override;
    std::string GetType() const override;
    bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                          ZovJsonAllocator& allocator) override;
    void GetPropertyNames(std::vector<std::string>& names) override;
    bool IsPropertyReadOnly(const std::string& name) override;

    // The "stats" value of a snapshot: one member per host, in order.
    static void WriteStats(const std::vector<Cloud_HttpApiUsage::HostSnapshot>& snapshot,
                           ZovJsonValue& out, ZovJsonAllocator& allocator);

private:
    const Cloud_HttpApiUsage& mUsage;
};
