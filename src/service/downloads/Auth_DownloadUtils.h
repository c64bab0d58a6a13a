#pragma once
// Auth_DownloadUtils: placing a downloaded plug-in package by its catalogue
// type, once the download manager has downloaded, joined and extracted it.
// A class of static functions; it keeps no state between calls. Every
// operation is called on the main context and calls its completion there
// exactly once.

#include <filesystem>
#include <functional>
#include <memory>

class Auth_Plugin;

class Auth_DownloadUtils {
public:
    Auth_DownloadUtils() = delete;

    // ---- the DSP platform's plug-in bundles (Auth_DownloadUtilsKelto2.cpp)
    // Finds the item's "*.kelto2plugin" bundle in its extraction folder and
    // runs the install scripts of its components in their fixed order (the
    // shared data and VST always, the other formats when requested), each
    // through a fresh executor, then writes one receipt of what they all
    // recorded to receipts/plugins/<id>/receipt.json. A component that fails
    // stops the rest; the receipt then holds what the components before it
    // placed, merged with the old receipt's records, and the completion gets
    // "auth.invlalid_plugin". A receipt that cannot be written is logged and
    // does not fail an install that placed everything. The data-folder step
    // is not used.
    static void InstallZovcKelto2Plugin(
        const std::shared_ptr<Auth_Plugin>& item,
        std::function<void(const std::shared_ptr<Auth_Plugin>&, const std::filesystem::path&,
                           const std::filesystem::path&, std::function<void(const char*)>)>
            dataFolderStep,
        std::function<void(const char*)> completion);
};
