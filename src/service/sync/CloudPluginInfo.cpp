/*
 * Fingerprints a plug-in's manifest and data, reusing a noted result while its inputs are the
 * same.
 */
#include "service/sync/CloudPluginInfo.h"

void CloudPluginInfo::NoteJsonPrint()
{
    if (mPublicComponents)
        return;
    mTakenPrint = TakenPrint{mRootManifest, mSource, mPluginData, MakeJsonPrint()};
}

std::optional<ZovJsonFingerprint::Value> CloudPluginInfo::JsonPrint() const
{
    // Compares pointers, not contents: replacing any of the three makes the noted print stale, and
    // a new one is computed.
    if (mTakenPrint && mTakenPrint->mRoot == mRootManifest && mTakenPrint->mSource == mSource &&
        mTakenPrint->mData == mPluginData)
        return mTakenPrint->mPrint;
    return MakeJsonPrint();
}

std::optional<ZovJsonFingerprint::Value> CloudPluginInfo::MakeJsonPrint() const
{
    ZovJsonFingerprint print;
    if (mRootManifest && !print.AddJson(*mRootManifest))
        return std::nullopt;
    if (mPluginData && !print.AddJson(*mPluginData))
        return std::nullopt;
    return print.Result();
}
