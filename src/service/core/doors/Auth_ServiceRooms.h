#pragma once
// Auth_ServiceRooms: the rooms above the core as the service's constructor
// opens them, in order, each over the service and the doors of the rooms
// opened before it: the served tree, the catalogue sync over the served
// folders, the download manager. The composition root gives the real ones
// (src/app, AuthApp_ServiceRooms); the service keeps the doors each returns
// and has no other way to the room. Each is asked once, on the main context.

#include <functional>
#include <memory>

class Auth_AccountListener;
class Auth_CatalogueQueries;
class Auth_CatalogueRequests;
class Auth_CatalogueSync;
class Auth_Downloads;
class Auth_PluginErrorSink;
class Auth_ServedFolders;
class Auth_Service;

struct Auth_ServiceRooms {
    // The served tree's doors: its folders and the plug-in error hand-on.
    struct Served {
        std::shared_ptr<Auth_ServedFolders> folders;
        std::shared_ptr<Auth_PluginErrorSink> errors;
    };
    // The catalogue sync's doors, the room itself (its own passes reach it
    // through the service) and its ear for the account's events (the
    // sign-out empties its maps); the listener lives as long as the room.
    struct Catalogue {
        std::shared_ptr<Auth_CatalogueSync> room;
        std::shared_ptr<Auth_CatalogueRequests> requests;
        std::shared_ptr<Auth_CatalogueQueries> queries;
        Auth_AccountListener* accountListener = nullptr;
    };

    std::function<Served(Auth_Service& service)> served;
    std::function<Catalogue(Auth_Service& service, Auth_ServedFolders& folders)> catalogue;
    std::function<std::shared_ptr<Auth_Downloads>(Auth_Service& service)> downloads;
};
