/*
 * Stores the name and type of a container object and supplies empty start and stop hooks.
 */
#include "tree/ZovSrv_Folder.h"

ZovSrv_Folder::ZovSrv_Folder(std::string name, bool listsNumChildren)
    : mName(std::move(name)), mTypeName("folder")
{
    SetListsNumChildren(listsNumChildren);
}

ZovSrv_Folder::ZovSrv_Folder(std::string name, std::string typeName)
    : mName(std::move(name)), mTypeName(typeName.empty() ? "folder" : std::move(typeName))
{
}

ZovSrv_Folder::~ZovSrv_Folder() = default;

// Does nothing, as does Shutdown, so a subclass overrides only the hook it needs and loses nothing
// by not calling this one.
void ZovSrv_Folder::Initialize() {}

void ZovSrv_Folder::Shutdown() {}
