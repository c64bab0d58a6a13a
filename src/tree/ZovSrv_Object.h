#pragma once
// ZovSrv_Object: the base of every object the local server publishes. An
// object has a name, a weak link to its parent, ordered children it owns,
// named commands, named properties with JSON values, and property listeners
// that are told when a property or the set of children changes. Objects are
// addressed by path: "/" for the root, then the names on the way down.
//
// Property names are dispatched by their 32-bit FNV-1a hash. The path, its
// components and its 64-bit hash are cached per object and found stale by
// comparing hashes up the parent chain. Every clearing of a path cache starts
// a new move generation; a path found fresh in the current generation is
// fresh without asking its ancestors again, so a notification's path costs
// nothing while nothing moved.
//
// Everything here runs on the main thread; the mutating calls report a failed
// assertion when called elsewhere and go on. Objects are always owned by
// shared pointers (a parent makes its own from the child's weak self).

#include "foundation/ZovEnableSharedFromThis.h"
#include "foundation/json/ZovJsonDocument.h"
#include "net/Ntwk_PathComponents.h"
#include "tree/ZovSrv_Completion.h"
#include "tree/ZovSrv_PropertyListener.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class Ntwk_Command;
class ZovSrv_Command;
class ZovSrv_Parameters;
class ZovSrv_Server;

class ZovSrv_Object : public ZovEnableSharedFromThis<ZovSrv_Object> {
public:
    using Ptr = std::shared_ptr<ZovSrv_Object>;
    using Children = std::vector<Ptr>;
    using CommandMap = std::map<std::string, std::shared_ptr<ZovSrv_Command>>;
    using ListenerSet = std::set<ZovSrv_PropertyListener*>;
    // Keyed by a property name or by "all_properties" or
    // "all_recursive_properties"; looked up without making a key string.
    using ListenerMap = std::map<std::string, ListenerSet, std::less<>>;

    static constexpr const char* kAllProperties = "all_properties";
    static constexpr const char* kAllRecursiveProperties = "all_recursive_properties";

    ZovSrv_Object();
    virtual ~ZovSrv_Object();
    ZovSrv_Object(const ZovSrv_Object&) = delete;
    ZovSrv_Object& operator=(const ZovSrv_Object&) = delete;

    // Names and properties.
    // The index among the parent's children as text, "-1" when detached.
    virtual std::string GetName() const;
    virtual std::string GetType() const;
    [[nodiscard]] virtual bool GetPropertyValueForRequest(const std::string& name,
                                                          ZovSrv_Parameters& parameters,
                                                          ZovJsonValue& out,
                                                          ZovJsonAllocator& allocator);
    // Sets, then completes (before returning) with the error key and the
    // value read after the set.
    virtual void SetPropertyValueAsync(const std::string& name, const ZovJsonValue& value,
                                       ZovSrv_Completion completion);
    // Compares with the current value, clamps a double to the property's
    // range, hands it to SetPropertyValueImpl and tells the listeners of a
    // real change. Null on success (also when nothing changed).
    [[nodiscard]] virtual const char* SetPropertyValue(const std::string& name,
                                                       const ZovJsonValue& value);
    virtual void ResetPropertyValue(const std::string& name, ZovSrv_Completion completion);
    [[nodiscard]] virtual bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                                ZovJsonAllocator& allocator);
    [[nodiscard]] virtual const char* SetPropertyValueImpl(const std::string& name,
                                                           const ZovJsonValue& value);
    virtual void GetPropertyNames(std::vector<std::string>& names);
    [[nodiscard]] virtual bool HasProperty(const std::string& name);
    // Adds "min" and "max" (with a range) and "read_only" to an object entry.
    virtual void GetPropertyInfo(const std::string& name, ZovJsonValue& entry,
                                 ZovJsonAllocator& allocator);
    [[nodiscard]] virtual bool GetPropertyRange(const std::string& name, double& min, double& max);
    [[nodiscard]] virtual bool BeginCacheProperties(const std::vector<const char*>& names,
                                                    ZovJsonDocument& document);
    virtual void EndCacheProperties();
    virtual void FilterPropertyNames(std::vector<std::string>& names);
    virtual void PrepareChildren();
    [[nodiscard]] virtual bool IsPropertyReadOnly(const std::string& name);
    // Writes the "properties" member of a get reply or a state.
    virtual void AddPropertiesToResult(ZovSrv_Parameters& parameters, ZovJsonValue& result,
                                       ZovJsonAllocator& allocator);
    [[nodiscard]] virtual bool SendsPropertiesWhenAdded();

    // Commands.
    [[nodiscard]] virtual bool HasCommand(const std::string& name);
    virtual const CommandMap& GetCommands() const;
    virtual CommandMap& GetCommands();

    // Children.
    virtual int GetNumChildren() const;
    virtual ZovSrv_Object* GetChild(int index) const;
    virtual Ptr GetChildShared(int index) const;
    // The first child whose name equals name byte for byte.
    virtual ZovSrv_Object* FindChild(const std::string& name) const;
    virtual Ptr FindChildShared(const std::string& name) const;
    [[nodiscard]] virtual bool HandlesChildPaging();
    [[nodiscard]] virtual bool BeginChildFilter(ZovSrv_Parameters& parameters,
                                                std::vector<std::string>& includedNames,
                                                std::vector<std::string>& excludedNames,
                                                int32_t limit, int32_t offset,
                                                ZovJsonDocument& document);
    virtual void EndChildFilter();
    virtual void SetParent(ZovSrv_Object* parent);
    virtual std::shared_ptr<ZovSrv_Server> GetServer();
    virtual void AddChild(ZovSrv_Object* child);
    virtual void RemoveChild(ZovSrv_Object* child);
    virtual void RemoveChildAt(int index);
    virtual void NotifyChildRemoved(ZovSrv_Object* child);

    // Listeners and notifications.
    virtual void AddPropertyListener(const std::string& name, ZovSrv_PropertyListener* listener);
    // "all_properties" removes the listener from every name of the object.
    virtual void RemovePropertyListener(const std::string& name, ZovSrv_PropertyListener* listener);
    // An empty path means the object's own path.
    virtual void NotifyPropertyChanged(const std::string& name, const std::string& path,
                                       ZovSrv_Visibility visibility,
                                       const ZovJsonDocumentPtr& value);
    virtual void NotifyPropertiesChanged(const ZovSrv_PropertyChanges& changes,
                                         const std::string& path);
    virtual void CheckPropertyChanged(const std::string& name, const ZovJsonValue& previous);

    // States.
    virtual void GetRealValueState(ZovJsonValue& result, ZovJsonAllocator& allocator);
    virtual void GetState(ZovSrv_Parameters& parameters, ZovJsonValue& result,
                          ZovJsonAllocator& allocator);
    // Applies a state of the shape a flat GetState writes; completes once,
    // with the first error, after every part finished. result must be given.
    virtual void SetState(const ZovJsonValue& state, const ZovJsonDocumentPtr& request,
                          const ZovJsonDocumentPtr& result, ZovSrv_Completion completion);
    virtual void ExecuteCommand(const std::shared_ptr<Ntwk_Command>& request,
                                ZovSrv_Completion completion);

    virtual int GetTouchCount();
    [[nodiscard]] virtual bool IsPropertyListed(const std::string& name);
    virtual ListenerMap* GetPropertyListeners(const std::string& path, bool create);
    virtual Children& GetChildren();
    virtual const Children& GetChildren() const;

    // Non-virtual operations.
    // Adds a command under its name and becomes its parent; a null command is
    // ignored, a name already present is refused.
    void AddCommand(const std::shared_ptr<ZovSrv_Command>& command);
    ZovSrv_Command* FindCommand(const std::string& name) const;
    void RemoveAllChildren();
    std::string GetPath() { return GetCachedPath(); }
    // The cached path, rebuilt first when stale.
    const std::string& GetCachedPath();
    // The cached path split into hashed components (the root has none).
    const Ntwk_PathComponents& GetPathComponents();
    // 0 for an object without a parent.
    uint64_t GetPathHash();
    int GetIndexInParent() const;
    std::shared_ptr<ZovSrv_Object> GetParent() const { return mParent.lock(); }
    void CachePropertySet();
    void NotifyChildAdded(ZovSrv_Object* child);
    void AddCommandsToResult(ZovSrv_Parameters& parameters, ZovJsonValue& result,
                             ZovJsonAllocator& allocator);
    // Writes one property's entry (a bare value when flat); false when the
    // property is filtered out or has no value.
    [[nodiscard]] bool WritePropertyEntry(const std::string& name, ZovSrv_Parameters& parameters,
                                          ZovJsonValue& entry, ZovJsonAllocator& allocator);
    void AddSetStateErrorToResult(const std::string& name, const char* errorKey,
                                  ZovJsonValue& result, ZovJsonAllocator& allocator);

    [[nodiscard]] bool ListsType() const { return mListsType; }
    [[nodiscard]] bool ListsNumChildren() const { return mListsNumChildren; }
    [[nodiscard]] bool IsInParentState() const { return mInParentState; }
    void SetInParentState(bool included) { mInParentState = included; }
    [[nodiscard]] bool IsTouchEnabled() const { return mTouchEnabled; }
    [[nodiscard]] bool IsHidden() const { return mHidden; }
    void SetHidden(bool hidden) { mHidden = hidden; }

protected:
    void SetListsType(bool lists) { mListsType = lists; }
    void SetListsNumChildren(bool lists) { mListsNumChildren = lists; }

private:
    // The cached path and its components. A notification under way holds the
    // ones it tells, so a listener that moves the object changes nothing the
    // later listeners of that notification are told.
    struct PathCache {
        std::string mPath;
        Ntwk_PathComponents mComponents;
    };

    // True when the cached path is built and nothing above it moved. Marks
    // this object and the ancestors it asked as checked in generation.
    [[nodiscard]] bool IsPathFresh(uint64_t generation);
    void RebuildPath();
    void ClearPathCache();
    // The own cache to write, a new one when a notification holds it.
    PathCache& WritablePathCache();
    // The cached path as it stands, not rebuilt ("" when cleared).
    const char* CachedPathForLog() const;
    // The listeners told of a child change: this object's "all_properties"
    // and "all_recursive_properties" ones, then those of the ancestors, each
    // once.
    void NotifyChildChanged(ZovSrv_Object* child, int32_t code);
    // The parent while it lives, without taking a reference: the tree lives
    // on one thread, so a parent found alive stays so until a listener runs.
    ZovSrv_Object* LiveParent() const;
    // Calls tell (map) with the listener map of each ancestor, nearest first,
    // that has "all_recursive_properties" listeners; that ancestor is held
    // while they are told.
    template <typename Tell> void TellRecursiveAncestors(const Tell& tell);

    std::weak_ptr<ZovSrv_Object> mParent;
    // The object mParent refers to; read only while mParent has not expired.
    ZovSrv_Object* mParentObject = nullptr;
    Children mChildren;
    CommandMap mCommands;
    std::set<std::string> mPropertySet;
    bool mPropertySetBuilt = false;
    std::shared_ptr<PathCache> mPathCache;
    uint64_t mPathHash = 0;
    uint64_t mParentHashAtCaching = 0;
    // The move generation in which the cached path was last found fresh.
    uint64_t mPathCheckedAt = 0;
    ListenerMap mPropertyListeners;
    bool mListsType = true;
    bool mListsNumChildren = false;
    bool mInParentState = true;
    bool mTouchEnabled = false;
    bool mHidden = false;
    // Where this object last stood in its parent's children; checked before
    // use, so a wrong hint only costs a search.
    mutable size_t mIndexHint = 0;
};
