/*
 * Answers read requests on the object tree. ReceiveGet cleans the path, sets up error context and
 * logging and picks off two special paths; GetTree then reads the options and resolves the rest.
 * PathToObject2 turns a path into an object, a property or a part of a property, and the matching
 * method builds a JSON result and sends it as an update command on the same connection. A path
 * that resolves to nothing is tried as a filter on the tool list before the client gets an error.
 * The options travel in one ZovSrv_Parameters object, whose depth also steers the recursion
 * through children.
 */
#include "tree/ZovSrv_GetRequest.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovErrorContext.h"
#include "foundation/ZovFnv1a.h"
#include "foundation/log/ZovLog.h"
#include "foundation/log/ZovLogTimer.h"
#include "foundation/ZovVar.h"
#include "net/Ntwk_Command.h"
#include "net/Ntwk_Path.h"
#include "tree/ZovSrv_CacheProperties.h"
#include "tree/ZovSrv_ChildFilter.h"
#include "tree/ZovSrv_Command.h"
#include "tree/ZovSrv_CurrentParameters.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_Tools.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string_view>
#include <utility>

namespace {

// Stands in for a negative limit. Taking the smaller of this and the child count then gives the
// count itself, so no separate unlimited case is needed.
constexpr int32_t kNoLimit = INT32_MAX;

// The parameter's value when it is a 32-bit integer or a string, else null.
bool ReadOption(const Ntwk_Command& command, const char* name, ZovJsonDocument& value)
{
    command.GetParameter(name, value, value.GetAllocator());
    // The readers below treat any other JSON type like a missing option, so the field keeps the
    // value it had.
    return value.IsInt() || value.IsString();
}

void ReadBool(const Ntwk_Command& command, const char* name, bool& field)
{
    ZovJsonDocument value;
    if (ReadOption(command, name, value))
        field = ZovVar::ToBool(value);
}

bool ReadInt(const Ntwk_Command& command, const char* name, int32_t& field)
{
    ZovJsonDocument value;
    if (!ReadOption(command, name, value))
        return false;
    // A string is accepted as well as a number because options from a URL query arrive as text.
    field = static_cast<int32_t>(ZovVar::ToInt64(value));
    // The answer says that the option was given, which the value cannot show: ReadParameters needs
    // it to tell an offset that was sent from one that was left out.
    return true;
}

// Splits a string option at ","; false when the option is not a string.
template <class Add> bool ReadNames(const Ntwk_Command& command, const char* name, Add add)
{
    ZovJsonDocument value;
    command.GetParameter(name, value, value.GetAllocator());
    if (!value.IsString())
        return false;
    const std::string_view text(value.GetString(), value.GetStringLength());
    size_t start = 0;
    // The test is <= so that an empty last piece still counts: "a,b," gives "a", "b" and "", and
    // an empty text gives one empty name. When no comma is left, end is the text size, start
    // becomes size + 1 and the loop stops.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string_view::npos)
            end = text.size();
        add(std::string(text.substr(start, end - start)));
        start = end + 1;
    }
    return true;
}

std::string PointerText(const void* pointer)
{
    // snprintf cuts the text to the buffer, so an unusually long pointer format cannot overrun it.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", pointer);
    return buffer;
}

// The options ReadParameters takes, by their bit in PresentOptions' answer.
enum EOption : uint32_t {
    // The values index kOptionNames and number the bits of a 32-bit mask. A new option has to go
    // to the same position in both lists, and there is room for 32; 16 are in use.
    eOption_Properties,
    eOption_Children,
    eOption_Commands,
    eOption_PropInfo,
    eOption_PropValue,
    eOption_FlatValue,
    eOption_CmdParams,
    eOption_Recursive,
    eOption_Levels,
    eOption_Hidden,
    eOption_PreUpdates,
    eOption_Limit,
    eOption_Offset,
    eOption_PropFilter,
    eOption_IncludedChildren,
    eOption_ExcludedChildren,
};

// Must keep the order of EOption, as nothing checks it. The entries are views of whole string
// literals, so data() is null-terminated, and ReadParameters relies on that when it passes a name
// on as a C string.
constexpr std::string_view kOptionNames[] = {
    "properties", "children",   "commands",          "propinfo",
    "propvalue",  "flatvalue",  "cmdparams",         "recursive",
    "levels",     "hidden",     "preupdates",        "limit",
    "offset",     "propfilter", "included_children", "excluded_children",
};

// The match is exact and case-sensitive. "limit" is at index 11 and gives 1 << 11 = 2048; an
// unknown name gives 0, which changes nothing when it is combined into the mask.
uint32_t OptionBit(std::string_view name)
{
    for (uint32_t i = 0; i < std::size(kOptionNames); ++i)
        if (kOptionNames[i] == name)
            return 1u << i;
    return 0;
}

// The options named by the request's "parameters" object or its URL query.
uint32_t PresentOptions(const Ntwk_Command& command)
{
    uint32_t present = 0;
    // Both sources are merged, so the mask says only that an option is named somewhere. Which
    // source supplies the value is left to GetParameter.
    if (const ZovJsonDocumentPtr& data = command.GetParameters(); data && data->IsObject())
        for (auto m = data->MemberBegin(); m != data->MemberEnd(); ++m)
            present |= OptionBit(std::string_view(m->name.GetString(), m->name.GetStringLength()));
    for (const auto& [key, value] : command.GetURL().mParams)
        present |= OptionBit(key);
    return present;
}

// Computed at compile time because they serve as case labels. Should two of these keys ever hash
// alike, the switch would not compile, so a clash cannot pass unnoticed.
constexpr uint32_t kHashInvalidObject = Zov::Fnv1a32(ZovSrv_ErrorKeys::kInvalidObject);
constexpr uint32_t kHashInvalidProperty = Zov::Fnv1a32(ZovSrv_ErrorKeys::kInvalidProperty);
constexpr uint32_t kHashInvalidType = Zov::Fnv1a32(ZovSrv_ErrorKeys::kInvalidType);
constexpr uint32_t kHashInvalidValue = Zov::Fnv1a32(ZovSrv_ErrorKeys::kInvalidValue);
constexpr uint32_t kHashMissingField = Zov::Fnv1a32(ZovSrv_ErrorKeys::kMissingField);
constexpr uint32_t kHashReadOnly = Zov::Fnv1a32(ZovSrv_ErrorKeys::kReadOnly);
constexpr uint32_t kHashUpgradeRequired = Zov::Fnv1a32(ZovSrv_ErrorKeys::kUpgradeRequired);
constexpr uint32_t kHashTooManyRequests = Zov::Fnv1a32(ZovSrv_ErrorKeys::kTooManyRequests);
constexpr uint32_t kHashDefaultValueUnknown = Zov::Fnv1a32(ZovSrv_ErrorKeys::kDefaultValueUnknown);
constexpr uint32_t kHashFilesystemError = Zov::Fnv1a32(ZovSrv_ErrorKeys::kFilesystemError);

} // namespace

void ZovSrv_GetRequest::ReadParameters(const Ntwk_Command& command, ZovSrv_Parameters& parameters)
{
    // Most requests carry none of the options, or one or two: only those
    // present are looked up (an absent one reads as null and changes nothing).
    const uint32_t present = PresentOptions(command);
    // The option's name when the request names it, else null: nothing to
    // read.
    const auto named = [present](EOption option) -> const char* {
        return (present & (1u << option)) != 0 ? kOptionNames[option].data() : nullptr;
    };
    const auto readBool = [&](EOption option, bool& field) {
        if (const char* name = named(option))
            ReadBool(command, name, field);
    };
    const auto readInt = [&](EOption option, int32_t& field) {
        const char* name = named(option);
        return name && ReadInt(command, name, field);
    };
    const auto readNames = [&](EOption option, auto add) {
        const char* name = named(option);
        return name && ReadNames(command, name, add);
    };
    // The fields already hold their defaults, and each reader writes only when its option is
    // present and usable.
    readBool(eOption_Properties, parameters.mProperties);
    readBool(eOption_Children, parameters.mChildren);
    readBool(eOption_Commands, parameters.mCommands);
    readBool(eOption_PropInfo, parameters.mPropInfo);
    readBool(eOption_PropValue, parameters.mPropValue);
    readBool(eOption_FlatValue, parameters.mFlatValue);
    readBool(eOption_CmdParams, parameters.mCmdParams);
    readBool(eOption_Recursive, parameters.mRecursive);
    readInt(eOption_Levels, parameters.mLevels);
    readBool(eOption_Hidden, parameters.mHidden);
    readBool(eOption_PreUpdates, parameters.mPreUpdates);
    // Limit has to be read before offset, because the next step looks at it.
    readInt(eOption_Limit, parameters.mLimit);
    // A limit without an offset starts at the first child: limit 20 alone becomes offset 0, limit
    // 20. This also lets it pass the check in GetTree that both are set or neither.
    if (!readInt(eOption_Offset, parameters.mOffset) && parameters.mLimit != -1)
        parameters.mOffset = 0;
    readNames(eOption_PropFilter,
              [&parameters](const std::string& name) { parameters.AddPropertyFilter(name); });
    const bool included =
        readNames(eOption_IncludedChildren,
                  [&parameters](const std::string& name) { parameters.AddIncludedChild(name); });
    // An included list wins: the excluded one is read only when the included option is absent or
    // not a string. Even an empty included text counts as given.
    if (!included)
        readNames(eOption_ExcludedChildren,
                  [&parameters](const std::string& name) { parameters.AddExcludedChild(name); });
}

bool ZovSrv_GetRequest::RequestLoggingApplies(const std::string& /*path*/) const
{
    // The path plays no part: requests are logged whenever the log would print an Info line in
    // this category.
    return ZovLog::IsLineEnabled(eZovLog_Category_ServerSockets, eZovLog_Severity_Info);
}

uint32_t ZovSrv_GetRequest::ErrorKeyToStatus(const char* key)
{
    if (!key)
        return 404;
    // The key is hashed by its text and not compared by address, so an equal text from another
    // place gets the same status. For example "zovsrv.read_only" gives 405 wherever the pointer
    // comes from.
    switch (Zov::Fnv1a32(std::string(key))) {
    case kHashInvalidType:
    case kHashInvalidValue:
    case kHashMissingField:
        return 400;
    case kHashReadOnly:
        return 405;
    case kHashUpgradeRequired:
        return 426;
    case kHashTooManyRequests:
        return 429;
    case kHashDefaultValueUnknown:
    case kHashFilesystemError:
        return 500;
    // These two would reach the default anyway; an unknown key is answered as not found as well.
    case kHashInvalidObject:
    case kHashInvalidProperty:
    default:
        return 404;
    }
}

void ZovSrv_GetRequest::SendErrorReply(const char* key, const Ntwk_URL& url,
                                       Ntwk_Socket* connection)
{
    auto reply = std::make_shared<Ntwk_UpdateCommand>(url);
    reply->SetStatus(ErrorKeyToStatus(key));
    // The null case agrees with ErrorKeyToStatus: status 404 and the text of kInvalidObject.
    reply->SetError(key ? key : ZovSrv_ErrorKeys::kInvalidObject);
    SendCommand(reply, connection);
}

ZovSrv_GetRequest::PathTarget ZovSrv_GetRequest::PathToObject2(const std::string& path)
{
    const ZovLog_Timer timer(eZovLog_Category_Property, eZovLog_Severity_MoreInfo,
                             "PathToObject2");
    // mObject is filled only at the very end, so every early return hands back a target without an
    // object, which callers take as not found.
    PathTarget target;
    // Only absolute paths are resolved. The plain word "tools", which GetTree handles itself,
    // would find nothing here.
    if (path.empty() || path[0] != '/')
        return target;
    std::shared_ptr<ZovSrv_Object> current = GetRoot();
    if (!current)
        return target;
    const std::vector<std::string> components = Ntwk::SplitPath(path);
    size_t i = 0;
    // Follows children as far as the names match. A child is tried before a command of the same
    // name, and a command ends the walk whether or not it was found, so what remains can only be a
    // property. In "/a/run/enabled/value", with "run" a command of "a", the walk stops after "run"
    // and leaves "enabled" and "value".
    while (i < components.size()) {
        if (std::shared_ptr<ZovSrv_Object> child = current->FindChildShared(components[i])) {
            current = std::move(child);
            ++i;
            continue;
        }
        const ZovSrv_Object::CommandMap& commands = current->GetCommands();
        const auto command = commands.find(components[i]);
        if (command != commands.end() && command->second) {
            current = command->second;
            ++i;
        }
        break;
    }
    if (i < components.size()) {
        // The first leftover name must be a property of the object reached; otherwise the whole
        // path fails, with no partial match reported.
        if (!current->HasProperty(components[i]))
            return target;
        target.mProperty = components[i++];
        if (i < components.size())
            target.mSubName = components[i++];
        // At most a property and one part of it may follow the object. With a third name left the
        // target is cleared, so that no caller sees a property without its object.
        if (i < components.size()) {
            target.mProperty.clear();
            target.mSubName.clear();
            return target;
        }
    }
    target.mObject = std::move(current);
    return target;
}

std::shared_ptr<ZovSrv_Object> ZovSrv_GetRequest::PathToObject(const std::string& path)
{
    const ZovLog_Timer timer(eZovLog_Category_Property, eZovLog_Severity_MoreInfo, "PathToObject");
    PathTarget target = PathToObject2(path);
    // A path to a property or its part does resolve, but not to an object, so this method answers
    // null for it.
    if (!target.mProperty.empty() || !target.mSubName.empty())
        return nullptr;
    // The move is needed because a member of a local is not moved by a plain return; without it
    // the shared pointer would be copied.
    return std::move(target.mObject);
}

void ZovSrv_GetRequest::ReceiveGet(const std::shared_ptr<Ntwk_Command>& command,
                                   Ntwk_Socket* connection)
{
    if (!command)
        return;
    std::string path = command->GetPath();
    // Done first because the paths below are compared exactly: "/workspace/sessions/" must match
    // as well as "/workspace/sessions".
    Ntwk::RemoveTrailingSlash(path);
    const std::string client = GetClientName(connection);
    const std::string server = GetServerName();
    std::string description;
    // The 8 covers the fixed characters: 4 in "get(", 1 for the comma and 3 in "): ". The text is
    // built without a second allocation.
    description.reserve(8 + client.size() + server.size() + path.size());
    description.append("get(").append(client).append(",").append(server).append("): ");
    description.append(path);
    // Has to stay a named local of this method, so that the description holds until the request
    // has been handled.
    const ZovErrorContext context(std::move(description), command->GetDataRoot());
    // Kept in a pointer so that a timer exists for this one path only, yet still runs to the end
    // of the method and not just to the end of the if.
    std::unique_ptr<ZovLog_Timer> sessionsTimer;
    if (path == "/workspace/sessions")
        sessionsTimer = std::make_unique<ZovLog_Timer>(eZovLog_Category_LaunchTime,
                                                       eZovLog_Severity_Info,
                                                       "GetWorkspaceSessions");
    if (RequestLoggingApplies(path)) {
        const std::string line = "ReceiveGet(" + GetServerName() + " - " +
                                 PointerText(connection) + "): " + Ntwk::FormatPathForDisplay(path);
        ZovLog::PrintString(eZovLog_Category_ServerSockets, eZovLog_Severity_Info, line.c_str());
    }

    // These two are answered by their own handlers before the tree is consulted, so an object at
    // the root with either name could not be read by its path.
    if (path == "/sleep") {
        ReceiveSleepGet(command, connection);
        return;
    }
    if (path == "/connected") {
        ReceiveConnectedGet(command, connection);
        return;
    }
    GetTree(command, path, connection);
}

void ZovSrv_GetRequest::GetTree(const std::shared_ptr<Ntwk_Command>& command,
                                const std::string& path, Ntwk_Socket* connection)
{
    // Makes these parameters the current ones until this method returns. Code called on the way
    // can reach them through GetCurrentParameters, but work that finishes later cannot.
    ZovSrv_CurrentParameters parameters(command->GetURL());
    ReadParameters(*command, parameters);

    // Tested before the paging check, so a tools request is not refused for giving an offset
    // without a limit.
    if (path == "tools") {
        AnswerFromTools(command, path, parameters, false, connection);
        return;
    }
    // -1 means not set, and the two must be set together. ReadParameters has already added offset
    // 0 to a lone limit, so what usually fails here is a lone offset: offset 40 with limit -1 is
    // answered with status 400.
    if ((parameters.mOffset == -1) != (parameters.mLimit == -1)) {
        SendErrorReply(ZovSrv_ErrorKeys::kMissingField, command->GetURL(), connection);
        return;
    }

    const PathTarget target = PathToObject2(path);
    // A hidden object counts as not found unless the request has the hidden option on; its path
    // then goes on to the tool list like any unknown path.
    if (target.mObject && (!target.mObject->IsHidden() || parameters.mHidden)) {
        if (target.mProperty.empty()) {
            GetObject(command, target.mObject, parameters, connection);
            return;
        }
        // Announces just the requested property, whatever filter the request has. The guard must
        // last until the reply is built, since its end lets the object drop the prepared values.
        const ZovSrv_CacheProperties cache(target.mObject.get(),
                                           std::vector<std::string>{target.mProperty});
        if (target.mSubName.empty())
            GetProperty(command, target, parameters, connection);
        else
            GetPropertyPart(command, target, connection);
        return;
    }
    // The path named no visible object, so it is now used to select tools; if that gives nothing
    // either, the client receives kInvalidObject.
    AnswerFromTools(command, path, parameters, true, connection);
}

void ZovSrv_GetRequest::AnswerFromTools(const std::shared_ptr<Ntwk_Command>& command,
                                        const std::string& path, ZovSrv_Parameters& parameters,
                                        bool usePathAsFilter, Ntwk_Socket* connection)
{
    const std::shared_ptr<ZovSrv_Root> root = GetRoot();
    if (!root) {
        Zov::ReportAssert("root!=nullptr", "ReceiveGet", Zov::FileNameOf(__FILE__), __LINE__);
        return;
    }
    const std::shared_ptr<ZovSrv_Object> registry = ZovSrv_Tools::GetRegistry(root);
    // A missing registry is reported only for a direct tools request. For an unresolved path the
    // tool list is just a second attempt, and the error reply below is enough.
    if (!registry && !usePathAsFilter)
        Zov::ReportAssert("tools!=nullptr", "ReceiveGet", Zov::FileNameOf(__FILE__), __LINE__);
    auto answer = std::make_shared<ZovJsonDocument>();
    // A registry that cannot answer still gets the client an answer.
    if (!registry ||
        !ZovSrv_Tools::GetToolsInfo(registry, root, path, parameters, usePathAsFilter, *answer)) {
        SendErrorReply(ZovSrv_ErrorKeys::kInvalidObject, command->GetURL(), connection);
        return;
    }
    SendCommand(std::make_shared<Ntwk_UpdateCommand>(command->GetURL(), answer), connection);
}

void ZovSrv_GetRequest::GetObject(const std::shared_ptr<Ntwk_Command>& command,
                                  const std::shared_ptr<ZovSrv_Object>& object,
                                  ZovSrv_Parameters& parameters, Ntwk_Socket* connection)
{
    // Covers only the requested object: the recursion into children opens no cache for them. It
    // must stay alive while GetObjectChildren reads the properties.
    const ZovSrv_CacheProperties cache(object.get(), parameters);
    auto result = std::make_shared<ZovJsonDocument>(ZovJson::kObjectType);
    GetObjectChildren(object, parameters, *result, result->GetAllocator());
    SendCommand(std::make_shared<Ntwk_UpdateCommand>(command->GetURL(), result), connection);
}

void ZovSrv_GetRequest::GetProperty(const std::shared_ptr<Ntwk_Command>& command,
                                    const PathTarget& target, ZovSrv_Parameters& parameters,
                                    Ntwk_Socket* connection)
{
    auto result = std::make_shared<ZovJsonDocument>();
    // For a flat value the document stays null so that the property can be written as the bare
    // result. Otherwise it begins as an object to which the entry is added.
    if (!parameters.mFlatValue)
        result->SetObject();
    const char* error = GetObjectProperty(target.mObject.get(), target.mProperty, parameters,
                                          *result, result->GetAllocator());
    if (error) {
        SendErrorReply(error, command->GetURL(), connection);
        return;
    }
    SendCommand(std::make_shared<Ntwk_UpdateCommand>(command->GetURL(), result), connection);
}

void ZovSrv_GetRequest::GetPropertyPart(const std::shared_ptr<Ntwk_Command>& command,
                                        const PathTarget& target, Ntwk_Socket* connection)
{
    // Starts from fresh parameters and not from those GetTree filled, because the part is looked
    // up as a member below and an option such as flatvalue would leave no object to search.
    ZovSrv_Parameters parameters(command->GetURL());
    // Only the half of the entry that can hold the part is written: the value for "value", the
    // describing members for any other name.
    if (target.mSubName == "value")
        parameters.mPropInfo = false;
    else
        parameters.mPropValue = false;
    ZovJsonDocument result(ZovJson::kObjectType);
    const char* error = GetObjectProperty(target.mObject.get(), target.mProperty, parameters,
                                          result, result.GetAllocator());
    if (!error && result.IsObject()) {
        const auto member = result.FindMember(target.mSubName.c_str());
        if (member != result.MemberEnd()) {
            SendCommand(std::make_shared<Ntwk_UpdateCommand>(command->GetURL(), member->value),
                        connection);
            return;
        }
    }
    // A failed read, a result that is not an object and an unknown part all end here with the same
    // key.
    SendErrorReply(ZovSrv_ErrorKeys::kInvalidObject, command->GetURL(), connection);
}

void ZovSrv_GetRequest::GetObjectChildren(const std::shared_ptr<ZovSrv_Object>& object,
                                          ZovSrv_Parameters& parameters, ZovJsonValue& result,
                                          ZovJsonAllocator& allocator)
{
    if (!object)
        return;
    // A command gets its properties and parameters only, never a commands or children member.
    if (object->GetType() == "command") {
        object->AddPropertiesToResult(parameters, result, allocator);
        return;
    }
    object->AddPropertiesToResult(parameters, result, allocator);
    GetObjectCommands(object.get(), parameters, result, allocator);
    if (!parameters.mChildren)
        return;

    // Lasts until this call returns and so spans the recursion below. It has to come before
    // DepthAllows and mDepth are read, as both depend on the current depth.
    const ZovSrv_Parameters::DepthGuard depth(parameters);
    ZovJsonValue children(ZovJson::kArrayType);
    // Comes before the filter and the count, so that the object can bring its children up to date
    // before anything looks at them.
    object->PrepareChildren();
    // Must outlive the whole listing: its destructor tells the object that the listing is over. It
    // also comes before GetNumChildren, because an object that pages its own children may answer
    // differently once it knows the request.
    const ZovSrv_ChildFilter filter(object, parameters);
    if (!filter.IsActive()) {
        // The object's own answer replaces everything written so far, its properties and commands
        // included. It is copied because the filter's document is destroyed when this method
        // returns.
        result.CopyFrom(filter.GetDocument(), allocator);
        return;
    }

    const auto addEntry = [&](const std::shared_ptr<ZovSrv_Object>& child,
                              const std::string& name) {
        ZovJsonValue entry(ZovJson::kObjectType);
        // "path", then "properties", "commands" and "children" at most.
        entry.MemberReserve(4, allocator);
        entry.AddMember("path", ZovJsonValue(name, allocator), allocator);
        // At the depth limit a child is still listed, but with its "path" alone. That member holds
        // the child's name, not the full path from the root.
        if (parameters.mRecursive || parameters.DepthAllows())
            GetObjectChildren(child, parameters, entry, allocator);
        children.PushBack(entry, allocator);
    };

    const int count = object->GetNumChildren();
    // Such an object has already applied offset, limit and filters itself, so its children are
    // listed as they come. Applying the offset again would skip entries twice.
    if (object->HandlesChildPaging()) {
        children.Reserve(static_cast<ZovJson::SizeType>(std::max(count, 0)), allocator);
        for (int i = 0; i < count; ++i)
            if (const std::shared_ptr<ZovSrv_Object> child = object->GetChildShared(i))
                addEntry(child, child->GetName());
    } else {
        const int32_t limit = parameters.mLimit < 0 ? kNoLimit : parameters.mLimit;
        // With 10 children, offset 8 and limit 5, window is 5 and start is 8: space is reserved
        // for 2, and the loop takes 8 and 9 before the count stops it. Offset 20 gives 10 - 20 =
        // -10, clamped to 0, and lists nothing. The 64-bit type keeps start + window from
        // overflowing.
        const int64_t window = std::min<int64_t>(count, limit);
        const int64_t start = parameters.mOffset > 0 ? parameters.mOffset : 0;
        children.Reserve(
            static_cast<ZovJson::SizeType>(std::clamp<int64_t>(count - start, 0, window)),
            allocator);
        // The name lists apply to one level only. Deeper levels are listed in full, so an included
        // child keeps all its own children even though their names are not in the list.
        const bool filterNames = parameters.mDepth == 1;
        // The window counts positions, not entries written: a child skipped below still uses up
        // its place. With limit 3 and one hidden child among the first three, the page has two
        // entries.
        for (int64_t i = start; i < start + window; ++i) {
            if (i >= count)
                break;
            const std::shared_ptr<ZovSrv_Object> child = object->GetChildShared(static_cast<int>(i));
            if (!child)
                continue;
            const std::string name = child->GetName();
            if (name.empty())
                continue;
            if (filterNames) {
                // A non-empty included list decides alone; the excluded names are looked at only
                // when it is empty.
                if (!parameters.mIncludedChildren.empty()) {
                    if (!parameters.mIncludedChildren.count(name))
                        continue;
                } else if (parameters.mExcludedChildren.count(name)) {
                    continue;
                }
            }
            if (child->IsHidden() && !parameters.mHidden)
                continue;
            addEntry(child, name);
        }
    }
    // An object without listed children gets no "children" member at all, so clients must not
    // expect an empty array.
    if (!children.Empty()) {
        if (!result.IsObject())
            result.SetObject();
        result.AddMember("children", children, allocator);
    }
}

void ZovSrv_GetRequest::GetObjectCommands(ZovSrv_Object* object, ZovSrv_Parameters& parameters,
                                          ZovJsonValue& result, ZovJsonAllocator& allocator)
{
    // With commands switched off the result is left untouched, without even an empty member.
    if (object && parameters.mCommands)
        object->AddCommandsToResult(parameters, result, allocator);
}

const char* ZovSrv_GetRequest::GetObjectProperty(ZovSrv_Object* object, const std::string& name,
                                                 ZovSrv_Parameters& parameters,
                                                 ZovJsonValue& result, ZovJsonAllocator& allocator)
{
    // Every failure to write the entry becomes the same key; the reason is not passed on.
    if (!object || !object->WritePropertyEntry(name, parameters, result, allocator))
        return ZovSrv_ErrorKeys::kInvalidObject;
    return nullptr;
}

void ZovSrv_GetRequest::GetObjectCommand(ZovSrv_Object* object, const std::string& name,
                                         ZovSrv_Parameters& parameters, ZovJsonValue& result,
                                         ZovJsonAllocator& allocator)
{
    if (!object)
        return;
    // An unknown command name leaves the result as it was, and the caller gets no sign of it.
    if (ZovSrv_Command* command = object->FindCommand(name))
        command->AddPropertiesToResult(parameters, result, allocator);
}

void ZovSrv_GetRequest::GetObjectValues(ZovSrv_Object* object, const std::string& name,
                                        Ntwk_Command& command)
{
    if (!object)
        return;
    ZovJsonDocument value;
    // A property that cannot be read adds nothing to the command, so its absence from the data is
    // the only hint.
    if (object->GetPropertyValue(name, value, value.GetAllocator()))
        command.AddDataMember("values", name, value);
}
