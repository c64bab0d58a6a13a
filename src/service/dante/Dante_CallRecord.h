#pragma once
// The calls that reach the Dante client's parts still to come (the devices
// folder, the browser host and the ConMon host), in order, one line each:
// those parts record what the service asks of them until they do the work.

#include <string>
#include <vector>

void Dante_RecordCall(std::string line);
// The lines recorded since the last take, oldest first; empties the record.
std::vector<std::string> Dante_TakeRecordedCalls();
