#pragma once
// What the download manager's install steps ask of the rooms above it (the
// mixer engine's in-use question, the catalogue record's VST identifiers,
// content install manifests, download events, the removal of formats). The
// composition root hands one to the service; the downloads room's host
// forwards to it and answers for a service without one. Main context only.

#include "foundation/ZovEnumNames.h"
#include "foundation/json/ZovJsonDocument.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Auth_SrvCloudPlugin;
class Auth_SrvCloudPluginBase;

class Auth_DownloadPeers {
public:
    using InUseCompletion = std::function<void(const std::optional<std::string>& errorKey)>;
    using FormatsCompletion = std::function<void(const char* error, ZovJsonDocumentPtr result)>;

    virtual std::vector<std::string>
    GetVstPluginIDs(const std::shared_ptr<Auth_SrvCloudPlugin>& plugin) = 0;
    // A failed request answers none.
    virtual void AskMixerInUse(const std::vector<std::string>& names,
                               InUseCompletion completion) = 0;
    virtual void WriteContentManifest(const std::string& id, const ZovJsonDocumentPtr& manifest,
                                      std::function<void(const char* error)> completion) = 0;
    virtual void SendPluginDownloadEvent(const std::shared_ptr<Auth_SrvCloudPluginBase>& plugin,
                                         bool start) = 0;
    virtual void UninstallFormats(const std::string& id, const std::vector<Zov::ESDKType>& formats,
                                  FormatsCompletion completion) = 0;

protected:
    ~Auth_DownloadPeers() = default;
};
