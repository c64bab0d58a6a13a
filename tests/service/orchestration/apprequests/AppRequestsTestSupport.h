/*
 * Stands in for what surrounds an install request, so that a test decides when and how each step
 * answers. A request passes through the dependencies, then the update check, and ends at the
 * application object, which records the hand-off and downloads nothing. The held pieces store the
 * completion they are given, and the test calls it later to move the request on. The final answer
 * lands in a shared counter and string, where a missing answer, a success and an error all look
 * different.
 */
#pragma once
// Pieces of the application install request tests: an application object
// that records what is handed to it (and may leave an error key), a held
// update check, held dependencies and the answer of a request.

#include "foundation/ZovStringUtils.h"
#include "service/core/DownloadAppProps.h"
#include "service/orchestration/Auth_AppInstallRequests.h"
#include "service/orchestration/Auth_InstallDependencies.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "tree/ZovSrv_Completion.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace appreqtest {

class RecordingApp : public Auth_SrvCloudApp {
public:
    RecordingApp(int64_t id, const std::string& name, const std::string& version,
                 const std::string& updateURL)
        : Auth_SrvCloudApp(id, 1)
    {
        SetName(name);
        SetDescription(name + " Product");
        SetVersion(version);
        SetUpdateURL(updateURL);
    }
    // The error key is set during the call, so a request that reads the app's error right after
    // the hand-off finds it there.
    void DownloadAndInstall(const DownloadAppProps& request) override
    {
        mHandOffs.push_back(request);
        SetErrorCode(mLeave);
    }
    std::vector<DownloadAppProps> mHandOffs;
    const char* mLeave = nullptr;
};

// The update check's answers kept for the test (or dropped).
struct HeldCheck {
    struct Ask {
        std::string name;
        bool force = false;
        Auth_OrchestrationUtils::CanUpdateCompletion completion;
    };
    Auth_AppInstallRequests::CanUpdateFn Door()
    {
        // The function captures this, so the HeldCheck must outlive whoever holds it. With drop
        // the completion is not stored and dies uncalled, with hold it waits in mAsks, and
        // otherwise it is answered before the call returns.
        return [this](const std::string& name, bool force,
                      Auth_OrchestrationUtils::CanUpdateCompletion completion) {
            mAsks.push_back({name, force, drop ? nullptr : std::move(completion)});
            if (!hold && !drop && mAsks.back().completion)
                mAsks.back().completion(allowed, key);
        };
    }
    bool hold = false;
    bool drop = false;
    bool allowed = true;
    std::optional<std::string> key;
    std::vector<Ask> mAsks;
};

// Keeps each item ID but only the latest completion: a second queued request replaces the first
// one's, so tests hold one at a time.
class HeldDependencies final : public Auth_InstallDependencies {
public:
    void QueueDependencies(const ZovJsonValue&, const std::string& itemID,
                           Completion completion) override
    {
        mItems.push_back(itemID);
        mCompletion = std::move(completion);
    }
    std::vector<std::string> mItems;
    Completion mCompletion;
};

// "-" means no answer came, while "none" means an answer without an error.
struct Answer {
    int calls = 0;
    std::string error = "-";
};

inline std::string Error(const Auth_SrvCloudApp& app)
{
    return app.GetErrorCode().value_or("none");
}

inline ZovSrv_Completion Into(const std::shared_ptr<Answer>& answer)
{
    return ZovSrv_MakeCompletion([answer](const char* error, const ZovJsonDocumentPtr&) {
        ++answer->calls;
        answer->error = error ? error : "none";
    });
}

} // namespace appreqtest
