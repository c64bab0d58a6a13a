#pragma once
// The interface through which a served object tells its listeners that one
// or several of its properties changed, or that children were added or
// removed. Objects hold their listeners by raw pointer: a listener's owner
// removes it from every object it was added to before destroying it.

#include "foundation/ZovBroadcaster.h"
#include "foundation/json/ZovJsonDocument.h"
#include "net/Ntwk_PathComponents.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class ZovSrv_Object;

// How a change is meant to be seen; 0 for every ordinary change. Listeners
// decide what other values mean.
using ZovSrv_Visibility = int32_t;

// One changed property: its visibility and its new value (null when only the
// name is told).
using ZovSrv_PropertyChange = std::pair<ZovSrv_Visibility, ZovJsonDocumentPtr>;
using ZovSrv_PropertyChanges = std::map<std::string, ZovSrv_PropertyChange>;

class ZovSrv_PropertyListener : public ZovListener<ZovSrv_PropertyListener> {
public:
    enum EChildChange : int32_t {
        eChildChange_Added = 0,
        eChildChange_Removed = 1,
    };

    ~ZovSrv_PropertyListener() override = default;

    // The two property operations are defined in terms of each other: a
    // listener overrides at least one of them. One that overrides neither is
    // reported once per change instead of recursing.
    virtual void PropertyChangedNotification(ZovSrv_Object* object, const std::string& path,
                                             const Ntwk_PathComponents& components,
                                             const std::string& name, ZovSrv_Visibility visibility,
                                             const ZovJsonDocumentPtr& value);
    virtual void PropertiesChanged(ZovSrv_Object* object, const std::string& path,
                                   const Ntwk_PathComponents& components,
                                   const ZovSrv_PropertyChanges& changes);
    // code is an EChildChange. components are those the notifier passes: the
    // parent's for the object model's own notifications.
    virtual void ChildChanged(ZovSrv_Object* child, const std::string& childPath,
                              const Ntwk_PathComponents& components, int32_t code);
    // Tells ChildChanged about each child in order, with the child's own path
    // and components; perChild (when set) is called with each index first.
    virtual void ChildrenChanged(const std::string& parentPath,
                                 const Ntwk_PathComponents& parentComponents,
                                 const std::vector<ZovSrv_Object*>& children, int32_t code,
                                 const std::function<void(size_t)>& perChild);

private:
    // Set while the default of one property operation forwards to the other.
    bool mInDefaultNotification = false;
    bool mInDefaultChanges = false;
};
