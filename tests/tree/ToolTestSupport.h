#pragma once
// Commands for the tool tests: a command whose description and run are given
// by the test, and the description of a command in one format as JSON text.

#include "TreeTestSupport.h"

#include "tree/ZovSrv_Command.h"
#include "tree/ZovSrv_ToolInfo.h"

#include <functional>
#include <string>
#include <vector>

namespace treetest {

class ToolCommand : public ZovSrv_Command {
public:
    using DescribeParameters = std::function<void(ZovSrv_ToolInfo&)>;
    // Writes the result; returns the error key or null.
    using Run = std::function<const char*(const ZovJsonValue& parameters, ZovJsonDocument& result)>;

    ToolCommand(std::string name, std::string description, DescribeParameters parameters = {},
                Run run = {})
        : ZovSrv_Command(std::move(name)), mDescription(std::move(description)),
          mParameters(std::move(parameters)), mRun(std::move(run))
    {
    }

    void Describe(ZovSrv_ToolInfo& info) override
    {
        info.SetNameAndDescription(GetName(), mDescription);
        if (mParameters)
            mParameters(info);
    }

    const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                        ZovJsonDocument& result) override
    {
        mTargets.push_back(target);
        mReceived.push_back(Json(parameters));
        return mRun ? mRun(parameters, result) : nullptr;
    }

    std::string mDescription;
    DescribeParameters mParameters;
    Run mRun;
    std::vector<ZovSrv_Object*> mTargets;
    std::vector<std::string> mReceived;
};

inline std::string DescribeAs(ZovSrv_Command& command, Zov::EToolFormat format)
{
    ZovJsonDocument out(ZovJson::kObjectType);
    {
        ZovSrv_ToolInfo info(format, out, out.GetAllocator());
        command.Describe(info);
    }
    return Json(out);
}

} // namespace treetest
