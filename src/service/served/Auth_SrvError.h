#pragma once
// Auth_SrvError: one current error of a plug-in in the errors folder, named
// by its process-wide id. Its properties are read-only.

#include "tree/ZovSrv_Object.h"

#include <cstdint>
#include <string>

// A plug-in's error as its served object reports it.
struct Auth_PluginErrorRecord {
    std::string mErrorCode; // empty: the plug-in has no error
    std::string mErrorPayload;
    int32_t mSeverity = 0;
    int64_t mTimestamp = 0; // seconds since the Unix epoch
};

class Auth_SrvError : public ZovSrv_Object {
public:
    Auth_SrvError(int32_t id, std::string pluginId, Auth_PluginErrorRecord record);

    std::string GetName() const override;
    std::string GetType() const override;
    bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                          ZovJsonAllocator& allocator) override;
    void GetPropertyNames(std::vector<std::string>& names) override;
    bool IsPropertyReadOnly(const std::string& name) override;

    [[nodiscard]] int32_t GetID() const { return mID; }
    const std::string& GetPluginID() const { return mPluginID; }
    const Auth_PluginErrorRecord& GetRecord() const { return mRecord; }
    // {"id", "plugin_id", "error_code", "error_payload"}, in this order.
    void ToJSON(ZovJsonValue& out, ZovJsonAllocator& allocator) const;

private:
    int32_t mID;
    std::string mPluginID;
    Auth_PluginErrorRecord mRecord;
};
