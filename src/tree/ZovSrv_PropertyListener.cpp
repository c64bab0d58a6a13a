/*
 * Supplies the default behaviour of a listener, so that a subclass can handle property changes
 * either singly or as a batch. Each default forwards to the other form, and a flag raised during
 * the forwarding stops the two from calling each other endlessly. For children, a batch is split
 * into one ChildChanged call per child.
 */
#include "tree/ZovSrv_PropertyListener.h"

#include "foundation/ZovAssert.h"
#include "tree/ZovSrv_Object.h"

namespace {

// Sets a flag for its lifetime and puts the previous value back.
class FlagScope {
public:
    // The previous value is kept because calls can nest: if an overridden PropertiesChanged causes
    // another notification to the same listener, the inner scope must leave the flag raised for
    // the outer one.
    explicit FlagScope(bool& flag) : mFlag(flag), mPrevious(flag) { mFlag = true; }
    ~FlagScope() { mFlag = mPrevious; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& mFlag;
    bool mPrevious;
};

} // namespace

void ZovSrv_PropertyListener::PropertyChangedNotification(
    ZovSrv_Object* object, const std::string& path, const Ntwk_PathComponents& components,
    const std::string& name, ZovSrv_Visibility visibility, const ZovJsonDocumentPtr& value)
{
    if (mInDefaultChanges) {
        // Neither operation is overridden: the two defaults would call each
        // other for ever.
        ZOV_ASSERT(false);
        return;
    }
    FlagScope scope(mInDefaultNotification);
    ZovSrv_PropertyChanges changes;
    changes.emplace(name, ZovSrv_PropertyChange(visibility, value));
    PropertiesChanged(object, path, components, changes);
}

void ZovSrv_PropertyListener::PropertiesChanged(ZovSrv_Object* object, const std::string& path,
                                                const Ntwk_PathComponents& components,
                                                const ZovSrv_PropertyChanges& changes)
{
    // Reached with the flag raised when PropertyChangedNotification forwarded here and no override
    // caught the call. Forwarding back would close the circle.
    if (mInDefaultNotification) {
        ZOV_ASSERT(false);
        return;
    }
    FlagScope scope(mInDefaultChanges);
    // Changes go out one by one in name order, the order of the map, not in the order they
    // happened.
    for (const auto& [name, change] : changes)
        PropertyChangedNotification(object, path, components, name, change.first, change.second);
}

void ZovSrv_PropertyListener::ChildChanged(ZovSrv_Object* /*child*/,
                                           const std::string& /*childPath*/,
                                           const Ntwk_PathComponents& /*components*/,
                                           int32_t /*code*/)
{
}

void ZovSrv_PropertyListener::ChildrenChanged(const std::string& parentPath,
                                              const Ntwk_PathComponents& parentComponents,
                                              const std::vector<ZovSrv_Object*>& children,
                                              int32_t code,
                                              const std::function<void(size_t)>& perChild)
{
    // Working copies, extended for each child and cut back afterwards. With parent "/a" and
    // children b and c, the calls carry "/a/b" and then "/a/c".
    std::string path = parentPath;
    Ntwk_PathComponents components = parentComponents;
    for (size_t i = 0; i < children.size(); ++i) {
        // Runs before the null check, so an index is reported even when its child is null and gets
        // no ChildChanged.
        if (perChild)
            perChild(i);
        ZovSrv_Object* child = children[i];
        if (!child)
            continue;
        const std::string name = child->GetName();
        const size_t pathLength = path.size();
        Ntwk::AppendHashedComponent(components, name);
        if (path.empty() || path.back() != '/')
            path += '/';
        path += name;
        ChildChanged(child, path, components, code);
        Ntwk::PopHashedComponents(components, 1);
        path.resize(pathLength);
    }
}
