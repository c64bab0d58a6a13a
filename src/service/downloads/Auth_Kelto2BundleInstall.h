#pragma once
// Auth_Kelto2BundleInstall: the install of a DSP-platform plug-in bundle
// ("*.kelto2plugin" in the item's extraction folder), one install script per
// component run by a fresh executor in the fixed component order, and one
// receipt of what they all recorded (Auth_DownloadUtils::InstallZovcKelto2Plugin).
// The components' copies are staged beside their targets and swapped in
// together once every component has run (Auth_StagedPlacement, the
// manifests last), so a failed or killed install leaves the installed
// version whole. Main context; the completion is called once, with null,
// "auth.invlalid_plugin" (a component failed or none was found),
// "auth.file_io_error" (the swap failed) or "auth.plugin_verify_failed" (the
// components placed nothing outside the download's folders). The executors
// work with the helper tool's client they are handed (none: every request
// ends as with a lost connection).

#include <functional>
#include <memory>

class Auth_Plugin;
class HelperToolClientBase;

class Auth_Kelto2BundleInstall {
public:
    Auth_Kelto2BundleInstall() = delete;
    static void Start(const std::shared_ptr<HelperToolClientBase>& helper,
                      const std::shared_ptr<Auth_Plugin>& item,
                      std::function<void(const char*)> completion);
};
