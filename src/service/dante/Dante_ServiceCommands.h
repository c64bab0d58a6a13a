#pragma once
// The commands of the folder "dante" that need no device: whether Audinate's
// components are installed, and a new discovery of the devices. Each acts on
// the service it was made for (held weakly) and answers "invalid object"
// once that service is gone.

#include "tree/ZovSrv_Command.h"

#include <memory>
#include <utility>

class Dante_Service;

class Dante_AreDependenciesInstalled : public ZovSrv_Command {
public:
    explicit Dante_AreDependenciesInstalled(std::weak_ptr<Dante_Service> service)
        : ZovSrv_Command("are_dependencies_installed"), mService(std::move(service))
    {
    }
    void Describe(ZovSrv_ToolInfo& info) override;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;

private:
    std::weak_ptr<Dante_Service> mService;
};

class Dante_Rediscover : public ZovSrv_Command {
public:
    explicit Dante_Rediscover(std::weak_ptr<Dante_Service> service)
        : ZovSrv_Command("rediscover"), mService(std::move(service))
    {
    }
    void Describe(ZovSrv_ToolInfo& info) override;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;

private:
    std::weak_ptr<Dante_Service> mService;
};
