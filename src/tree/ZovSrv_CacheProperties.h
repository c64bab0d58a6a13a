#pragma once
// Scope around the writing of an object's properties for one request: lets
// the object compute several property values at once (BeginCacheProperties)
// and drop them afterwards (EndCacheProperties, only when the begin answered
// true).

#include "foundation/json/ZovJsonDocument.h"

#include <string>
#include <vector>

class ZovSrv_Object;
class ZovSrv_Parameters;

class ZovSrv_CacheProperties {
public:
    static constexpr size_t kChunkSize = 1024;

    ZovSrv_CacheProperties(ZovSrv_Object* object, std::vector<std::string> names);
    // Names from the property filter, else the object's property names; with
    // properties switched off the object is not asked and the guard is active.
    ZovSrv_CacheProperties(ZovSrv_Object* object, ZovSrv_Parameters& parameters);
    virtual ~ZovSrv_CacheProperties();
    ZovSrv_CacheProperties(const ZovSrv_CacheProperties&) = delete;
    ZovSrv_CacheProperties& operator=(const ZovSrv_CacheProperties&) = delete;

    [[nodiscard]] bool IsActive() const { return mActive; }
    ZovJsonDocument& GetDocument() { return mDocument; }

private:
    void Begin(std::vector<std::string> names);

    ZovSrv_Object* mObject;
    ZovJsonAllocator mPool{kChunkSize};
    ZovJsonDocument mDocument{&mPool};
    bool mActive = true;
    // The texts behind the C strings handed to the object.
    std::vector<std::string> mNames;
    std::vector<const char*> mNamePointers;
};
