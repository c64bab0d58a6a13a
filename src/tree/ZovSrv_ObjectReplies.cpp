// ZovSrv_Object: the "properties" and "commands" members of get replies, and
// object states (GetState, SetState, GetRealValueState).

#include "foundation/ZovAssert.h"
#include "foundation/log/ZovLog.h"
#include "net/Ntwk_Command.h"
#include "tree/ZovSrv_Command.h"
#include "tree/ZovSrv_Object.h"
#include "tree/ZovSrv_Parameters.h"

#include <unordered_map>

namespace {

// Turns an object and its subtree into JSON and applies such JSON back. Reading goes through
// GetState, which has AddPropertiesToResult gather the names and WritePropertyEntry filter and
// format each one, then descends into the children with the same parameters object, so one set of
// filters covers the whole walk. Writing goes through SetState, which sets the properties first,
// then hands each matching child its part of the state, and joins all the completions in a shared
// counter. When a result document is given, property errors from every level are appended to it.
constexpr size_t kTypicalPropertyCount = 48;

} // namespace

// A property filter outranks the listing check: a name in the filter is written even when
// IsPropertyListed would hide it. The read-only exclusion applies either way. On false the caller
// must drop the entry.
bool ZovSrv_Object::WritePropertyEntry(const std::string& name, ZovSrv_Parameters& parameters,
                                       ZovJsonValue& entry, ZovJsonAllocator& allocator)
{
    if (!parameters.mIncludeReadOnly && IsPropertyReadOnly(name))
        return false;
    if (!parameters.mPropFilter.empty()) {
        if (!parameters.mPropFilter.count(name))
            return false;
    } else if (parameters.mListing && !IsPropertyListed(name)) {
        return false;
    }

    if (parameters.mFlatValue) {
        // Returning true makes AddPropertiesToResult add the name with a null, so a flat reply
        // without values still shows which properties exist.
        if (!parameters.mPropValue)
            return true; // the entry stays null
        return GetPropertyValueForRequest(name, parameters, entry, allocator);
    }

    ZovJsonValue value;
    // The value is read even when only the info is wanted, because a property without a value must
    // get no entry. Reading into a local leaves entry untouched on failure.
    if (!GetPropertyValueForRequest(name, parameters, value, allocator))
        return false;
    if (!entry.IsObject())
        entry.SetObject();
    // Room for "min", "max", "read_only" and "value": an entry is one of
    // thousands in a big reply, and the default capacity is four times that.
    entry.MemberReserve(entry.MemberCount() + (parameters.mPropInfo ? 3 : 0) +
                            (parameters.mPropValue ? 1 : 0),
                        allocator);
    if (parameters.mPropInfo)
        GetPropertyInfo(name, entry, allocator);
    if (parameters.mPropValue)
        entry.AddMember("value", value, allocator);
    return true;
}

void ZovSrv_Object::AddPropertiesToResult(ZovSrv_Parameters& parameters, ZovJsonValue& result,
                                          ZovJsonAllocator& allocator)
{
    if (!parameters.mProperties)
        return;
    // Switches on the IsPropertyListed check in WritePropertyEntry. It is not switched back here,
    // so it stays on for later users of the same parameters, such as the children visited by
    // GetState.
    parameters.mListing = true;

    std::vector<std::string> names;
    if (!parameters.mPropFilter.empty()) {
        names.assign(parameters.mPropFilter.begin(), parameters.mPropFilter.end());
    } else {
        // Most objects list a few dozen names: one allocation instead of a
        // growing vector moving its strings.
        names.reserve(kTypicalPropertyCount);
        GetPropertyNames(names);
    }
    FilterPropertyNames(names);

    ZovJsonValue properties(ZovJson::kObjectType);
    properties.MemberReserve(static_cast<ZovJson::SizeType>(names.size()), allocator);
    for (const std::string& name : names) {
        if (name.empty())
            continue;
        // FilterPropertyNames is virtual and gets the list to modify, so the names are held
        // against the filter again afterwards.
        if (!parameters.mPropFilter.empty() && !parameters.mPropFilter.count(name))
            continue;
        ZovJsonValue entry;
        if (!parameters.mFlatValue)
            entry.SetObject();
        if (WritePropertyEntry(name, parameters, entry, allocator))
            properties.AddMember(ZovJsonValue(name, allocator), entry, allocator);
    }
    // When no property passed, result stays exactly as it came, even null, rather than gaining an
    // empty "properties" member.
    if (properties.MemberCount() == 0)
        return;
    if (!result.IsObject())
        result.SetObject();
    result.AddMember("properties", properties, allocator);
}

void ZovSrv_Object::AddCommandsToResult(ZovSrv_Parameters& parameters, ZovJsonValue& result,
                                        ZovJsonAllocator& allocator)
{
    const CommandMap& commands = GetCommands();
    if (commands.empty())
        return;
    ZovJsonValue list(ZovJson::kArrayType);
    for (const auto& [name, command] : commands) {
        if (!command)
            continue;
        // A flat reply names the commands as plain strings; otherwise each one becomes an object
        // with its name under "path" and its own properties.
        if (parameters.mFlatValue) {
            list.PushBack(ZovJsonValue(name, allocator), allocator);
            continue;
        }
        ZovJsonValue element(ZovJson::kObjectType);
        element.AddMember("path", ZovJsonValue(name, allocator), allocator);
        ZovJsonValue members(ZovJson::kObjectType);
        command->AddPropertiesToResult(parameters, members, allocator);
        element.AddMember("properties", members, allocator);
        list.PushBack(element, allocator);
    }
    if (!result.IsObject())
        result.SetObject();
    result.AddMember("commands", list, allocator);
}

void ZovSrv_Object::GetState(ZovSrv_Parameters& parameters, ZovJsonValue& result,
                             ZovJsonAllocator& allocator)
{
    AddPropertiesToResult(parameters, result, allocator);
    // Created after this object's own properties are written and alive until the loop ends, so it
    // covers the children only.
    const ZovSrv_Parameters::DepthGuard depth(parameters);
    const int count = GetNumChildren();
    for (int i = 0; i < count; ++i) {
        ZovSrv_Object* child = GetChild(i);
        if (!child || !child->IsInParentState())
            continue;
        const std::string name = child->GetName();
        if (name.empty()) {
            ZOV_ASSERT(false);
            continue;
        }
        ZovJsonValue state(ZovJson::kObjectType);
        // A child beyond the depth limit still appears under its name as an empty object, so the
        // reader learns that it exists. mRecursive overrides the limit.
        if (parameters.mRecursive || parameters.DepthAllows())
            child->GetState(parameters, state, allocator);
        if (!result.IsObject())
            result.SetObject();
        result.AddMember(ZovJsonValue(name, allocator), state, allocator);
    }
}

void ZovSrv_Object::GetRealValueState(ZovJsonValue& result, ZovJsonAllocator& allocator)
{
    ZovSrv_Parameters parameters(GetPath());
    parameters.mRecursive = true;
    parameters.mChildren = true;
    parameters.mFlatValue = true;
    parameters.mCommands = false;
    parameters.mIncludeReadOnly = false;
    parameters.mPropFilter = {"plugin_id", "real_value"};
    result.SetObject();
    GetState(parameters, result, allocator);
}

namespace {

// What the parts of one SetState share: the parts still running and the first
// error any of them reported.
struct SetStateProgress {
    // Starts at one for SetState itself, so parts that complete at once cannot bring the count to
    // zero while others are still being started. Two properties and one child make it 1 + 2 + 1 =
    // 4.
    int pending = 1;
    // Only the pointer is kept, so the error text must stay valid until the completion has run.
    const char* firstError = nullptr;
    ZovJsonDocumentPtr result;
    ZovSrv_Completion completion;

    void Record(const char* error)
    {
        if (error && !firstError)
            firstError = error;
    }
    // Each counted part must call this exactly once, after Record; a missing call means the
    // completion never runs.
    void Done()
    {
        if (--pending == 0)
            completion(firstError, result);
    }
};

} // namespace

// A state that is not an object changes nothing and completes without an error. The request is not
// read here, only passed down to the children.
void ZovSrv_Object::SetState(const ZovJsonValue& state, const ZovJsonDocumentPtr& request,
                             const ZovJsonDocumentPtr& result, ZovSrv_Completion completion)
{
    auto progress = std::make_shared<SetStateProgress>();
    progress->result = result;
    progress->completion = std::move(completion);
    // A completion may outlive this object, so it holds the object weakly. If the object is gone,
    // the error still counts but adds no entry to the result.
    const std::weak_ptr<ZovSrv_Object> weakSelf = WeakFromThis();

    if (state.IsObject()) {
        const auto properties = state.FindMember("properties");
        if (properties != state.MemberEnd() && properties->value.IsObject()) {
            progress->pending += static_cast<int>(properties->value.MemberCount());
            for (auto m = properties->value.MemberBegin(); m != properties->value.MemberEnd();
                 ++m) {
                const std::string name(m->name.GetString(), m->name.GetStringLength());
                if (!HasProperty(name)) {
                    // A property this object does not have is skipped without an error, but its
                    // share of the count must still be given back.
                    progress->Done();
                    continue;
                }
                SetPropertyValueAsync(
                    name, m->value,
                    ZovSrv_MakeCompletion([progress, weakSelf, name](const char* error,
                                                                     ZovJsonDocumentPtr) {
                        progress->Record(error);
                        if (error && progress->result)
                            if (std::shared_ptr<ZovSrv_Object> self = weakSelf.lock())
                                self->AddSetStateErrorToResult(name, error, *progress->result,
                                                               progress->result->GetAllocator());
                        progress->Done();
                    }));
            }
        }

        // Indexes the members by name to avoid a search for each child. The pointers refer into
        // state, and of duplicate names the first one wins.
        std::unordered_map<std::string, const ZovJsonValue*> childStates;
        for (auto m = state.MemberBegin(); m != state.MemberEnd(); ++m) {
            const std::string name(m->name.GetString(), m->name.GetStringLength());
            if (name != "properties")
                childStates.emplace(name, &m->value);
        }
        const int count = GetNumChildren();
        progress->pending += count;
        for (int i = 0; i < count; ++i) {
            ZovSrv_Object* child = GetChild(i);
            const auto it = child ? childStates.find(child->GetName()) : childStates.end();
            if (it == childStates.end()) {
                progress->Done();
                continue;
            }
            // The child writes its own property errors into the shared result, so its completion
            // only passes the error on for the overall outcome.
            child->SetState(
                *it->second, request, result,
                ZovSrv_MakeCompletion([progress](const char* error, ZovJsonDocumentPtr) {
                    progress->Record(error);
                    progress->Done();
                }));
        }
    }
    // Gives back the initial one. If every part has already finished, the completion runs here,
    // before SetState returns.
    progress->Done();
}

// Appends an update command carrying the error for the full property path. The slash is added only
// where missing: "/" and "gain" give "/gain", while "/a/b" gives "/a/b/gain".
void ZovSrv_Object::AddSetStateErrorToResult(const std::string& name, const char* errorKey,
                                             ZovJsonValue& result, ZovJsonAllocator& allocator)
{
    if (!errorKey)
        return;
    std::string path = GetPath();
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    if (ZovLog::IsLineEnabled(eZovLog_Category_Property, eZovLog_Severity_Warn))
        ZovLog::PrintfWithText(eZovLog_Category_Property, eZovLog_Severity_Warn, path.c_str(),
                               "%s: error code %s for data: %s", "AddSetStateErrorToResult",
                               errorKey, name.c_str());
    Ntwk_UpdateCommand command(Ntwk_URL(path, false));
    command.SetError(errorKey);
    ZovJsonValue update;
    command.StreamOutToVar(nullptr, update, allocator, true);
    // The first error turns result into an array, dropping any other content; later errors are
    // appended to it.
    if (!result.IsArray())
        result.SetArray();
    result.PushBack(update, allocator);
}
