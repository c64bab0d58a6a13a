/*
 * Serves the HTTP usage counters as one JSON property, "stats", of a tree object. A read takes a
 * fresh snapshot from the usage collector and WriteStats turns it into nested objects: host, then
 * "endpoints", then path. Property names are matched by their FNV-1a hash, and any name other than
 * "stats" goes on to the base class.
 */
#include "cloud/Cloud_HttpTelemetryObject.h"

#include "foundation/ZovFnv1a.h"

namespace {

constexpr uint32_t kHashStats = Zov::Fnv1a32("stats");

ZovJsonValue Int(uint64_t value)
{
    return ZovJsonValue(static_cast<int64_t>(value));
}

} // namespace

std::string Cloud_HttpTelemetryObject::GetName() const
{
    return "http_telemetry";
}

std::string Cloud_HttpTelemetryObject::GetType() const
{
    return "http_telemetry";
}

// Builds from the inside out: an endpoint's members are filled in before it is added to its host,
// and a host before it is added to the result. The order of the snapshot, busiest first, is kept.
// An empty snapshot gives an empty object.
void Cloud_HttpTelemetryObject::WriteStats(
    const std::vector<Cloud_HttpApiUsage::HostSnapshot>& snapshot, ZovJsonValue& out,
    ZovJsonAllocator& allocator)
{
    out.SetObject();
    for (const Cloud_HttpApiUsage::HostSnapshot& host : snapshot) {
        ZovJsonValue endpoints(ZovJson::kObjectType);
        for (const Cloud_HttpApiUsage::EndpointSnapshot& endpoint : host.mEndpoints) {
            ZovJsonValue entry(ZovJson::kObjectType);
            entry.AddMember("requests", Int(endpoint.mRequests), allocator);
            entry.AddMember("success", Int(endpoint.mSuccesses), allocator);
            entry.AddMember("failure", Int(endpoint.mFailures), allocator);
            // The average is worked out again from the total and the request count; the snapshot's
            // own mAvgLatencyMs is not read. 1000 ms over 3 requests gives 333, and no requests
            // give 0 instead of a division by zero.
            entry.AddMember(
                "avg_latency_ms",
                Int(endpoint.mRequests ? endpoint.mTotalLatencyMs / endpoint.mRequests : 0),
                allocator);
            entry.AddMember("total_latency_ms", Int(endpoint.mTotalLatencyMs), allocator);
            entry.AddMember("last_response_code", ZovJsonValue(endpoint.mLastResponseCode),
                            allocator);
            endpoints.AddMember(ZovJsonValue(endpoint.mPath, allocator), entry, allocator);
        }
        ZovJsonValue value(ZovJson::kObjectType);
        value.AddMember("total_requests", Int(host.mTotalRequests), allocator);
        value.AddMember("endpoints", endpoints, allocator);
        out.AddMember(ZovJsonValue(host.mHost, allocator), value, allocator);
    }
}

bool Cloud_HttpTelemetryObject::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                                 ZovJsonAllocator& allocator)
{
    if (Zov::Fnv1a32(name) != kHashStats)
        return ZovSrv_Object::GetPropertyValue(name, out, allocator);
    WriteStats(mUsage.Snapshot(), out, allocator);
    return true;
}

// The base object's names come first, then "stats". GetPropertyValue and IsPropertyReadOnly must
// know the same name.
void Cloud_HttpTelemetryObject::GetPropertyNames(std::vector<std::string>& names)
{
    ZovSrv_Object::GetPropertyNames(names);
    names.emplace_back("stats");
}

bool Cloud_HttpTelemetryObject::IsPropertyReadOnly(const std::string& name)
{
    if (Zov::Fnv1a32(name) == kHashStats)
        return true;
    return ZovSrv_Object::IsPropertyReadOnly(name);
}
