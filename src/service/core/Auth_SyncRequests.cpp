#include "service/core/Auth_SyncRequests.h"

#include "service/core/Auth_SyncRequestObserver.h"

Auth_SyncRequests::Auth_SyncRequests(Auth_Service& service) : mService(service) {}

// The observer, when the context has one, hears the request's text.
void Auth_SyncRequests::Tell(const std::function<std::string()>& text) const
{
    if (Auth_SyncRequestObserver* observer = mService.GetContext().syncRequestObserver)
        observer->SyncRequested(text());
}

// The request and its context text are told, then the installed pass runs
// when one was given.
void Auth_SyncRequests::SyncDiskPlugins(const std::string& context)
{
    Tell([&] { return "SyncDiskPlugins: " + context; });
    if (mDiskPass)
        mDiskPass(mService, context);
}

void Auth_SyncRequests::SetDiskPass(Auth_Service::DiskPass pass)
{
    mDiskPass = std::move(pass);
}

// Each is told with its context text, then handed to the catalogue sync,
// which joins it to a running sync of its kind.
void Auth_SyncRequests::SyncAppsPlugins(const std::string& context, bool force, bool apps,
                                        bool plugins)
{
    Tell([&] {
        return "SyncAppsPlugins: " + context + (force ? " forced" : "") + (apps ? " apps" : "") +
               (plugins ? " plugins" : "");
    });
    mService.CatalogueRequests().SyncAppsAndPlugins(context, force, apps, plugins);
}

void Auth_SyncRequests::SyncAllApps(const std::string& context, bool force, bool standalone)
{
    Tell([&] {
        return "SyncAllApps: " + context + (force ? " forced" : "") +
               (standalone ? " standalone" : "");
    });
    mService.CatalogueRequests().SyncAllApps(context, nullptr, force, standalone);
}

void Auth_SyncRequests::SyncAllPlugins(const std::string& context, bool force, bool standalone)
{
    Tell([&] {
        return "SyncAllPlugins: " + context + (force ? " forced" : "") +
               (standalone ? " standalone" : "");
    });
    mService.CatalogueRequests().SyncAllPlugins(context, nullptr, force, standalone);
}

void Auth_SyncRequests::SyncUserDevices()
{
    Tell([&] { return std::string("UserDevicesSync: forced"); });
    mService.ServedFolders().SyncUserDevicesFolder(true);
}
