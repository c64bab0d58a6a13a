#pragma once
// One plug-in or content package of a cloud plug-in sync: what the catalogue
// and the account's list say about it and its chosen latest version. The
// sync fills it; the record updaters turn it into the served object.

#include "foundation/json/ZovJsonDocument.h"
#include "webapi/Auth_Network.h"

#include <cstdint>
#include <string>
#include <vector>

struct CloudPluginInfo {
    std::string mID;          // the record's "name": the plug-in id
    std::string mDescription; // display name of the catalogue entry
    int64_t mCatalogueID = 0;
    int64_t mLatestVersionID = 0; // 0 while no version is known
    std::vector<Auth_Network::PluginVersionInfo> mPreviousVersions;
    std::string mAuthor;
    ZovJsonDocumentPtr mRootManifest; // the latest version's root component, or none
    std::string mVersion;             // the latest version's "version", as received
    std::string mPlatform;
    std::string mCollectionMasterID;
    bool mBuyable = false;
    bool mPublished = false;
    std::string mType;
    // "plugin_data" when it is an object: a value inside mSource, which keeps
    // the list reply (or merged record) the record was read from alive.
    const ZovJsonValue* mPluginData = nullptr;
    ZovJsonDocumentPtr mSource;
    ZovJsonDocumentPtr mPublicComponents; // signed out only: the public component records
};
