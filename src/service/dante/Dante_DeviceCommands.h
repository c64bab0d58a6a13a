#pragma once
// The commands that drive Dante devices directly: routing a receive channel
// of a device (on each device), one of the ten device requests and a
// firmware update from a TFTP server (on "dante"). None waits for the
// device: success means the request was handed on. The two on "dante" are
// made by the service they send through (held weakly).

#include "tree/ZovSrv_Command.h"

#include <memory>
#include <utility>

class Dante_Service;

class Dante_SubscribeRequest : public ZovSrv_Command {
public:
    Dante_SubscribeRequest() : ZovSrv_Command("send_subscribe_request") {}
    void Describe(ZovSrv_ToolInfo& info) override;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;
};

class Dante_UnsubscribeRequest : public ZovSrv_Command {
public:
    Dante_UnsubscribeRequest() : ZovSrv_Command("send_unsubscribe_request") {}
    void Describe(ZovSrv_ToolInfo& info) override;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;
};

class Dante_SendDeviceRequest : public ZovSrv_Command {
public:
    explicit Dante_SendDeviceRequest(std::weak_ptr<Dante_Service> service)
        : ZovSrv_Command("send_device_request"), mService(std::move(service))
    {
    }
    void Describe(ZovSrv_ToolInfo& info) override;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;

private:
    std::weak_ptr<Dante_Service> mService;
};

class Dante_DeviceUpdateFirmware : public ZovSrv_Command {
public:
    explicit Dante_DeviceUpdateFirmware(std::weak_ptr<Dante_Service> service)
        : ZovSrv_Command("update_firmware"), mService(std::move(service))
    {
    }
    void Describe(ZovSrv_ToolInfo& info) override;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;

private:
    std::weak_ptr<Dante_Service> mService;
};
