#pragma once
// Pieces the service benchmarks share: a feature-key store that holds no
// value (every key reads its default) and a listener that counts the
// property changes a pass publishes.

#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "tree/ZovSrv_PropertyListener.h"

#include <cstdint>
#include <string>

namespace servicebench {

class NoFeatureKeys : public ZovFeatureKeyStore {
public:
    bool FindValue(const std::string&, Predicate, const Visitor&) const override { return false; }
};

class NotificationCounter : public ZovSrv_PropertyListener {
public:
    void PropertyChangedNotification(ZovSrv_Object*, const std::string&, const Ntwk_PathComponents&,
                                     const std::string&, ZovSrv_Visibility,
                                     const ZovJsonDocumentPtr&) override
    {
        ++mCount;
    }
    int64_t mCount = 0;
};

} // namespace servicebench
