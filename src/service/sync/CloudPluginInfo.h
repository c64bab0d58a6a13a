#pragma once
// One plug-in or content package of a cloud plug-in sync: what the catalogue
// and the account's list say about it and its chosen latest version. The
// sync fills it; the record updaters turn it into the served object.

#include "foundation/json/ZovJsonDocument.h"
#include "foundation/json/ZovJsonFingerprint.h"
#include "webapi/Auth_Network.h"

#include <cstdint>
#include <optional>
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

    // Takes the fingerprint of the root manifest and the plug-in data now,
    // while the pass has them in hand, so that the update need not walk
    // them again once they have gone cold. None for a record with public
    // components, whose update keeps no fingerprint.
    void NoteJsonPrint();
    // The fingerprint of the root manifest and the plug-in data: the one
    // taken while the record held these same documents and values, else
    // made now. Nothing changes a value of theirs in place after the sync
    // has read it. None when either holds a binary value.
    [[nodiscard]] std::optional<ZovJsonFingerprint::Value> JsonPrint() const;

private:
    // What NoteJsonPrint saw; holding the documents keeps their values
    // where they were.
    struct TakenPrint {
        ZovJsonDocumentPtr mRoot;
        ZovJsonDocumentPtr mSource;
        const ZovJsonValue* mData = nullptr;
        std::optional<ZovJsonFingerprint::Value> mPrint;
    };
    std::optional<TakenPrint> mTakenPrint;
    std::optional<ZovJsonFingerprint::Value> MakeJsonPrint() const;
};
