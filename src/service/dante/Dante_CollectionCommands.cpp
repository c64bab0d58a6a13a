/*
 * Lets callers change collections and presets through commands that share one base. The base
 * describes the parameters, checks that they are present, collects their texts in declared order
 * and calls Run() while holding the service. Each subclass supplies its names and descriptions in
 * its constructor and forwards the texts by position. The parameter order in a constructor and the
 * indexes in its Run() must therefore change together.
 */
#include "service/dante/Dante_CollectionCommands.h"

#include "foundation/ZovErrorKeys.h"
#include "foundation/ZovVar.h"
#include "foundation/json/JsonGetString.h"
#include "service/dante/Dante_Service.h"
#include "tree/ZovSrv_ToolInfo.h"

namespace {

constexpr const char* kPresetOperation = "preset_operation";

} // namespace

// The description is kept as a bare pointer, so it must outlive the command; the subclasses here
// pass string literals.
Dante_CollectionCommand::Dante_CollectionCommand(std::weak_ptr<Dante_Service> service,
                                                 std::string name, const char* description,
                                                 std::vector<Parameter> parameters)
    : ZovSrv_Command(std::move(name)), mService(std::move(service)), mDescription(description),
      mParameters(std::move(parameters))
{
}

void Dante_CollectionCommand::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription(GetName(), mDescription);
    for (const Parameter& p : mParameters)
        info.AddStringParameter(p.name, true, p.description);
}

const char* Dante_CollectionCommand::Execute(ZovSrv_Object* /*target*/,
                                             const ZovJsonValue& parameters,
                                             ZovJsonDocument& /*result*/)
{
    // Must come first, as the member lookups below need an object.
    if (!parameters.IsObject())
        return ZovErrorKeys::kUnknown;
    std::vector<std::string> texts;
    for (const Parameter& p : mParameters) {
        // One missing parameter ends the command before anything has run.
        if (!parameters.HasMember(p.name))
            return ZovErrorKeys::kUnknown;
        const ZovJsonValue& v = parameters[p.name];
        // A value that is present but not a string becomes an empty text instead of an error, so
        // there is always one text per parameter and the indexes used in Run() stay valid.
        texts.push_back(v.IsString() ? JsonGetString(v) : std::string());
    }
    // The lock keeps the service alive until Run() returns.
    if (const std::shared_ptr<Dante_Service> service = mService.lock())
        Run(*service, texts);
    // Run() reports nothing back, so success here means only that the parameters were present.
    return nullptr;
}

Dante_NewCollection::Dante_NewCollection(std::weak_ptr<Dante_Service> service)
    : Dante_CollectionCommand(std::move(service), "new_collection",
                              "Creates a new Dante node collection",
                              {{"collection_name", "The name of the collection to create"}})
{
}

void Dante_NewCollection::Run(Dante_Service& service, const std::vector<std::string>& texts)
{
    service.NewCollection(texts[0]);
}

Dante_DeleteCollection::Dante_DeleteCollection(std::weak_ptr<Dante_Service> service)
    : Dante_CollectionCommand(std::move(service), "delete_collection",
                              "Deletes an existing Dante node collection",
                              {{"collection_name", "The name of the collection to delete"}})
{
}

void Dante_DeleteCollection::Run(Dante_Service& service, const std::vector<std::string>& texts)
{
    service.DeleteCollection(texts[0]);
}

Dante_AddNodeToCollection::Dante_AddNodeToCollection(std::weak_ptr<Dante_Service> service)
    : Dante_CollectionCommand(
          std::move(service), "add_node_to_collection",
          "Adds a Dante node (device) to a collection",
          {{"device_name", "The name of the device to add"},
           {"collection_name", "The name of the collection to add the device to"}})
{
}

void Dante_AddNodeToCollection::Run(Dante_Service& service, const std::vector<std::string>& texts)
{
    // Device first, then collection, as declared in the constructor above.
    service.AddNodeToCollection(texts[0], texts[1]);
}

Dante_RemoveNodeFromCollection::Dante_RemoveNodeFromCollection(std::weak_ptr<Dante_Service> service)
    : Dante_CollectionCommand(
          std::move(service), "remove_node_from_collection",
          "Removes a Dante node (device) from a collection",
          {{"device_name", "The name of the device to remove"},
           {"collection_name", "The name of the collection to remove the device from"}})
{
}

void Dante_RemoveNodeFromCollection::Run(Dante_Service& service,
                                         const std::vector<std::string>& texts)
{
    service.RemoveNodeFromCollection(texts[0], texts[1]);
}

Dante_ManagePresets::Dante_ManagePresets(std::weak_ptr<Dante_Service> service)
    : Dante_CollectionCommand(
          std::move(service), "manage_presets", "Creates, deletes, or recalls a Dante node preset",
          {{"preset_name", "The name of the preset to operate on"},
           {kPresetOperation,
            "The operation to perform on the preset (new_preset|delete_preset|recall_preset)"}})
{
}

// Replaces the base description so that the operation is offered as a choice of three values. The
// base Execute() still reads the constructor's list, so both must name the same parameters.
void Dante_ManagePresets::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription(GetName(), "Creates, deletes, or recalls a Dante node preset");
    info.AddStringParameter("preset_name", true, "The name of the preset to operate on");
    info.AddEnumParameter(
        kPresetOperation, {"new_preset", "delete_preset", "recall_preset"}, true,
        "The operation to perform on the preset (new_preset|delete_preset|recall_preset)");
}

// Picks the service call from the operation text, which Execute() does not check against the
// allowed values. A text such as "rename", or the empty one left by a non-string value, matches no
// branch: nothing changes and the command still succeeds.
void Dante_ManagePresets::Run(Dante_Service& service, const std::vector<std::string>& texts)
{
    if (texts[1] == "new_preset")
        service.NewPreset(texts[0]);
    else if (texts[1] == "delete_preset")
        service.DeletePreset(texts[0]);
    else if (texts[1] == "recall_preset")
        service.RecallPreset(texts[0]);
}
