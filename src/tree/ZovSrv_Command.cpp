/*
 * Gives commands their behaviour as objects in the tree: an "enabled" property worked out on first
 * need, a "parameters" member built by Describe, and two forms of Execute. The completion form
 * calls the synchronous form and passes its answer on, so a command has to override just one of
 * them. The enabled state is private to this class and is reached through UpdateEnabled and
 * CheckEnabled.
 */
#include "tree/ZovSrv_Command.h"

#include "foundation/ZovFnv1a.h"
#include "foundation/ZovVar.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"

namespace {

constexpr uint32_t kHashEnabled = Zov::Fnv1a32("enabled");

} // namespace

ZovSrv_Command::ZovSrv_Command(std::string name) : mName(std::move(name))
{
    SetListsType(false);
    SetListsNumChildren(false);
}

ZovSrv_Command::~ZovSrv_Command() = default;

std::string ZovSrv_Command::GetType() const
{
    return "command";
}

bool ZovSrv_Command::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                      ZovJsonAllocator& allocator)
{
    // Names are compared by hash, with the constant side computed at compile time. UpdateEnabled
    // must come before the read, because mEnabled starts as false and means nothing until the
    // first check.
    if (Zov::Fnv1a32(name) == kHashEnabled) {
        UpdateEnabled();
        out.SetBool(mEnabled);
        return true;
    }
    return ZovSrv_Object::GetPropertyValue(name, out, allocator);
}

void ZovSrv_Command::GetPropertyNames(std::vector<std::string>& names)
{
    ZovSrv_Object::GetPropertyNames(names);
    names.emplace_back("enabled");
}

void ZovSrv_Command::AddPropertiesToResult(ZovSrv_Parameters& parameters, ZovJsonValue& result,
                                           ZovJsonAllocator& allocator)
{
    ZovSrv_Object::AddPropertiesToResult(parameters, result, allocator);
    ZovJsonValue description(ZovJson::kObjectType);
    {
        // The inner block ends the life of info before description is attached to the result, so
        // whatever info does to it is finished by then.
        ZovSrv_ToolInfo info(Zov::eToolFormat_None, description, allocator);
        Describe(info);
    }
    // AddMember needs an object, and the base call may leave the result as some other type, for
    // instance when it had nothing to write.
    if (!result.IsObject())
        result.SetObject();
    result.AddMember("parameters", description, allocator);
}

void ZovSrv_Command::Describe(ZovSrv_ToolInfo& /*info*/) {}

void ZovSrv_Command::Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                             ZovSrv_Completion completion)
{
    // The result is shared because the completion receives the pointer and may keep it after this
    // call has returned.
    auto result = std::make_shared<ZovJsonDocument>();
    const ZovJsonValue& value =
        parameters ? static_cast<const ZovJsonValue&>(*parameters) : ZovVar::sNullValue;
    // The third argument picks the overload: a document selects the synchronous form, a completion
    // this one. The completion gets the result document along with the error, so its receiver has
    // to look at the error first.
    const char* error = Execute(target, value, *result);
    completion(error, result);
}

const char* ZovSrv_Command::Execute(ZovSrv_Object* /*target*/, const ZovJsonValue& /*parameters*/,
                                    ZovJsonDocument& /*result*/)
{
    // Reached when a command overrides only the completion form, or neither, and is then run
    // synchronously.
    return ZovSrv_ErrorKeys::kInvalidObject;
}

void ZovSrv_Command::UpdateEnabled()
{
    if (!mEnabledStale)
        return;
    // Cleared before CheckEnabled and the notification, so that code which reads "enabled" from
    // inside either of them returns at once and does not recurse.
    mEnabledStale = false;
    const bool enabled = CheckEnabled();
    // The first check compares with the initial false. A command that CheckEnabled allows
    // therefore notifies once, while one that it refuses stays false and tells nobody.
    if (enabled != mEnabled) {
        mEnabled = enabled;
        NotifyPropertyChanged("enabled", std::string(), 0, nullptr);
    }
}

bool ZovSrv_Command::CheckEnabled()
{
    return true;
}
