#pragma once
// Where a served plug-in object hands on its error: the installed plug-ins
// that depend on a system plug-in take it, and the errors folder records
// the others. The served room implements it over the catalogue's installed
// items. Main context only.

#include <memory>
#include <string>
#include <vector>

class Auth_SrvErrors;

class Auth_PluginErrorSink {
public:
    // Every installed plug-in that depends on the id gets the error
    // "auth.plugin_in_use_error" when the code is that key, else
    // "auth.subplugin_critical_error", with an empty message.
    virtual void PropagateSubPluginError(const std::string& pluginID, const std::string& code) = 0;
    // The installed plug-ins that depend on the id and show
    // "auth.subplugin_critical_error" lose it once none of their
    // dependencies has an error any more.
    virtual void PropagateErrorCodeToParents(const std::string& pluginID) = 0;
    // The errors folder; none once it is gone.
    virtual std::shared_ptr<Auth_SrvErrors> GetErrorsFolder() const = 0;
    // Appends the mount paths of the served volumes in the volumes folder's
    // order, without the system volume when asked.
    virtual void GetVolumePaths(std::vector<std::string>& paths, bool onlyNonSystem) const = 0;
    // Asks for the installed-software pass.
    virtual void SyncDiskPlugins(const std::string& context) = 0;

protected:
    ~Auth_PluginErrorSink() = default;
};
