#pragma once
// Stand-in of the cloud account service: its life cycle, its attachment to
// the root and the process-wide flags the application sets before the service
// core is made.

#include "foundation/ZovSingleton.h"

#include <memory>

class ZovSrv_Root;

class Cloud_Service : public ZovSingleton<Cloud_Service> {
public:
    void Initialize();
    void Shutdown();
    void SetRoot(const std::weak_ptr<ZovSrv_Root>& root);

    static bool IsCliMode() { return sCliMode; }
    static void SetCliMode(bool cliMode) { sCliMode = cliMode; }
    // Whether start-up signs in with stored credentials.
    static bool IsAutoSignInEnabled() { return sAutoSignIn; }
    static void SetAutoSignIn(bool enabled) { sAutoSignIn = enabled; }

private:
    static inline bool sCliMode = false;
    static inline bool sAutoSignIn = true;
    std::weak_ptr<ZovSrv_Root> mRoot;
};
