#pragma once
// The commands the service hangs on its served tree: for each, the path of
// the object it is attached to, its wire name and its class, in attachment
// order. Auth_Service::SetRoot makes one new instance per row.
//
// A subsystem that implements a command registers a factory under its wire
// name before the tree is built (the composition root does it at start-up):
//
//     Auth_ServiceCommands::Register("sign_in", [host] { return
//     std::make_shared<Auth_SignIn>(host); });
//
// Every row whose wire name has no factory gets a stand-in of that name that
// answers "zov.unknown". The factory decides per instance what it makes; a
// command class that serves several objects reads its target when it runs.

#include "tree/ZovSrv_Command.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace Auth_ServiceCommands {

struct Entry {
    const char* mPath;     // the object the command hangs on
    const char* mWireName; // the command's name on that object
    const char* mClass;    // the class the command is made of
};

using Factory = std::function<std::shared_ptr<ZovSrv_Command>()>;

// The rows in attachment order.
const std::vector<Entry>& GetTable();

// Replaces the factory of every command of that wire name; an empty factory
// goes back to the stand-in. Called at start-up, before the tree is built.
void Register(const std::string& wireName, Factory factory);

// A command a subsystem offers: its wire name and the factory of its
// instances.
struct Offer {
    const char* mWireName;
    Factory mFactory;
};

// Registers every offer's factory under its wire name.
void RegisterOffers(const std::vector<Offer>& offers);
// Adds one new instance of every offer to object, in the offers' order.
void AttachOffers(ZovSrv_Object& object, const std::vector<Offer>& offers);

// The factory of a command class made with these constructor arguments.
template <class T, auto... Args> std::shared_ptr<ZovSrv_Command> MakeCommand()
{
    return std::make_shared<T>(Args...);
}

// A new command for that wire name: the registered factory's (which may
// make none, leaving the command out), else a stand-in.
std::shared_ptr<ZovSrv_Command> Make(const std::string& wireName);

// Attaches a new command for every wire name (Make), in their order.
void AttachNamed(ZovSrv_Object& object, std::initializer_list<const char*> wireNames);

// Attaches a new instance of every command of the table that hangs on path,
// in table order.
void AttachAll(ZovSrv_Object& object, const std::string& path);

} // namespace Auth_ServiceCommands

// The stand-in of a command whose subsystem is not built yet: it has the
// command's wire name and answers every post with "zov.unknown".
class Auth_StandInCommand : public ZovSrv_Command {
public:
    explicit Auth_StandInCommand(std::string wireName) : ZovSrv_Command(std::move(wireName)) {}
    // Not offered in the tool list until it is built.
    [[nodiscard]] bool IsOfferedAsTool() const override { return false; }
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;
    using ZovSrv_Command::Execute;
};
