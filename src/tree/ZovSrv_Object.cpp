/*
 * Implements the node of an object tree, with properties, commands, owned children, a cached path
 * and change listeners. Parents own their children through shared pointers, and children refer
 * back weakly. A write goes through SetPropertyValue to the subclass's SetPropertyValueImpl, and
 * CheckPropertyChanged then tells the listeners if the value read back differs. Notifications
 * start at the object's own listeners and climb through its ancestors. Moving a node clears its
 * own path cache, and descendants notice when next asked. Changes to children, commands and
 * listeners belong on context 0.
 */
#include "tree/ZovSrv_Object.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovFnv1a.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/dispatch/ZovDispatchCheck.h"
#include "tree/ZovSrv_Command.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <boost/container/small_vector.hpp>
#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string_view>
#include <typeinfo>

namespace {

constexpr uint32_t kHashTouchCount = Zov::Fnv1a32("touch_count");
constexpr uint32_t kHashNumChildren = Zov::Fnv1a32("num_children");
constexpr uint32_t kHashType = Zov::Fnv1a32("type");
constexpr uint32_t kHashGetState = Zov::Fnv1a32("get_state");
constexpr uint32_t kHashSetState = Zov::Fnv1a32("set_state");
constexpr uint32_t kHashSetTouch = Zov::Fnv1a32("set_touch");
// OwnPropertyHash picks names by the lengths 4, 11 and 12 and returns 0 for the rest. So the three
// names must keep these lengths, and none may hash to 0.
static_assert(sizeof("type") - 1 == 4 && sizeof("touch_count") - 1 == 11 &&
              sizeof("num_children") - 1 == 12 && kHashType != 0 && kHashTouchCount != 0 &&
              kHashNumChildren != 0);

// Listener lists of one notification; up to 16 without allocating.
using ListenerList = boost::container::small_vector<ZovSrv_PropertyListener*, 16>;

// The move generation: a new one starts whenever any object's path cache is
// cleared. Atomic only because trees of other threads share it.
std::atomic<uint64_t> sPathGeneration{1};

// The hash of a name of the base's own properties ("type", "touch_count",
// "num_children"), else 0 without hashing: most names asked of the base are
// a subclass's that fell through.
uint32_t OwnPropertyHash(const std::string& name)
{
    switch (name.size()) {
    case 4:
    case 11:
    case 12:
        return Zov::Fnv1a32(name);
    default:
        return 0;
    }
}

bool PropertyLogEnabled()
{
    return ZovLog::IsLineEnabled(eZovLog_Category_Property, eZovLog_Severity_Info);
}

std::string ClassNameOf(const ZovSrv_Object& object)
{
    // typeid on a reference gives the dynamic class, so the subclass is named. The demangled text
    // comes from malloc and is freed once copied; after a failure the mangled name serves instead.
    const char* mangled = typeid(object).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : mangled;
    std::free(demangled);
    return name;
}

// Appends the listeners of one name of a map; a missing map or name adds none.
// True when it added any.
bool CollectListeners(ZovSrv_Object::ListenerMap* map, std::string_view name, ListenerList& out)
{
    if (!map)
        return false;
    const auto it = map->find(name);
    if (it == map->end() || it->second.empty())
        return false;
    out.insert(out.end(), it->second.begin(), it->second.end());
    return true;
}

// An empty set counts as no listener, because RemovePropertyListener leaves the key in the map
// when it erases the last one.
bool HasListeners(const ZovSrv_Object::ListenerMap* map, std::string_view name)
{
    if (!map)
        return false;
    const auto it = map->find(name);
    return it != map->end() && !it->second.empty();
}

// A listener removed by an earlier listener of the same notification is not
// told any more.
bool StillListening(ZovSrv_Object::ListenerMap* map, std::string_view name,
                    ZovSrv_PropertyListener* listener)
{
    if (!map)
        return false;
    const auto it = map->find(name);
    return it != map->end() && it->second.count(listener) != 0;
}

} // namespace

ZovSrv_Object::ZovSrv_Object() = default;

ZovSrv_Object::~ZovSrv_Object()
{
    if (std::shared_ptr<ZovSrv_Object> parent = mParent.lock())
        parent->RemoveChild(this);
    // A child with other owners outlives this object. SetParent(nullptr) drops its raw parent
    // pointer and its cached path, so it becomes the root of its own subtree.
    for (const Ptr& child : mChildren)
        if (child)
            child->SetParent(nullptr);
    mCommands.clear();
    if (PropertyLogEnabled())
        for (const auto& [name, listeners] : mPropertyListeners)
            ZovLog::Printf(eZovLog_Category_Property, eZovLog_Severity_Info,
                           "~ZovSrv_Object(%p): %s - %s", static_cast<void*>(this), name.c_str(),
                           CachedPathForLog());
}

// ---------------------------------------------------------------------------
// Names and properties

std::string ZovSrv_Object::GetName() const
{
    // The third child is named "2", and an object without a parent "-1". Such a name shifts when
    // an earlier sibling is removed.
    return std::to_string(GetIndexInParent());
}

std::string ZovSrv_Object::GetType() const
{
    return GetName();
}

bool ZovSrv_Object::GetPropertyValueForRequest(const std::string& name,
                                               ZovSrv_Parameters& /*parameters*/, ZovJsonValue& out,
                                               ZovJsonAllocator& allocator)
{
    return GetPropertyValue(name, out, allocator);
}

void ZovSrv_Object::SetPropertyValueAsync(const std::string& name, const ZovJsonValue& value,
                                          ZovSrv_Completion completion)
{
    // The base works synchronously, so completion runs before this returns. It gets the value read
    // back after the write, even a failed one, and so shows what the property really holds, for
    // instance a clamped number.
    const char* error = SetPropertyValue(name, value);
    auto after = std::make_shared<ZovJsonDocument>();
    GetPropertyValue(name, *after, after->GetAllocator());
    completion(error, after);
}

// Skips a write of the current value, clamps a double to the property's range, and notifies when
// the value read afterwards differs. With a range of 0 to 1 and a current value of 1.0, writing
// 1.5 passes the equality test, reaches SetPropertyValueImpl as 1.0 and, if that leaves 1.0 in
// place, tells nobody.
const char* ZovSrv_Object::SetPropertyValue(const std::string& name, const ZovJsonValue& value)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    ZovJsonDocument current;
    GetPropertyValue(name, current, current.GetAllocator());
    if (ZovVar::Equals(current, value))
        return nullptr;

    const char* error = nullptr;
    double min = 0.0;
    double max = 0.0;
    // A value for which IsDouble is false goes through unclamped, so a subclass that limits such
    // values does it in SetPropertyValueImpl.
    if (value.IsDouble() && GetPropertyRange(name, min, max)) {
        double clamped = value.GetDouble();
        if (clamped < min)
            clamped = min;
        else if (clamped > max)
            clamped = max;
        const ZovJsonValue clampedValue(clamped);
        error = SetPropertyValueImpl(name, clampedValue);
    } else {
        error = SetPropertyValueImpl(name, value);
    }
    if (!error)
        CheckPropertyChanged(name, current);
    return error;
}

void ZovSrv_Object::ResetPropertyValue(const std::string& name, ZovSrv_Completion completion)
{
    auto current = std::make_shared<ZovJsonDocument>();
    GetPropertyValue(name, *current, current->GetAllocator());
    // The base knows no defaults, so it leaves the property alone and answers with an error and
    // the current value.
    completion(ZovSrv_ErrorKeys::kDefaultValueUnknown, current);
}

// The end of the chain: an override answers its own names and passes the rest here, where false
// means unknown and out is left untouched. The three names are answered even when GetPropertyNames
// does not list them.
bool ZovSrv_Object::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                     ZovJsonAllocator& allocator)
{
    switch (OwnPropertyHash(name)) {
    case kHashTouchCount:
        out.SetInt(GetTouchCount());
        return true;
    case kHashNumChildren:
        out.SetInt(GetNumChildren());
        return true;
    case kHashType:
        out.SetString(GetType(), allocator);
        return true;
    default:
        return false;
    }
}

const char* ZovSrv_Object::SetPropertyValueImpl(const std::string& /*name*/,
                                                const ZovJsonValue& /*value*/)
{
    return ZovSrv_ErrorKeys::kInvalidProperty;
}

void ZovSrv_Object::GetPropertyNames(std::vector<std::string>& names)
{
    if (mListsType)
        names.emplace_back("type");
    if (mListsNumChildren)
        names.emplace_back("num_children");
    if (mTouchEnabled)
        names.emplace_back("touch_count");
}

bool ZovSrv_Object::HasProperty(const std::string& name)
{
    // Once built, the set is kept. A subclass whose names change later has to override this
    // method, as ZovSrv_NetworkStatus does.
    if (!mPropertySetBuilt)
        CachePropertySet();
    return mPropertySet.count(name) != 0;
}

void ZovSrv_Object::GetPropertyInfo(const std::string& name, ZovJsonValue& entry,
                                    ZovJsonAllocator& allocator)
{
    if (!entry.IsObject())
        entry.SetObject();
    double min = 0.0;
    double max = 0.0;
    if (GetPropertyRange(name, min, max)) {
        entry.AddMember("min", ZovJsonValue(min), allocator);
        entry.AddMember("max", ZovJsonValue(max), allocator);
    }
    if (IsPropertyReadOnly(name))
        entry.AddMember("read_only", ZovJsonValue(true), allocator);
}

bool ZovSrv_Object::GetPropertyRange(const std::string& /*name*/, double& /*min*/, double& /*max*/)
{
    // False means no limits: GetPropertyInfo then writes no "min" and "max", and SetPropertyValue
    // does not clamp.
    return false;
}

bool ZovSrv_Object::BeginCacheProperties(const std::vector<const char*>& /*names*/,
                                         ZovJsonDocument& /*document*/)
{
    return true;
}

void ZovSrv_Object::EndCacheProperties() {}

void ZovSrv_Object::FilterPropertyNames(std::vector<std::string>& /*names*/) {}

void ZovSrv_Object::PrepareChildren() {}

bool ZovSrv_Object::IsPropertyReadOnly(const std::string& name)
{
    switch (OwnPropertyHash(name)) {
    case kHashTouchCount:
    case kHashNumChildren:
    case kHashType:
        return true;
    default:
        return false;
    }
}

bool ZovSrv_Object::SendsPropertiesWhenAdded()
{
    return true;
}

// GetPropertyNames is virtual, so this must not run from a constructor, where the subclass's names
// would still be missing.
void ZovSrv_Object::CachePropertySet()
{
    if (mPropertySetBuilt)
        return;
    mPropertySet.clear();
    std::vector<std::string> names;
    GetPropertyNames(names);
    for (const std::string& name : names) {
        // insert reports false for a name already present. The set is right with one copy; the
        // assertion and the log line point to a class that lists a name twice, perhaps once
        // through its base.
        const bool duplicateProperty = !mPropertySet.insert(name).second;
        if (duplicateProperty) {
            ZOV_ASSERT(!duplicateProperty);
            if (ZovLog::IsLineEnabled(eZovLog_Category_General, eZovLog_Severity_Error))
                ZovLog::Printf(eZovLog_Category_General, eZovLog_Severity_Error,
                               "%s - dup property for class %s: %s", "CachePropertySet",
                               ClassNameOf(*this).c_str(), name.c_str());
        }
    }
    mPropertySetBuilt = true;
}

// ---------------------------------------------------------------------------
// Commands

bool ZovSrv_Object::HasCommand(const std::string& name)
{
    // These built-in names are answered without a look at mCommands. FindCommand searches that map
    // alone, so true here does not promise a pointer there.
    switch (Zov::Fnv1a32(name)) {
    case kHashGetState:
    case kHashSetState:
        return true;
    case kHashSetTouch:
        return mTouchEnabled;
    default:
        return mCommands.count(name) != 0;
    }
}

const ZovSrv_Object::CommandMap& ZovSrv_Object::GetCommands() const
{
    return mCommands;
}

ZovSrv_Object::CommandMap& ZovSrv_Object::GetCommands()
{
    return mCommands;
}

void ZovSrv_Object::AddCommand(const std::shared_ptr<ZovSrv_Command>& command)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    if (!command)
        return;
    const std::string name = command->GetName();
    // The first command of a name stays; a second one is dropped before its parent is set.
    if (mCommands.count(name)) {
        ZOV_ASSERT(false);
        return;
    }
    mCommands.emplace(name, command);
    command->SetParent(this);
}

ZovSrv_Command* ZovSrv_Object::FindCommand(const std::string& name) const
{
    const auto it = mCommands.find(name);
    return it == mCommands.end() ? nullptr : it->second.get();
}

void ZovSrv_Object::ExecuteCommand(const std::shared_ptr<Ntwk_Command>& /*request*/,
                                   ZovSrv_Completion completion)
{
    completion(ZovSrv_ErrorKeys::kInvalidObject, std::make_shared<ZovJsonDocument>());
}

int ZovSrv_Object::GetTouchCount()
{
    return 0;
}

bool ZovSrv_Object::IsPropertyListed(const std::string& /*name*/)
{
    return true;
}

// ---------------------------------------------------------------------------
// Children

int ZovSrv_Object::GetNumChildren() const
{
    return static_cast<int>(mChildren.size());
}

ZovSrv_Object* ZovSrv_Object::GetChild(int index) const
{
    // The returned pointer does not keep the child alive; GetChildShared does.
    if (index < 0 || index >= GetNumChildren())
        return nullptr;
    return mChildren[static_cast<size_t>(index)].get();
}

ZovSrv_Object::Ptr ZovSrv_Object::GetChildShared(int index) const
{
    if (index < 0 || index >= GetNumChildren())
        return nullptr;
    return mChildren[static_cast<size_t>(index)];
}

ZovSrv_Object* ZovSrv_Object::FindChild(const std::string& name) const
{
    // Children are tried in order, so the earlier of two with the same name wins.
    for (const Ptr& child : mChildren)
        if (child && child->GetName() == name)
            return child.get();
    return nullptr;
}

ZovSrv_Object::Ptr ZovSrv_Object::FindChildShared(const std::string& name) const
{
    for (const Ptr& child : mChildren)
        if (child && child->GetName() == name)
            return child;
    return nullptr;
}

bool ZovSrv_Object::HandlesChildPaging()
{
    return false;
}

bool ZovSrv_Object::BeginChildFilter(ZovSrv_Parameters& /*parameters*/,
                                     std::vector<std::string>& /*includedNames*/,
                                     std::vector<std::string>& /*excludedNames*/, int32_t /*limit*/,
                                     int32_t /*offset*/, ZovJsonDocument& /*document*/)
{
    return true;
}

void ZovSrv_Object::EndChildFilter() {}

ZovSrv_Object::Children& ZovSrv_Object::GetChildren()
{
    // Editing this vector directly skips what AddChild and RemoveChildAt do for parent pointers,
    // index hints, path caches and notifications.
    return mChildren;
}

const ZovSrv_Object::Children& ZovSrv_Object::GetChildren() const
{
    return mChildren;
}

int ZovSrv_Object::GetIndexInParent() const
{
    const std::shared_ptr<ZovSrv_Object> parent = mParent.lock();
    if (!parent)
        return -1;
    const Children& siblings = parent->mChildren;
    // The hint is used only if its slot really holds this object, so a stale one costs no more
    // than a search. If an entry was inserted ahead, a hint of 3 meets another object, and the
    // scan finds and stores 4.
    if (mIndexHint < siblings.size() && siblings[mIndexHint].get() == this)
        return static_cast<int>(mIndexHint);
    for (size_t i = 0; i < siblings.size(); ++i) {
        if (siblings[i].get() == this) {
            mIndexHint = i;
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Sets the child's side of the link; the parent's vector is left to the caller. mParent tells
// whether the parent still lives, and mParentObject spares LiveParent a lock. The path is cleared
// because it begins with the parent's.
void ZovSrv_Object::SetParent(ZovSrv_Object* parent)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    if (parent)
        mParent = parent->WeakFromThis();
    else
        mParent.reset();
    mParentObject = parent;
    ClearPathCache();
    CachePropertySet();
}

std::shared_ptr<ZovSrv_Server> ZovSrv_Object::GetServer()
{
    const std::shared_ptr<ZovSrv_Object> parent = mParent.lock();
    // Climbs until an override answers; without one the walk ends in null at the object that has
    // no parent.
    return parent ? parent->GetServer() : nullptr;
}

void ZovSrv_Object::AddChild(ZovSrv_Object* child)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    if (!child) {
        if (PropertyLogEnabled())
            ZovLog::Printf(eZovLog_Category_Property, eZovLog_Severity_Info,
                           "AddChild(%p): null child", static_cast<void*>(this));
        return;
    }
    Ptr shared = child->SharedFromThis();
    if (!shared) {
        // Not owned by a shared pointer: the parent could not own it.
        ZOV_ASSERT(false);
        return;
    }
    // The size before the push is the child's index: with three children the new one gets 3. The
    // child enters the vector before the notifications, so a name taken from its index is right
    // when listeners ask for the path.
    child->mIndexHint = mChildren.size();
    mChildren.push_back(std::move(shared));
    child->SetParent(this);
    if (mListsNumChildren)
        NotifyPropertyChanged("num_children", std::string(), 0, nullptr);
    NotifyChildAdded(child);
    if (PropertyLogEnabled())
        for (const std::string& name : mPropertySet)
            ZovLog::Printf(eZovLog_Category_Property, eZovLog_Severity_Info, "AddChild(%p): %s %s",
                           static_cast<void*>(this), name.c_str(), GetCachedPath().c_str());
}

void ZovSrv_Object::RemoveChild(ZovSrv_Object* child)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    if (PropertyLogEnabled())
        for (const auto& [name, listeners] : mPropertyListeners)
            ZovLog::Printf(eZovLog_Category_Property, eZovLog_Severity_Info,
                           "RemoveChild(%p): %s - %s", static_cast<void*>(this), name.c_str(),
                           CachedPathForLog());
    if (!child)
        return;
    const auto it = std::find_if(mChildren.begin(), mChildren.end(),
                                 [child](const Ptr& entry) { return entry.get() == child; });
    if (it == mChildren.end())
        return;
    // The vector may hold the last owner: keep the child alive until done.
    const Ptr keep = *it;
    RemoveChildAt(static_cast<int>(it - mChildren.begin()));
    child->ClearPathCache();
}

void ZovSrv_Object::RemoveChildAt(int index)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    if (index < 0 || index >= GetNumChildren())
        return;
    const Ptr child = mChildren[static_cast<size_t>(index)];
    if (child) {
        // Told before the link is cut, so listeners still get the child's old path, which
        // SetParent(nullptr) then resets.
        NotifyChildRemoved(child.get());
        child->SetParent(nullptr);
    }
    mChildren.erase(mChildren.begin() + index);
    // The later children moved down by one: a child named by its index has a
    // new name, so its cached path (and with it its subtree's) is rebuilt.
    for (size_t i = static_cast<size_t>(index); i < mChildren.size(); ++i) {
        if (!mChildren[i])
            continue;
        // Removing index 1 of four gives the former children 2 and 3 the hints 1 and 2, so a path
        // ending in "/3" becomes one ending in "/2".
        mChildren[i]->mIndexHint = i;
        mChildren[i]->ClearPathCache();
    }
    if (mListsNumChildren)
        NotifyPropertyChanged("num_children", std::string(), 0, nullptr);
}

void ZovSrv_Object::RemoveAllChildren()
{
    ZOV_DCHECK_ON_CONTEXT(0);
    // Listeners may drop their own references meanwhile: the vector keeps
    // every child alive until it is cleared.
    const Children children = mChildren;
    // mChildren stays full during the loop, so a child named by its index keeps that name until
    // its removal is told. Erasing one at a time from the front would rename the later ones first.
    for (const Ptr& child : children) {
        if (!child)
            continue;
        NotifyChildRemoved(child.get());
        child->SetParent(nullptr);
    }
    mChildren.clear();
}

// ---------------------------------------------------------------------------
// Path cache

bool ZovSrv_Object::IsPathFresh(uint64_t generation)
{
    if (!mPathCache || mPathCache->mPath.empty())
        return false;
    // Already checked in this generation, so repeated questions do not climb to the root again.
    if (mPathCheckedAt == generation)
        return true;
    // The path holds if the parent's hash is the one it was built on and the parent's own path is
    // fresh, and so on up. The second test matters below a root: its hash is 0 before and after
    // clearing, so the hash alone would show nothing.
    if (const Ptr parent = mParent.lock())
        if (parent->mPathHash != mParentHashAtCaching || !parent->IsPathFresh(generation))
            return false;
    mPathCheckedAt = generation;
    return true;
}

ZovSrv_Object::PathCache& ZovSrv_Object::WritablePathCache()
{
    // A cache that a running notification still holds is left as it is, and a new empty one takes
    // its place. Otherwise the same strings are overwritten, so a reference from GetCachedPath
    // must not be kept across a rebuild.
    if (!mPathCache || mPathCache.use_count() > 1)
        mPathCache = std::make_shared<PathCache>();
    return *mPathCache;
}

void ZovSrv_Object::RebuildPath()
{
    const std::shared_ptr<ZovSrv_Object> parent = mParent.lock();
    if (!parent) {
        PathCache& cache = WritablePathCache();
        cache.mPath = "/";
        cache.mComponents.clear();
        mPathHash = 0;
        mParentHashAtCaching = 0;
        return;
    }
    // This call has to come first: it also brings the parent's hash and components up to date, and
    // both are read directly below.
    const std::string& parentPath = parent->GetCachedPath();
    const std::string name = GetName();
    PathCache& cache = WritablePathCache();
    cache.mPath = parentPath;
    // The root's "/" already ends in a slash and gives "/network"; under "/network" one is added,
    // which gives "/network/2".
    if (cache.mPath.empty() || cache.mPath.back() != '/')
        cache.mPath += '/';
    cache.mPath += name;
    mParentHashAtCaching = parent->mPathHash;
    uint64_t hash = parent->mPathHash;
    cache.mComponents = parent->mPathCache->mComponents;
    Ntwk::AppendHashedComponent(cache.mComponents, name);
    const uint64_t nameHash = cache.mComponents.back().mHash;
    // Mixes the name into the parent's hash. Under a root the old hash is 0, so the result is
    // simply nameHash + 2654435769, computed in 64 bits.
    hash ^= nameHash + 2654435769u + (hash << 6) + (hash >> 2);
    mPathHash = hash;
}

void ZovSrv_Object::ClearPathCache()
{
    // Opens a new generation instead of visiting the subtree. Other objects check their paths
    // again at the next use, and those whose ancestors did not change keep them.
    sPathGeneration.fetch_add(1, std::memory_order_relaxed);
    // A cache that a notification still holds is let go, not emptied, because its listeners are
    // reading it.
    if (mPathCache && mPathCache.use_count() == 1) {
        mPathCache->mPath.clear();
        mPathCache->mComponents.clear();
    } else {
        mPathCache.reset();
    }
    mPathHash = 0;
}

const char* ZovSrv_Object::CachedPathForLog() const
{
    // Does not rebuild, so the destructor can use it; a rebuild there would call the base's
    // GetName, not the subclass's. The text may be outdated or empty.
    return mPathCache ? mPathCache->mPath.c_str() : "";
}

const std::string& ZovSrv_Object::GetCachedPath()
{
    // Read before the check. If another thread opens a newer generation meanwhile, the older
    // number is stored and the next call checks again.
    const uint64_t generation = sPathGeneration.load(std::memory_order_relaxed);
    if (!IsPathFresh(generation)) {
        RebuildPath();
        mPathCheckedAt = generation;
    }
    return mPathCache->mPath;
}

const Ntwk_PathComponents& ZovSrv_Object::GetPathComponents()
{
    // Called for its effect: afterwards the cache exists and is current. The path "/network/2"
    // gives two components, a root none.
    GetCachedPath();
    return mPathCache->mComponents;
}

uint64_t ZovSrv_Object::GetPathHash()
{
    GetCachedPath();
    return mPathHash;
}

// ---------------------------------------------------------------------------
// Listeners and notifications

ZovSrv_Object::ListenerMap* ZovSrv_Object::GetPropertyListeners(const std::string& /*path*/,
                                                                bool /*create*/)
{
    // One map serves for any path here. An override may return null, so callers test the result.
    return &mPropertyListeners;
}

void ZovSrv_Object::AddPropertyListener(const std::string& name, ZovSrv_PropertyListener* listener)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    if (PropertyLogEnabled())
        ZovLog::Printf(eZovLog_Category_Property, eZovLog_Severity_Info,
                       "AddPropertyListener(%p): %s to %p", static_cast<void*>(this), name.c_str(),
                       static_cast<void*>(listener));
    ListenerMap* map = GetPropertyListeners(std::string(), true);
    if (!map) {
        ZOV_ASSERT(false);
        return;
    }
    (*map)[name].insert(listener);
}

void ZovSrv_Object::RemovePropertyListener(const std::string& name,
                                           ZovSrv_PropertyListener* listener)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    if (PropertyLogEnabled())
        ZovLog::Printf(eZovLog_Category_Property, eZovLog_Severity_Info,
                       "RemovePropertyListener(%p): %s from %p", static_cast<void*>(this),
                       name.c_str(), static_cast<void*>(listener));
    ListenerMap* map = GetPropertyListeners(std::string(), false);
    if (!map)
        return;
    // kAllProperties is also a subscription key, but here it removes the listener from every key,
    // kAllRecursiveProperties and single names included.
    if (name == kAllProperties) {
        for (auto& [key, listeners] : *map)
            listeners.erase(listener);
        return;
    }
    const auto it = map->find(name);
    if (it != map->end())
        it->second.erase(listener);
}

ZovSrv_Object* ZovSrv_Object::LiveParent() const
{
    // Tests the weak pointer without taking a reference. The raw pointer is good while something
    // else owns the parent, so a caller that tells listeners has to hold the object itself.
    return mParent.expired() ? nullptr : mParentObject;
}

// Climbs from the parent to the root, nearest first, and tells the objects that have recursive
// listeners. The others are passed over without taking a reference, which keeps a change deep in
// the tree cheap.
template <typename Tell> void ZovSrv_Object::TellRecursiveAncestors(const Tell& tell)
{
    ZovSrv_Object* ancestor = LiveParent();
    while (ancestor) {
        ListenerMap* map = ancestor->GetPropertyListeners(ancestor->GetCachedPath(), false);
        if (!HasListeners(map, kAllRecursiveProperties)) {
            ancestor = ancestor->LiveParent();
            continue;
        }
        // Its listeners may drop the last other reference to it.
        const Ptr held = ancestor->SharedFromThis();
        tell(map);
        // Read after telling: if a listener moved the ancestor, the climb goes on from its present
        // parent.
        ancestor = held ? held->LiveParent() : nullptr;
    }
}

// Tells the listeners of the name first, then the two wide keys, then the ancestors' recursive
// listeners. A listener registered under two of these keys is called twice. An empty path stands
// for the object's own, and value may be null.
void ZovSrv_Object::NotifyPropertyChanged(const std::string& name, const std::string& path,
                                          ZovSrv_Visibility visibility,
                                          const ZovJsonDocumentPtr& value)
{
    ListenerMap* own = GetPropertyListeners(GetCachedPath(), false);
    // Held from the first listener on: a listener may move the object while
    // it is told.
    std::shared_ptr<const PathCache> told;
    const auto tell = [&](ListenerMap* map, std::string_view key) {
        ListenerList listeners;
        if (!CollectListeners(map, key, listeners))
            return;
        // Taken when the first listener is found, so a change nobody follows costs no reference.
        // Holding it makes WritablePathCache start a new cache if a listener moves the object, and
        // later listeners still get the same path and components.
        if (!told) {
            GetCachedPath();
            told = mPathCache;
        }
        const std::string& ownPath = path.empty() ? told->mPath : path;
        for (ZovSrv_PropertyListener* listener : listeners)
            if (listener && StillListening(map, key, listener))
                listener->PropertyChangedNotification(this, ownPath, told->mComponents, name,
                                                      visibility, value);
    };

    tell(own, name);
    tell(own, kAllProperties);
    tell(own, kAllRecursiveProperties);
    TellRecursiveAncestors([&](ListenerMap* map) { tell(map, kAllRecursiveProperties); });
}

void ZovSrv_Object::NotifyPropertiesChanged(const ZovSrv_PropertyChanges& changes,
                                            const std::string& path)
{
    ListenerMap* own = GetPropertyListeners(GetCachedPath(), false);
    // Held for the whole notification: a listener may move the object while
    // it is told.
    const std::shared_ptr<const PathCache> told = mPathCache;
    const std::string& ownPath = path.empty() ? told->mPath : path;
    const Ntwk_PathComponents& components = told->mComponents;

    // Listeners of single names: each gets one call with the names it
    // listens to, in the order the listeners were first met.
    std::vector<std::pair<ZovSrv_PropertyListener*, ZovSrv_PropertyChanges>> perListener;
    if (own) {
        for (const auto& [name, change] : changes) {
            const auto it = own->find(name);
            if (it == own->end())
                continue;
            for (ZovSrv_PropertyListener* listener : it->second) {
                auto entry =
                    std::find_if(perListener.begin(), perListener.end(),
                                 [listener](const auto& e) { return e.first == listener; });
                if (entry == perListener.end()) {
                    perListener.emplace_back(listener, ZovSrv_PropertyChanges());
                    // emplace_back may have moved the storage, so the iterator is set again.
                    entry = perListener.end() - 1;
                }
                // With changes to "a" and "b", a listener of both gets one call with two entries,
                // and a listener of "b" alone one call with one entry.
                entry->second.emplace(name, change);
            }
        }
    }
    for (auto& [listener, entries] : perListener)
        if (listener)
            listener->PropertiesChanged(this, ownPath, components, entries);

    const auto tellAll = [&](ListenerMap* map, std::string_view key) {
        ListenerList listeners;
        if (!CollectListeners(map, key, listeners))
            return;
        for (ZovSrv_PropertyListener* listener : listeners)
            if (listener && StillListening(map, key, listener))
                listener->PropertiesChanged(this, ownPath, components, changes);
    };
    tellAll(own, kAllProperties);
    tellAll(own, kAllRecursiveProperties);
    TellRecursiveAncestors([&](ListenerMap* map) { tellAll(map, kAllRecursiveProperties); });
}

void ZovSrv_Object::CheckPropertyChanged(const std::string& name, const ZovJsonValue& previous)
{
    // Reads the property again instead of relying on the value written, which SetPropertyValueImpl
    // may have adjusted. The fresh document goes along with the notification, so listeners have
    // the new value at hand.
    auto current = std::make_shared<ZovJsonDocument>();
    GetPropertyValue(name, *current, current->GetAllocator());
    if (!ZovVar::Equals(previous, *current))
        NotifyPropertyChanged(name, GetPath(), 0, current);
}

void ZovSrv_Object::NotifyChildAdded(ZovSrv_Object* child)
{
    NotifyChildChanged(child, ZovSrv_PropertyListener::eChildChange_Added);
}

void ZovSrv_Object::NotifyChildRemoved(ZovSrv_Object* child)
{
    // Has to run while the child is still attached, or its path would be just "/".
    NotifyChildChanged(child, ZovSrv_PropertyListener::eChildChange_Removed);
}

// Gathers the listeners of this object and its ancestors before calling any, and tells each of
// them once, even one subscribed both here and at the root. Property notifications instead call
// once per key.
void ZovSrv_Object::NotifyChildChanged(ZovSrv_Object* child, int32_t code)
{
    if (!child)
        return;
    ListenerList listeners;
    const auto collect = [&listeners](ListenerMap* map, std::string_view key) {
        if (!map)
            return;
        const auto it = map->find(key);
        if (it == map->end())
            return;
        for (ZovSrv_PropertyListener* listener : it->second)
            if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
                listeners.push_back(listener);
    };
    ListenerMap* own = GetPropertyListeners(GetCachedPath(), false);
    collect(own, kAllProperties);
    collect(own, kAllRecursiveProperties);
    for (Ptr ancestor = mParent.lock(); ancestor; ancestor = ancestor->mParent.lock())
        collect(ancestor->GetPropertyListeners(ancestor->GetCachedPath(), false),
                kAllRecursiveProperties);
    if (listeners.empty())
        return;

    // A copy, because a listener may move the child and so have its cached path rewritten. The
    // components passed along are this object's: the child "/a/2" comes with the single component
    // "a".
    const std::string childPath = child->GetCachedPath();
    const Ntwk_PathComponents& components = GetPathComponents();
    for (ZovSrv_PropertyListener* listener : listeners)
        if (listener)
            listener->ChildChanged(child, childPath, components, code);
}
