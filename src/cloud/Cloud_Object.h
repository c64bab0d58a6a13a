#pragma once
// Cloud_Object: the served object /cloud. It keeps no state: every read asks
// the account service it was made for at that moment, and the service tells
// the object when a property changed. Only "username" may be set by clients.
// Once the service has gone, reads fall through to the base object and sets
// change nothing.

#include "tree/ZovSrv_Object.h"

#include <memory>

class Cloud_Service;

class Cloud_Object : public ZovSrv_Object {
public:
    explicit Cloud_Object(std::weak_ptr<Cloud_Service> service) : mService(std::move(service)) {}

    std::string GetName() const override;
    std::string GetType() const override;
    bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                          ZovJsonAllocator& allocator) override;
    // "username" goes straight to the service, which notifies a real change
    // itself (once, also when only the case differs).
    const char* SetPropertyValue(const std::string& name, const ZovJsonValue& value) override;
    const char* SetPropertyValueImpl(const std::string& name, const ZovJsonValue& value) override;
    void GetPropertyNames(std::vector<std::string>& names) override;
    bool IsPropertyReadOnly(const std::string& name) override;

private:
    const std::weak_ptr<Cloud_Service> mService;
};
