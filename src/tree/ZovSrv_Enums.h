#pragma once
// Error groups: bit flags that classify an error, written in their text form
// as the "error_groups" member of error records.

#include <cstdint>
#include <string>

enum ZovSrv_ErrorGroup : uint32_t {
    eErrorGroup_Undefined = 1,
    eErrorGroup_SessionLoad = 2,
    eErrorGroup_Modal = 4,
    eErrorGroup_NoWindow = 8,
    eErrorGroup_MoreInfo = 16,
};

// The name of one group; any other value is reported and reads "undefined".
std::string ErrorGroupToString(uint32_t group);
// The names of the set bits in bit order, as a JSON-like list:
// ["session_load", "modal"]. Bits above 16 are ignored.
std::string ErrorGroupsToString(uint32_t mask);
