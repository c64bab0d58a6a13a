#pragma once
// Pieces of the application object tests: a listener that keeps the names of
// the notified properties per object, a property read as JSON text, and a
// DSP plug-in update answer the tests switch.

#include "ServedTreeTestSupport.h"
#include "foundation/ZovVar.h"
#include "service/served/Auth_SrvCloudApp.h"

#include <string>
#include <vector>

namespace apptest {

// The property's value as JSON text, "-" when the object does not have it:
// the served-folder tests' own, so that a unit using both sets of pieces
// sees one function.
using servedtest::Read;

inline ZovJsonDocument Json(const std::string& text)
{
    ZovJsonDocument document;
    if (!ZovVar::ParseJSON(document, text))
        document.SetNull();
    return document;
}

// Every notified property as "<object name> <property>", in order.
class Notified : public ZovSrv_PropertyListener {
public:
    void Watch(ZovSrv_Object& object)
    {
        object.AddPropertyListener(ZovSrv_Object::kAllProperties, this);
        mWatched.push_back(&object);
    }
    ~Notified() override
    {
        for (ZovSrv_Object* object : mWatched)
            object->RemovePropertyListener(ZovSrv_Object::kAllProperties, this);
    }
    void PropertyChangedNotification(ZovSrv_Object* object, const std::string&,
                                     const Ntwk_PathComponents&, const std::string& name,
                                     ZovSrv_Visibility, const ZovJsonDocumentPtr&) override
    {
        mLines.push_back(object->GetName() + " " + name);
    }
    void ChildChanged(ZovSrv_Object*, const std::string&, const Ntwk_PathComponents&,
                      int32_t) override
    {
    }
    std::vector<std::string> Take()
    {
        std::vector<std::string> lines;
        lines.swap(mLines);
        return lines;
    }

    std::vector<std::string> mLines;
    std::vector<ZovSrv_Object*> mWatched;
};

} // namespace apptest
