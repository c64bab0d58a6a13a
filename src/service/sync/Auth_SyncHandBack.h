#pragma once
// The hand-back that ends every cloud sync run, plug-ins and apps alike: the
// requesters that did not ask for a full sync are called back; those that did
// go back into the state's waiting list with the flag cleared, and when the
// list is not empty (also through requesters that joined from inside a
// callback) the same state runs once more under the first waiting context.

#include "service/sync/CloudSyncCompletion.h"

#include <functional>
#include <string>
#include <vector>

namespace Auth_SyncHandBack {

// taken: the records taken out of the state (the state already reset);
// waiting and contextName: the state's list and context name; restart starts
// the state's next run. finishName heads the log lines.
void Run(const char* finishName, std::vector<CloudSyncCompletion> taken,
         std::vector<CloudSyncCompletion>& waiting, std::string& contextName,
         const std::function<void()>& restart);

} // namespace Auth_SyncHandBack
