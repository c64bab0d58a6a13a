#pragma once
// The object the tree benchmarks serve at /a/b: a double property "gain"
// (1.0 until set) beside the properties every object has.

#include "tree/ZovSrv_Object.h"

#include <string>
#include <utility>
#include <vector>

namespace treebench {

class Gain : public ZovSrv_Object {
public:
    explicit Gain(std::string name) : mName(std::move(name)) {}
    std::string GetName() const override { return mName; }
    bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                          ZovJsonAllocator& allocator) override
    {
        if (name != "gain")
            return ZovSrv_Object::GetPropertyValue(name, out, allocator);
        out.SetDouble(mGain);
        return true;
    }
    const char* SetPropertyValueImpl(const std::string& name, const ZovJsonValue& value) override
    {
        if (name != "gain" || !value.IsNumber())
            return ZovSrv_Object::SetPropertyValueImpl(name, value);
        mGain = value.GetDouble();
        return nullptr;
    }
    void GetPropertyNames(std::vector<std::string>& names) override
    {
        ZovSrv_Object::GetPropertyNames(names);
        names.push_back("gain");
    }
    std::string mName;
    double mGain = 1.0;
};

} // namespace treebench
