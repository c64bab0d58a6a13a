/*
 * Maps the item type and operation kind enums to static texts; with no default case, a compiler
 * can warn when a new enumerator lacks one.
 */
#include "service/core/Auth_SoftwareItemKey.h"

const char* SoftwareItemTypeName(Auth_SoftwareItemType type)
{
    switch (type) {
    case Auth_SoftwareItemType::Plugin:
        return "Plugin";
    case Auth_SoftwareItemType::App:
        return "App";
    }
    return "";
}

const char* SoftwareOpKindName(Auth_SoftwareOpKind kind)
{
    switch (kind) {
    case Auth_SoftwareOpKind::InstallArming:
        return "install_arming";
    }
    return "unknown";
}
