#pragma once
// The commands of "dante" that change the node collections and presets.
// Every parameter is a required string; each runs its operation of the
// service it was made for (held weakly: nothing once that service is gone)
// and succeeds.

#include "tree/ZovSrv_Command.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class Dante_Service;

// A command with required string parameters (name, description), run by
// Run with their texts in order.
class Dante_CollectionCommand : public ZovSrv_Command {
public:
    struct Parameter {
        const char* name;
        const char* description;
    };
    Dante_CollectionCommand(std::weak_ptr<Dante_Service> service, std::string name,
                            const char* description, std::vector<Parameter> parameters);
    void Describe(ZovSrv_ToolInfo& info) override;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;

protected:
    virtual void Run(Dante_Service& service, const std::vector<std::string>& texts) = 0;

private:
    std::weak_ptr<Dante_Service> mService;
    const char* mDescription;
    std::vector<Parameter> mParameters;
};

class Dante_NewCollection : public Dante_CollectionCommand {
public:
    explicit Dante_NewCollection(std::weak_ptr<Dante_Service> service);

protected:
    void Run(Dante_Service& service, const std::vector<std::string>& texts) override;
};

class Dante_DeleteCollection : public Dante_CollectionCommand {
public:
    explicit Dante_DeleteCollection(std::weak_ptr<Dante_Service> service);

protected:
    void Run(Dante_Service& service, const std::vector<std::string>& texts) override;
};

class Dante_AddNodeToCollection : public Dante_CollectionCommand {
public:
    explicit Dante_AddNodeToCollection(std::weak_ptr<Dante_Service> service);

protected:
    void Run(Dante_Service& service, const std::vector<std::string>& texts) override;
};

class Dante_RemoveNodeFromCollection : public Dante_CollectionCommand {
public:
    explicit Dante_RemoveNodeFromCollection(std::weak_ptr<Dante_Service> service);

protected:
    void Run(Dante_Service& service, const std::vector<std::string>& texts) override;
};

class Dante_ManagePresets : public Dante_CollectionCommand {
public:
    explicit Dante_ManagePresets(std::weak_ptr<Dante_Service> service);
    void Describe(ZovSrv_ToolInfo& info) override;

protected:
    void Run(Dante_Service& service, const std::vector<std::string>& texts) override;
};
