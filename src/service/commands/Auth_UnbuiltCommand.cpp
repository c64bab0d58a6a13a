/*
 * Answers each run at once with one fixed error key, reading neither target nor parameters.
 */
#include "service/commands/Auth_UnbuiltCommand.h"

#include "foundation/ZovErrorKeys.h"

Auth_UnbuiltCommand::Auth_UnbuiltCommand(std::string name) : ZovSrv_Command(std::move(name)) {}

const char* Auth_UnbuiltCommand::Execute(ZovSrv_Object*, const ZovJsonValue&, ZovJsonDocument&)
{
    return ZovErrorKeys::kUnknown;
}
