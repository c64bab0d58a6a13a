/*
 * Hands an object the list of property names one request is about to read and keeps the answer for
 * the length of a scope. Both constructors end in Begin, which stores the names, takes C pointers
 * into them and calls BeginCacheProperties; the destructor makes the matching EndCacheProperties
 * call. The object is held by raw pointer, so it must outlive the guard.
 */
#include "tree/ZovSrv_CacheProperties.h"

#include "tree/ZovSrv_Object.h"
#include "tree/ZovSrv_Parameters.h"

#include <utility>

ZovSrv_CacheProperties::ZovSrv_CacheProperties(ZovSrv_Object* object,
                                               std::vector<std::string> names)
    : mObject(object)
{
    Begin(std::move(names));
}

ZovSrv_CacheProperties::ZovSrv_CacheProperties(ZovSrv_Object* object, ZovSrv_Parameters& parameters)
    : mObject(object)
{
    if (!parameters.mProperties || !mObject)
        return;
    std::vector<std::string> names;
    // A filter replaces the object's own list altogether: with a filter of two names only those
    // two are announced, and GetPropertyNames is not called.
    if (!parameters.mPropFilter.empty())
        names.assign(parameters.mPropFilter.begin(), parameters.mPropFilter.end());
    else
        mObject->GetPropertyNames(names);
    Begin(std::move(names));
}

ZovSrv_CacheProperties::~ZovSrv_CacheProperties()
{
    if (mActive && mObject)
        mObject->EndCacheProperties();
}

void ZovSrv_CacheProperties::Begin(std::vector<std::string> names)
{
    // Without an object there is nothing to begin, and the cleared flag makes the destructor skip
    // the end call too.
    if (!mObject) {
        mActive = false;
        return;
    }
    // The names must reach their final place before c_str is taken: moving a short string can move
    // its characters, which would leave the pointers dangling. For the same reason mNames must not
    // change afterwards.
    mNames = std::move(names);
    mNamePointers.reserve(mNames.size());
    for (const std::string& name : mNames)
        mNamePointers.push_back(name.c_str());
    mActive = mObject->BeginCacheProperties(mNamePointers, mDocument);
}
