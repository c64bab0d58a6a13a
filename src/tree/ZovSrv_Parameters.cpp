/*
 * Builds the options of one request from a parsed URL or a bare path, and collects name filters in
 * sets, where a repeated name counts once.
 */
#include "tree/ZovSrv_Parameters.h"

ZovSrv_Parameters::ZovSrv_Parameters(const Ntwk_URL& url) : mPath(url.mPath)
{
    // The end hint only saves searching when keys arrive in ascending order; a repeated key keeps
    // its first value.
    for (const auto& [key, value] : url.mParams)
        mQuery.emplace_hint(mQuery.end(), key, value);
}

ZovSrv_Parameters::ZovSrv_Parameters(const std::string& requestPath) : mPath(requestPath) {}

const std::string& ZovSrv_Parameters::GetQueryValue(const std::string& name) const
{
    static const std::string sEmpty;
    const auto it = mQuery.find(name);
    return it == mQuery.end() ? sEmpty : it->second;
}

void ZovSrv_Parameters::AddPropertyFilter(const std::string& name)
{
    if (!name.empty())
        mPropFilter.insert(name);
}

void ZovSrv_Parameters::AddIncludedChild(const std::string& name)
{
    if (!name.empty())
        mIncludedChildren.insert(name);
}

void ZovSrv_Parameters::AddExcludedChild(const std::string& name)
{
    if (!name.empty())
        mExcludedChildren.insert(name);
}
