#pragma once
// ZovSrv_Folder: the base of every named container object. Subclasses create
// their children and start their work in Initialize (called before the folder
// is added to its parent) and stop it in Shutdown.

#include "tree/ZovSrv_Object.h"

#include <string>

class ZovSrv_Folder : public ZovSrv_Object {
public:
    // Type "folder"; with listsNumChildren the child count is a property
    // whose changes are told.
    ZovSrv_Folder(std::string name, bool listsNumChildren);
    // An empty type name becomes "folder".
    ZovSrv_Folder(std::string name, std::string typeName);
    // A literal type name is a type name, not a flag.
    ZovSrv_Folder(std::string name, const char* typeName)
        : ZovSrv_Folder(std::move(name), std::string(typeName ? typeName : ""))
    {
    }
    ~ZovSrv_Folder() override;

    std::string GetName() const override { return mName; }
    std::string GetType() const override { return mTypeName; }

    virtual void Initialize();
    virtual void Shutdown();

private:
    std::string mName;
    std::string mTypeName;
};
