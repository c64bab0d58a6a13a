#pragma once
// Auth_AppInstallListener: what an application installer (orchestration's
// Auth_AppInstaller) tells those who hear it, the served application object
// among them, on the main context. The installer is named, never reached:
// a listener outside the orchestration reads the run it asked for through
// Auth_AppInstallPeers.

#include "foundation/ZovBroadcaster.h"

class Auth_AppInstaller;

class Auth_AppInstallListener : public ZovListener<Auth_AppInstallListener> {
public:
    // The install failed with this key (told when the key changes).
    virtual void InstallError(Auth_AppInstaller* installer, const char* error) = 0;
    // The download is complete, or a local install begins.
    virtual void InstallStarted(Auth_AppInstaller* installer) = 0;
    // The end of the install, once.
    virtual void InstallCompleted(Auth_AppInstaller* installer, bool success) = 0;
    virtual void InstallProgress(Auth_AppInstaller* installer, double percent) = 0;
    // Before a move into place, and before a package waits for the app.
    virtual void InstallMovingInPlace(Auth_AppInstaller* installer) = 0;
};
