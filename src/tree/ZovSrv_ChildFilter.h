#pragma once
// Scope around the listing of an object's children for one request: lets the
// object filter and page its children itself (BeginChildFilter); the end hook
// runs whenever the guard holds an object.

#include "foundation/json/ZovJsonDocument.h"

#include <memory>

class ZovSrv_Object;
class ZovSrv_Parameters;

class ZovSrv_ChildFilter {
public:
    static constexpr size_t kChunkSize = 1024;

    ZovSrv_ChildFilter(const std::shared_ptr<ZovSrv_Object>& object, ZovSrv_Parameters& parameters);
    virtual ~ZovSrv_ChildFilter();
    ZovSrv_ChildFilter(const ZovSrv_ChildFilter&) = delete;
    ZovSrv_ChildFilter& operator=(const ZovSrv_ChildFilter&) = delete;

    [[nodiscard]] bool IsActive() const { return mActive; }
    // The object's own answer when it declined the listing (not active).
    const ZovJsonDocument& GetDocument() const { return mDocument; }

private:
    std::shared_ptr<ZovSrv_Object> mObject;
    ZovJsonAllocator mPool{kChunkSize};
    ZovJsonDocument mDocument{&mPool};
    bool mActive = false;
};
