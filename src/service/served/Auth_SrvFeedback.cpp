/*
 * Stores client feedback as child objects of a folder. AddFeedback turns the request's payload
 * into text once and wraps it in an item that draws its own id; the item then serves both as
 * read-only properties until RemoveFeedback drops it by that id.
 */
#include "service/served/Auth_SrvFeedback.h"

#include "foundation/ZovFnv1a.h"
#include "foundation/ZovVar.h"

#include <memory>
#include <utility>

namespace {

constexpr uint32_t kHashID = Zov::Fnv1a32("id");
constexpr uint32_t kHashPayload = Zov::Fnv1a32("payload");

} // namespace

Auth_SrvFeedback::Auth_SrvFeedback(std::string payload)
    : mID(ZovUID::Generate()), mPayload(std::move(payload))
{
}

std::string Auth_SrvFeedback::GetName() const
{
    return mID.ToDashedString();
}

std::string Auth_SrvFeedback::GetType() const
{
    return "feedback";
}

bool Auth_SrvFeedback::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                        ZovJsonAllocator& allocator)
{
    // The case labels are compile-time hashes, so two known names with the same hash would not
    // compile; other names go to the base.
    switch (Zov::Fnv1a32(name)) {
    case kHashID:
        out.SetString(GetName(), allocator);
        return true;
    case kHashPayload:
        out.SetString(mPayload, allocator);
        return true;
    default:
        return ZovSrv_Object::GetPropertyValue(name, out, allocator);
    }
}

void Auth_SrvFeedback::GetPropertyNames(std::vector<std::string>& names)
{
    ZovSrv_Object::GetPropertyNames(names);
    names.emplace_back("id");
    names.emplace_back("payload");
}

bool Auth_SrvFeedback::IsPropertyReadOnly(const std::string& name)
{
    const uint32_t hash = Zov::Fnv1a32(name);
    return hash == kHashID || hash == kHashPayload || ZovSrv_Object::IsPropertyReadOnly(name);
}

Auth_SrvFeedbacks::Auth_SrvFeedbacks() : ZovSrv_Folder("feedbacks", std::string()) {}

void Auth_SrvFeedbacks::AddFeedback(const ZovJsonValue& parameters)
{
    std::string payload;
    const ZovJsonValue& member = ZovVar::GetMember(parameters, "payload");
    // A missing payload and a null one differ: {} gives an empty text, {"payload": null} gives the
    // text null, and a string keeps its JSON quotes.
    if (parameters.IsObject() && parameters.HasMember("payload"))
        payload = ZovVar::ToJSONString(member, true);
    const auto item = std::make_shared<Auth_SrvFeedback>(std::move(payload));
    AddChild(item.get());
}

void Auth_SrvFeedbacks::RemoveFeedback(const ZovUID& id)
{
    // Works on a copy of the list, since RemoveChild changes the folder's own list while the loop
    // still uses its child.
    const Children children = GetChildren();
    for (const Ptr& child : children) {
        const auto* item = dynamic_cast<const Auth_SrvFeedback*>(child.get());
        if (item && item->GetID() == id) {
            RemoveChild(child.get());
            return;
        }
    }
}
