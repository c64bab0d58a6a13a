#pragma once
// The commands of the folder "dante" that need no device: whether Audinate's
// components are installed, and a new discovery of the devices.

#include "tree/ZovSrv_Command.h"

class Dante_AreDependenciesInstalled : public ZovSrv_Command {
public:
    Dante_AreDependenciesInstalled() : ZovSrv_Command("are_dependencies_installed") {}
    void Describe(ZovSrv_ToolInfo& info) override;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;
};

class Dante_Rediscover : public ZovSrv_Command {
public:
    Dante_Rediscover() : ZovSrv_Command("rediscover") {}
    void Describe(ZovSrv_ToolInfo& info) override;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;
};
