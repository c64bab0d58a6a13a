#pragma once
// "verify": starts the check of the data files of its installed item against their digests and
// answers at once; the outcome is stored as the item's verify state.

#include "tree/ZovSrv_Command.h"

class Auth_Verify : public ZovSrv_Command {
public:
    Auth_Verify() : ZovSrv_Command("verify") {}
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;
};
