#pragma once
// The start-up and shutdown steps of the application as a list of names, in
// the order they ran: the stand-ins of the services that are not built yet
// and the daemon record each step, so the order can be checked without them.
// Any thread.

#include <string>
#include <vector>

namespace AuthApp_Trace {
void Add(std::string step);
// The steps so far; the list is emptied.
std::vector<std::string> Take();
} // namespace AuthApp_Trace
