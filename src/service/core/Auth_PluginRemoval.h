#pragma once
// The orchestration room's door for taking installed items off the disk:
// removals of plug-ins, content and collections, of chosen format wrappers,
// the reinstall, and the relink and move of data folders. The room
// implements it; the composition root hands it to the service, whose
// operations of these names forward to it. Main context only; every
// completion runs there, once.

#include "foundation/ZovEnumNames.h"
#include "foundation/json/ZovJsonDocument.h"

#include <functional>
#include <string>
#include <vector>

class Auth_PluginRemoval {
public:
    // True when the item is gone; false when it was not installed or its
    // files stayed (it is kept then).
    using RemoveCompletion = std::function<void(bool removed)>;
    // An error key or null, and a document (may be null).
    using FormatsCompletion =
        std::function<void(const char* errorKey, const ZovJsonDocumentPtr& document)>;

    // With expandCollection (and the collection key on), the id of a
    // collection master removes the collection's installed members, each
    // completing once.
    virtual void RemovePlugin(const std::string& id, bool expandCollection,
                              RemoveCompletion completion) = 0;
    // A DSP-platform item through its install receipt.
    virtual void RemoveKelto2Plugin(const std::string& id, RemoveCompletion completion) = 0;
    // The item leaves the tree and the disk map, its cloud object becomes
    // installable again, unneeded dependencies go, the hosts rescan.
    virtual void FinalizePluginRemoval(const std::string& id, RemoveCompletion completion) = 0;
    virtual void RemoveDependencies(const std::string& id, RemoveCompletion completion) = 0;
    // Whether the files of the item are being removed (a removal, or the
    // removal a reinstall starts with, under way): another command on the
    // item answers "zovsrv.software_busy" meanwhile.
    [[nodiscard]] virtual bool IsRemoving(const std::string& id) const = 0;
    // DSP-platform catalogue plug-ins with a receipt but no installed object.
    virtual std::vector<std::string> GetKelto2ReceiptOnlyPluginIds() = 0;

    virtual void UninstallFormats(const std::string& id, const std::vector<Zov::ESDKType>& formats,
                                  FormatsCompletion completion) = 0;
    virtual void UninstallFormatsKelto2(const std::string& id,
                                        const std::vector<Zov::ESDKType>& formats,
                                        FormatsCompletion completion) = 0;
    virtual void UninstallFormatsKeltox(const std::string& id,
                                        const std::vector<Zov::ESDKType>& formats,
                                        FormatsCompletion completion) = 0;
    virtual void UninstallFormatsForPlugins(const std::vector<std::string>& ids,
                                            const std::vector<Zov::ESDKType>& formats,
                                            FormatsCompletion completion) = 0;

    // Removes the plug-in and requests it again with the formats, onto the
    // volume of its data folder (or its missing sub-plug-ins instead).
    virtual void ReInstallPlugin(const std::string& id,
                                 const std::vector<Zov::ESDKType>& formats) = 0;
    // Every installed item checks its data folder and relinks a missing one.
    virtual void RelinkMissingDataFolder() = 0;
    // Hands the data folders of the item (or of the collection's installed
    // members) to the disk folder's move.
    virtual void MovePluginData(const std::string& id, const std::string& destination,
                                bool wholeCollection) = 0;

protected:
    ~Auth_PluginRemoval() = default;
};
