#pragma once
// What the client tests record: the updates a path listener hears and the
// answer a completion gets.

#include "foundation/ZovVar.h"
#include "tree/ZovClnt_Client.h"

#include <string>
#include <vector>

namespace clienttest {

class Heard : public ZovClnt_PathListener {
public:
    void PathUpdated(const std::string& path, const ZovJsonValue& value,
                     const ZovJsonValue&) override
    {
        mUpdates.push_back(path + " " + ZovVar::ToJSONString(value));
    }
    std::vector<std::string> mUpdates;
};

struct Answer {
    bool called = false;
    std::string error;
    std::string data;
};

inline ZovClnt_Client::Completion Into(Answer& answer)
{
    return [&answer](const std::string& error, const ZovJsonValue& data) {
        answer.called = true;
        answer.error = error;
        answer.data = ZovVar::ToJSONString(data);
    };
}

} // namespace clienttest
