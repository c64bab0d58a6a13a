#pragma once
// Stand-in of the service's served root: the plain root with its built-in
// children, reporting "initialized" false and 0 % until the service's SetRoot
// has built the tree.

#include "foundation/ZovSingleton.h"
#include "tree/ZovSrv_Root.h"

class Auth_Root : public ZovSrv_Root, public ZovSingleton<Auth_Root> {
public:
    Auth_Root();
    // Singleton hooks: make and remove the built-in children.
    void Initialize();
    void Shutdown();
};
