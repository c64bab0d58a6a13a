// The facade's removals, format-wrapper removals, reinstall and data-folder
// move: one-line forwards to the orchestration room's door.

#include "service/core/Auth_Service.h"

#include "tree/ZovSrv_ErrorKeys.h"

// Installs the object that carries out the calls below; null takes it away. Until one is set,
// removals answer with a failure, queries with an empty or false result, and the other requests do
// nothing.
void Auth_Service::SetPluginRemoval(std::shared_ptr<Auth_PluginRemoval> removal)
{
    mPluginRemoval = std::move(removal);
}

// The completion is moved on to the handler, which then has to answer it. Without a handler it is
// called here with false, before this method returns, so a caller must be ready for an answer
// during the call. An empty completion is allowed on that path.
void Auth_Service::RemovePlugin(const std::string& id, bool expandCollection,
                                RemoveCompletion completion)
{
    if (mPluginRemoval)
        mPluginRemoval->RemovePlugin(id, expandCollection, std::move(completion));
    else if (completion)
        completion(false);
}

void Auth_Service::RemoveKelto2Plugin(const std::string& id, RemoveCompletion completion)
{
    if (mPluginRemoval)
        mPluginRemoval->RemoveKelto2Plugin(id, std::move(completion));
    else if (completion)
        completion(false);
}

// Without a handler nothing is finalized, and the completion hears false rather than staying
// unanswered.
void Auth_Service::FinalizePluginRemoval(const std::string& id, RemoveCompletion completion)
{
    if (mPluginRemoval)
        mPluginRemoval->FinalizePluginRemoval(id, std::move(completion));
    else if (completion)
        completion(false);
}

void Auth_Service::RemoveDependencies(const std::string& id, RemoveCompletion completion)
{
    if (mPluginRemoval)
        mPluginRemoval->RemoveDependencies(id, std::move(completion));
    else if (completion)
        completion(false);
}

// An empty list can also mean that no handler is set.
std::vector<std::string> Auth_Service::GetKelto2ReceiptOnlyPluginIds()
{
    return mPluginRemoval ? mPluginRemoval->GetKelto2ReceiptOnlyPluginIds()
                          : std::vector<std::string>();
}

// Answers like the removals but with an error key: without a handler the completion gets the
// invalid-object key and a null second argument, so it must not use that argument untested.
void Auth_Service::UninstallFormats(const std::string& id,
                                    const std::vector<Zov::ESDKType>& formats,
                                    FormatsCompletion completion)
{
    if (mPluginRemoval)
        mPluginRemoval->UninstallFormats(id, formats, std::move(completion));
    else if (completion)
        completion(ZovSrv_ErrorKeys::kInvalidObject, nullptr);
}

void Auth_Service::UninstallFormatsKelto2(const std::string& id,
                                          const std::vector<Zov::ESDKType>& formats,
                                          FormatsCompletion completion)
{
    if (mPluginRemoval)
        mPluginRemoval->UninstallFormatsKelto2(id, formats, std::move(completion));
    else if (completion)
        completion(ZovSrv_ErrorKeys::kInvalidObject, nullptr);
}

void Auth_Service::UninstallFormatsKeltox(const std::string& id,
                                          const std::vector<Zov::ESDKType>& formats,
                                          FormatsCompletion completion)
{
    if (mPluginRemoval)
        mPluginRemoval->UninstallFormatsKeltox(id, formats, std::move(completion));
    else if (completion)
        completion(ZovSrv_ErrorKeys::kInvalidObject, nullptr);
}

// One completion serves the whole list of ids; without a handler it is called once, not once for
// each id.
void Auth_Service::UninstallFormatsForPlugins(const std::vector<std::string>& ids,
                                              const std::vector<Zov::ESDKType>& formats,
                                              FormatsCompletion completion)
{
    if (mPluginRemoval)
        mPluginRemoval->UninstallFormatsForPlugins(ids, formats, std::move(completion));
    else if (completion)
        completion(ZovSrv_ErrorKeys::kInvalidObject, nullptr);
}

// False without a handler, since no removal can have been started through this class then.
bool Auth_Service::IsRemovingPlugin(const std::string& id) const
{
    return mPluginRemoval && mPluginRemoval->IsRemoving(id);
}

// Takes no completion: without a handler the request ends here and the caller is not told.
void Auth_Service::ReInstallPlugin(const std::string& id, const std::vector<Zov::ESDKType>& formats)
{
    if (mPluginRemoval)
        mPluginRemoval->ReInstallPlugin(id, formats);
}

void Auth_Service::MovePluginData(const std::string& id, const std::string& destination,
                                  bool wholeCollection)
{
    if (mPluginRemoval)
        mPluginRemoval->MovePluginData(id, destination, wholeCollection);
}
