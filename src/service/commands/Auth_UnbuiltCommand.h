#pragma once
// A command whose work its own subsystem has not taken up yet: it carries
// its wire name, so the objects list it, and answers "zov.unknown".

#include "tree/ZovSrv_Command.h"

#include <string>

class Auth_UnbuiltCommand : public ZovSrv_Command {
public:
    explicit Auth_UnbuiltCommand(std::string name);
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;
    using ZovSrv_Command::Execute;
};
