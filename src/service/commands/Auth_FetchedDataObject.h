#pragma once
// One fetched result kept under an application
// (/auth/apps/all/<id>/fetched/<key>): the data of the last fetch stored
// there, its content type and its URL, as read-only properties. Kept in
// memory only.

#include "tree/ZovSrv_Object.h"

#include <string>

class Auth_FetchedDataObject : public ZovSrv_Object {
public:
    explicit Auth_FetchedDataObject(std::string name);

    std::string GetName() const override { return mName; }
    std::string GetType() const override { return "fetched_data"; }
    [[nodiscard]] bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                        ZovJsonAllocator& allocator) override;
    void GetPropertyNames(std::vector<std::string>& names) override;

    // Keeps a deep copy of data and the two texts, then tells the listeners
    // of "data", "content_type" and "url", in that order, on every call.
    void SetData(const ZovJsonValue& data, const std::string& contentType, const std::string& url);

private:
    std::string mName;
    // A document of its own per stored fetch; null until the first.
    ZovJsonDocumentPtr mData;
    std::string mContentType;
    std::string mURL;
};
