#pragma once
// The options of one get request: which members a reply carries, flat or
// annotated values, which properties and children are written, and how deep
// a state descends. Made from the request's URL (path and query); the server
// fills the options from the request, the objects read them.

#include "net/Ntwk_URL.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

class ZovSrv_Parameters {
public:
    ZovSrv_Parameters() = default;
    explicit ZovSrv_Parameters(const Ntwk_URL& url);
    explicit ZovSrv_Parameters(const std::string& path);
    virtual ~ZovSrv_Parameters() = default;
    ZovSrv_Parameters(const ZovSrv_Parameters&) = default;
    ZovSrv_Parameters& operator=(const ZovSrv_Parameters&) = default;

    // The query value, or a shared empty text when the query lacks it.
    const std::string& GetQueryValue(const std::string& name) const;

    // Each ignores an empty name.
    void AddPropertyFilter(const std::string& name);
    void AddIncludedChild(const std::string& name);
    void AddExcludedChild(const std::string& name);

    [[nodiscard]] bool DepthAllows() const { return mDepth < mLevels; }

    // Raises the depth for its own lifetime.
    class DepthGuard {
    public:
        explicit DepthGuard(ZovSrv_Parameters& parameters) : mParameters(parameters)
        {
            ++mParameters.mDepth;
        }
        ~DepthGuard() { --mParameters.mDepth; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;

    private:
        ZovSrv_Parameters& mParameters;
    };

    bool mProperties = true;
    bool mChildren = true;
    bool mCommands = true;
    bool mPropInfo = true;
    bool mPropValue = true;
    bool mFlatValue = false;
    bool mCmdParams = true;
    bool mIncludeReadOnly = true;
    bool mHidden = false;
    bool mRecursive = false;
    bool mPreUpdates = true;
    bool mListing = false;
    int32_t mOffset = -1;
    int32_t mLimit = -1;
    std::set<std::string> mPropFilter;
    std::set<std::string> mIncludedChildren;
    std::set<std::string> mExcludedChildren;
    int32_t mLevels = 1;
    int32_t mDepth = 0;
    std::string mPath;
    std::map<std::string, std::string> mQuery;
};
