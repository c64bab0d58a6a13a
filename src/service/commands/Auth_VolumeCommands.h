#pragma once
// The commands of the volumes folder /auth/disk_volumes: "set_default_volume"
// chooses the volume plug-in data goes to by default, and
// "update_volumes_free_space" refreshes the free space of every served volume
// (the query runs off the main context; the command answers once it is in).

#include "tree/ZovSrv_Command.h"

class Auth_SetDefaultVolume : public ZovSrv_Command {
public:
    Auth_SetDefaultVolume() : ZovSrv_Command("set_default_volume") {}
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;
};

class Auth_UpdateVolumesFreeSpace : public ZovSrv_Command {
public:
    Auth_UpdateVolumesFreeSpace() : ZovSrv_Command("update_volumes_free_space") {}
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
