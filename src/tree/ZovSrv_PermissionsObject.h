#pragma once
// ZovSrv_PermissionsObject: the built-in child "permissions" of the root. Its
// read-only properties "microphone", "full_disk_access" and
// "screen_recording" give the state of the system's privacy permissions
// ("not_determined", "denied", "authorized", "restricted" or "unknown"), asked
// afresh at every read; nothing is cached or notified. The root attaches
// "request_permission" to it.

#include "tree/ZovSrv_Object.h"

#include <string>

class ZovSrv_PermissionsObject : public ZovSrv_Object {
public:
    std::string GetName() const override;
    [[nodiscard]] bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                          ZovJsonAllocator& allocator) override;
    void GetPropertyNames(std::vector<std::string>& names) override;
    [[nodiscard]] bool IsPropertyReadOnly(const std::string& name) override;

    // The published text of a state number; "unknown" from 4 on and for
    // anything out of range.
    static const char* StateText(int32_t state);
};
