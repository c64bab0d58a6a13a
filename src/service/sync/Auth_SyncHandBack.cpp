/*
 * Splits the requesters of a finished run by their full-sync flag: the unflagged have their
 * completion called, the flagged are moved to the waiting list. Callbacks may add to that list
 * while the loop runs, so whether to restart is decided only after the loop.
 */
#include "service/sync/Auth_SyncHandBack.h"

#include "service/sync/Auth_SyncLog.h"

#include <utility>

namespace {

void AppendContext(std::string& list, const std::string& contextName)
{
    list += "\n\t";
    list += contextName;
    list += ",";
}

} // namespace

namespace Auth_SyncHandBack {

void Run(const char* finishName, std::vector<CloudSyncCompletion> taken,
         std::vector<CloudSyncCompletion>& waiting, std::string& contextName,
         const std::function<void()>& restart)
{
    const bool logging = Auth_SyncLog::IsEnabled(eZovLog_Severity_Info);
    if (logging) {
        std::string called = "[";
        for (const CloudSyncCompletion& record : taken)
            if (!record.mFullSync)
                AppendContext(called, record.mContextName);
        called += "\n]";
        Auth_SyncLog::Both(eZovLog_Severity_Info, called,
                           "%s: executing callbacks for following contexts:", finishName);
    }

    std::string restarted = "[";
    for (CloudSyncCompletion& record : taken) {
        if (!record.mFullSync) {
            // A requester may have joined without a completion, and calling an empty std::function
            // would throw.
            if (record.mCompletion)
                record.mCompletion();
            continue;
        }
        if (logging)
            AppendContext(restarted, record.mContextName);
        // Cleared so that the next run calls this requester back; left set, it would be queued and
        // restarted without end.
        record.mFullSync = false;
        waiting.push_back(std::move(record));
    }
    restarted += "\n]";

    if (waiting.empty())
        return;
    Auth_SyncLog::Both(eZovLog_Severity_Info, restarted,
                       "%s: %d callbacks wanted full sync, restarting for contexts:", finishName,
                       static_cast<int>(waiting.size()));
    // Set before restart, so the next run can read it.
    contextName = waiting.front().mContextName;
    if (restart)
        restart();
}

} // namespace Auth_SyncHandBack
