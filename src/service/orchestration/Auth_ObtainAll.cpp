/*
 * Turns lists of plug-in and application ids into requests on a single batch and answers with the
 * batch's decision on each. Execute joins the batch the service is running or makes a new one,
 * feeds it the plug-ins and then the applications, and builds the reply along the way. A new batch
 * is stored with the service and started only after all ids are in; a running one just receives
 * more. The service is held weakly, and the completion is called once on either path, with an
 * error key or with the reply.
 */
#include "service/orchestration/Auth_ObtainAll.h"

#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatchCheck.h"
#include "service/core/doors/Auth_BatchHost.h"
#include "service/orchestration/Auth_ObtainAllHelper.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"

#include <cstdint>
#include <string>
#include <utility>

namespace {

constexpr auto kCategory = eZovLog_Category_Authlib;

// The array member of that name; none when the parameters are no object or
// the member is missing or no array.
const ZovJsonValue* ArrayMember(const ZovJsonDocumentPtr& parameters, const char* name)
{
    if (!parameters || !parameters->IsObject())
        return nullptr;
    const auto member = parameters->FindMember(name);
    if (member == parameters->MemberEnd() || !member->value.IsArray())
        return nullptr;
    // Points into the parameters document, so it is valid only while the caller holds that
    // document unchanged.
    return &member->value;
}

// Appends one answer, for example {"plugin_id": "orlen_hooks", "action": "install"}. The allocator
// has to be that of the document the list ends up in.
void AddAction(ZovJsonValue& list, const char* key, ZovJsonValue id, const char* action,
               ZovJsonAllocator& allocator)
{
    ZovJsonValue entry(ZovJson::kObjectType);
    entry.AddMember(ZovJsonValue(key, allocator), std::move(id), allocator);
    entry.AddMember("action", ZovJsonValue(action, allocator), allocator);
    list.PushBack(std::move(entry), allocator);
}

} // namespace

Auth_ObtainAll::Auth_ObtainAll(std::weak_ptr<Auth_BatchHost> service)
    : ZovSrv_Command("obtain_all"), mService(std::move(service))
{
}

Auth_ObtainAll::~Auth_ObtainAll() = default;

void Auth_ObtainAll::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription(
        GetName(),
        "Installs the given plugins and apps in one pass: each id is answered install, "
        "up_to_date, duplicate (already in the running batch) or unknown. Answers on acceptance, "
        "not completion - follow the batch through is_busy. Posted on the cloud all-plugins "
        "folder");
    // Both lists may be left out: Execute then leaves the matching array of the reply empty.
    info.AddStringArrayParameter("plugin_ids", false,
                                 "The plugin ids to obtain; the server works out for each "
                                 "whether it needs installing");
    info.AddIntArrayParameter("app_ids", false,
                              "Web API app ids to obtain; the same decision is made for each, "
                              "and apps are installed too");
}

void Auth_ObtainAll::Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                             ZovSrv_Completion completion)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    const std::shared_ptr<Auth_BatchHost> service = mService.lock();
    // A service that has gone is answered with the same key as a wrong target, before any batch is
    // touched.
    if (!service || !target || target->GetType() != "folder" || target->GetPath() != kTargetPath) {
        completion(ZovSrv_ErrorKeys::kInvalidObject, nullptr);
        return;
    }

    // A batch left in the slot after it finished counts as absent.
    std::shared_ptr<Auth_ObtainAllHelper> batch = service->GetCurrentBatch();
    // Decided once, before any id is requested: it selects the batch, goes into the reply and
    // determines whether the batch is started at the end.
    const bool merged = batch && batch->IsRunning();
    if (merged)
        ZovLog::Printf(kCategory, eZovLog_Severity_Info,
                       "%s: merging into the batch already in progress", "Auth_ObtainAll");
    else
        batch = std::make_shared<Auth_ObtainAllHelper>(*service);

    auto reply = std::make_shared<ZovJsonDocument>(ZovJson::kObjectType);
    ZovJsonAllocator& allocator = reply->GetAllocator();
    // Both arrays are made up front, so the reply has them even when no id was given.
    ZovJsonValue plugins(ZovJson::kArrayType);
    ZovJsonValue apps(ZovJson::kArrayType);

    // Every plug-in id before any application id, each list in request
    // order: a repeated id is a duplicate from its second time on.
    if (const ZovJsonValue* ids = ArrayMember(parameters, "plugin_ids")) {
        for (ZovJson::SizeType i = 0; i < ids->Size(); ++i) {
            const ZovJsonValue& element = (*ids)[i];
            // A skipped element gets no entry in the reply, so positions may shift: ["a", 5, "b"]
            // is answered with two entries. Callers have to match by id, not by index.
            if (!element.IsString() || element.GetStringLength() == 0) {
                ZovLog::Printf(kCategory, eZovLog_Severity_Warn,
                               "Auth_ObtainAll - ignoring non-string plugin id at index %d",
                               static_cast<int>(i));
                continue;
            }
            const std::string id(element.GetString(), element.GetStringLength());
            const auto decision = batch->RequestPlugin(id);
            AddAction(plugins, "plugin_id", ZovJsonValue(id.c_str(), allocator),
                      Auth_ObtainAllHelper::DecisionName(decision), allocator);
        }
    }
    // Only integers of the signed 64-bit range above 0: no decimal point, no
    // exponent, no text.
    if (const ZovJsonValue* ids = ArrayMember(parameters, "app_ids")) {
        for (ZovJson::SizeType i = 0; i < ids->Size(); ++i) {
            const ZovJsonValue& element = (*ids)[i];
            // The type test comes first, so GetInt64 is reached only for an integer. 7 passes, 0
            // and -3 fail the second test, and 1.5 or "12" the first.
            if (!element.IsInt64() || element.GetInt64() < 1) {
                ZovLog::Printf(kCategory, eZovLog_Severity_Warn,
                               "Auth_ObtainAll - ignoring invalid app id at index %d",
                               static_cast<int>(i));
                continue;
            }
            const int64_t id = element.GetInt64();
            const auto decision = batch->RequestApp(id);
            AddAction(apps, "app_id", ZovJsonValue(static_cast<int64_t>(id)),
                      Auth_ObtainAllHelper::DecisionName(decision), allocator);
        }
    }

    reply->AddMember("merged", ZovJsonValue(merged), allocator);
    // The arrays are moved into the reply and must not be used after this.
    reply->AddMember("plugins", std::move(plugins), allocator);
    reply->AddMember("apps", std::move(apps), allocator);

    // A batch that was merged into is already stored and running, so it is neither stored nor
    // started again.
    if (!merged) {
        // Replaces a finished batch still held there; a batch without
        // applications has handed its plug-ins over and finished on return.
        service->SetCurrentBatch(batch);
        // Started only now, with every id requested and the batch in the service's slot, where a
        // later command can find it and merge.
        batch->Start();
    }
    completion(nullptr, reply);
}
