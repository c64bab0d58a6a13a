#pragma once
// Shared pieces of the served-tree tests: a fixture that makes the test's
// thread the main thread, an object with ordinary properties, a listener that
// records what it is told, and JSON helpers.

#include "foundation/ZovThread.h"
#include "foundation/ZovVar.h"
#include "tree/ZovSrv_Folder.h"
#include "tree/ZovSrv_Object.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace treetest {

class TreeTest : public ::testing::Test {
protected:
    void SetUp() override { ZovThread::SetMainThread(); }
};

// An object with a double "gain" in [0, 10], an integer "count" in [0, 5]
// (the range is not applied to integers), a free "label" and a read-only
// "serial"; every set is counted.
class TestObject : public ZovSrv_Object {
public:
    explicit TestObject(std::string name = std::string()) : mName(std::move(name)) {}

    std::string GetName() const override
    {
        return mName.empty() ? ZovSrv_Object::GetName() : mName;
    }

    bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                          ZovJsonAllocator& allocator) override
    {
        if (name == "gain")
            out.SetDouble(mGain);
        else if (name == "count")
            out.SetInt64(mCount);
        else if (name == "label")
            out.SetString(mLabel, allocator);
        else if (name == "serial")
            out.SetInt(7);
        else
            return ZovSrv_Object::GetPropertyValue(name, out, allocator);
        return true;
    }

    const char* SetPropertyValueImpl(const std::string& name, const ZovJsonValue& value) override
    {
        ++mSetCalls;
        if (name == "gain" && value.IsNumber())
            mGain = value.GetDouble();
        else if (name == "count" && value.IsNumber())
            mCount = value.IsDouble() ? static_cast<int64_t>(value.GetDouble()) : value.GetInt64();
        else if (name == "label" && value.IsString())
            mLabel = value.GetString();
        else
            return ZovSrv_Object::SetPropertyValueImpl(name, value);
        return nullptr;
    }

    void GetPropertyNames(std::vector<std::string>& names) override
    {
        ZovSrv_Object::GetPropertyNames(names);
        names.insert(names.end(), {"gain", "count", "label", "serial"});
    }

    bool GetPropertyRange(const std::string& name, double& min, double& max) override
    {
        if (name == "gain") {
            min = 0.0;
            max = 10.0;
            return true;
        }
        if (name == "count") {
            min = 0.0;
            max = 5.0;
            return true;
        }
        return false;
    }

    bool IsPropertyReadOnly(const std::string& name) override
    {
        return name == "serial" || ZovSrv_Object::IsPropertyReadOnly(name);
    }

    std::string mName;
    double mGain = 1.0;
    int64_t mCount = 0;
    std::string mLabel;
    int mSetCalls = 0;
};

// One line per call, e.g. "prop /a/b gain 2.5" or "child+ /a/b [a]", into its
// own lines or a sink shared by several listeners (to see their order).
class RecordingListener : public ZovSrv_PropertyListener {
public:
    explicit RecordingListener(std::string tag = std::string(),
                               std::vector<std::string>* sink = nullptr)
        : mTag(std::move(tag)), mSink(sink ? sink : &mLines)
    {
    }

    void PropertyChangedNotification(ZovSrv_Object* /*object*/, const std::string& path,
                                     const Ntwk_PathComponents& /*components*/,
                                     const std::string& name, ZovSrv_Visibility /*visibility*/,
                                     const ZovJsonDocumentPtr& value) override
    {
        mSink->push_back(Prefix() + "prop " + path + " " + name + " " +
                         (value ? ZovVar::ToJSONString(*value) : std::string("-")));
    }

    void ChildChanged(ZovSrv_Object* /*child*/, const std::string& childPath,
                      const Ntwk_PathComponents& components, int32_t code) override
    {
        std::string names;
        for (const auto& component : components)
            names += (names.empty() ? "" : ",") + component.mName;
        mSink->push_back(Prefix() + (code == 0 ? "child+ " : "child- ") + childPath + " [" + names +
                         "]");
    }

    std::string Prefix() const { return mTag.empty() ? std::string() : mTag + ": "; }

    std::string mTag;
    std::vector<std::string> mLines;
    std::vector<std::string>* mSink;
};

inline std::string Json(const ZovJsonValue& value)
{
    return ZovVar::ToJSONString(value);
}

inline ZovJsonDocumentPtr Parse(const std::string& text)
{
    ZovJsonDocumentPtr document = ZovVar::ParseJSONShared(text);
    EXPECT_TRUE(document) << text;
    return document ? document : std::make_shared<ZovJsonDocument>();
}

template <class T, class... Args> std::shared_ptr<T> Make(Args&&... args)
{
    return std::make_shared<T>(std::forward<Args>(args)...);
}

} // namespace treetest
