#pragma once
// The commands of "dante" that change the node collections and presets.
// Every parameter is a required string; each runs its operation of the
// service and succeeds.

#include "tree/ZovSrv_Command.h"

#include <string>
#include <vector>

// A command with required string parameters (name, description), run by
// Run with their texts in order.
class Dante_CollectionCommand : public ZovSrv_Command {
public:
    struct Parameter {
        const char* name;
        const char* description;
    };
    Dante_CollectionCommand(std::string name, const char* description,
                            std::vector<Parameter> parameters);
    void Describe(ZovSrv_ToolInfo& info) override;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;

protected:
    virtual void Run(const std::vector<std::string>& texts) = 0;

private:
    const char* mDescription;
    std::vector<Parameter> mParameters;
};

class Dante_NewCollection : public Dante_CollectionCommand {
public:
    Dante_NewCollection();

protected:
    void Run(const std::vector<std::string>& texts) override;
};

class Dante_DeleteCollection : public Dante_CollectionCommand {
public:
    Dante_DeleteCollection();

protected:
    void Run(const std::vector<std::string>& texts) override;
};

class Dante_AddNodeToCollection : public Dante_CollectionCommand {
public:
    Dante_AddNodeToCollection();

protected:
    void Run(const std::vector<std::string>& texts) override;
};

class Dante_RemoveNodeFromCollection : public Dante_CollectionCommand {
public:
    Dante_RemoveNodeFromCollection();

protected:
    void Run(const std::vector<std::string>& texts) override;
};

class Dante_ManagePresets : public Dante_CollectionCommand {
public:
    Dante_ManagePresets();
    void Describe(ZovSrv_ToolInfo& info) override;

protected:
    void Run(const std::vector<std::string>& texts) override;
};
