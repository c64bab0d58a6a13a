#pragma once
// Stand-in of the Dante network client's service: its life cycle and its
// attachment to the root.

#include "foundation/ZovSingleton.h"

#include <memory>

class ZovSrv_Root;

class Dante_Service : public ZovSingleton<Dante_Service> {
public:
    void Initialize();
    void Shutdown();
    void SetRoot(const std::weak_ptr<ZovSrv_Root>& root);
};
