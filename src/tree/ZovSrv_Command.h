#pragma once
// ZovSrv_Command: the base of every command a client can post to an object.
// A command is itself an object, attached to its target with AddCommand; its
// only property is "enabled" and its typed parameters are described through
// Describe. A command overrides either the synchronous Execute (a result at
// once) or the asynchronous one (a result after other work).

#include "tree/ZovSrv_Object.h"

#include <string>

class ZovSrv_ToolInfo;

class ZovSrv_Command : public ZovSrv_Object {
public:
    explicit ZovSrv_Command(std::string name);
    ~ZovSrv_Command() override;

    std::string GetName() const override { return mName; }
    std::string GetType() const override;
    [[nodiscard]] bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                          ZovJsonAllocator& allocator) override;
    void GetPropertyNames(std::vector<std::string>& names) override;
    // The object's members, then "parameters": the description that Describe
    // writes (an empty object for a command without one).
    void AddPropertiesToResult(ZovSrv_Parameters& parameters, ZovJsonValue& result,
                               ZovJsonAllocator& allocator) override;

    virtual void Describe(ZovSrv_ToolInfo& info);
    // False for a command that is not built yet: the tool list leaves it out.
    [[nodiscard]] virtual bool IsOfferedAsTool() const { return true; }
    // Runs the synchronous form and completes before returning.
    virtual void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                         ZovSrv_Completion completion);
    [[nodiscard]] virtual const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                ZovJsonDocument& result);
    // Recomputes the enabled state when it is stale and tells the listeners
    // of "enabled" when it changed.
    virtual void UpdateEnabled();
    [[nodiscard]] virtual bool CheckEnabled();

    [[nodiscard]] bool IsEnabledFlag() const { return mEnabled; }

private:
    std::string mName;
    bool mEnabled = false;
    bool mEnabledStale = true;
};
