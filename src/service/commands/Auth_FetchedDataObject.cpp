/*
 * Serves one stored fetch result as three properties of a tree object. SetData replaces the three
 * values first and notifies afterwards, so a listener that reads back through GetPropertyValue
 * finds the new set complete. Names other than these three are left to the base class.
 */
#include "service/commands/Auth_FetchedDataObject.h"

#include "runtime/dispatch/ZovDispatchCheck.h"

#include <memory>
#include <utility>

Auth_FetchedDataObject::Auth_FetchedDataObject(std::string name) : mName(std::move(name)) {}

bool Auth_FetchedDataObject::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                              ZovJsonAllocator& allocator)
{
    if (name == "data") {
        // Before the first SetData the property still exists, with a null value, so the answer is
        // true here too.
        if (mData)
            out.CopyFrom(*mData, allocator);
        else
            out.SetNull();
        return true;
    }
    if (name == "content_type") {
        out.SetString(mContentType, allocator);
        return true;
    }
    if (name == "url") {
        out.SetString(mURL, allocator);
        return true;
    }
    return ZovSrv_Object::GetPropertyValue(name, out, allocator);
}

void Auth_FetchedDataObject::GetPropertyNames(std::vector<std::string>& names)
{
    ZovSrv_Object::GetPropertyNames(names);
    names.emplace_back("data");
    names.emplace_back("content_type");
    names.emplace_back("url");
}

void Auth_FetchedDataObject::SetData(const ZovJsonValue& data, const std::string& contentType,
                                     const std::string& url)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    // The copy uses the new document's own allocator, so the stored tree does not depend on the
    // lifetime of data.
    auto copy = std::make_shared<ZovJsonDocument>();
    copy->CopyFrom(data, copy->GetAllocator());
    mData = std::move(copy);
    mContentType = contentType;
    mURL = url;
    NotifyPropertyChanged("data", std::string(), 0, nullptr);
    NotifyPropertyChanged("content_type", std::string(), 0, nullptr);
    NotifyPropertyChanged("url", std::string(), 0, nullptr);
}
