/*
 * Opens an object's child listing when built and closes it when destroyed, holding shared
 * ownership so that the object is still there for the end call. A null object leaves the guard
 * inactive and makes neither call.
 */
#include "tree/ZovSrv_ChildFilter.h"

#include "tree/ZovSrv_Object.h"
#include "tree/ZovSrv_Parameters.h"

ZovSrv_ChildFilter::ZovSrv_ChildFilter(const std::shared_ptr<ZovSrv_Object>& object,
                                       ZovSrv_Parameters& parameters)
    : mObject(object)
{
    if (!mObject)
        return;
    std::vector<std::string> included;
    std::vector<std::string> excluded;
    // The flag records whether the usual listing should go on. When it is false, GetObjectChildren
    // answers with what the object wrote into mDocument.
    mActive = mObject->BeginChildFilter(parameters, included, excluded, parameters.mLimit,
                                        parameters.mOffset, mDocument);
}

ZovSrv_ChildFilter::~ZovSrv_ChildFilter()
{
    // Runs even when the begin call answered false, so an object must accept the end of a listing
    // it declined.
    if (mObject)
        mObject->EndChildFilter();
}
