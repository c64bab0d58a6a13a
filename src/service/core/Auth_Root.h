#pragma once
// Auth_Root: the root of the service's served tree. It has all three built-in
// children and starts uninitialised ("initialized" false, 0 %): clients wait
// for "initialized" before they use the tree, and Auth_Service::SetRoot sets
// it once the service's subtree stands. Its properties are read-only.

#include "foundation/ZovSingleton.h"
#include "tree/ZovSrv_Root.h"

class Auth_Root : public ZovSrv_Root, public ZovSingleton<Auth_Root> {
public:
    Auth_Root();

    std::string GetType() const override;

    // Singleton hooks: the first creation makes the built-in children at
    // once, so they exist without a server too; the last deletion removes
    // them again.
    void Initialize();
    void Shutdown();
};
