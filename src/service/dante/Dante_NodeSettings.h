#pragma once
// The settings of one node in a preset, as the preset file names them.

#include <cstdint>
#include <string>

struct Dante_NodeSettings {
    std::string macAddress;
    std::string defaultName;
    bool mute = false;
    bool v48 = false;
    bool phaseInvert = false;
    bool lowCut = false;
    bool micPad = false;
    int32_t gain = 0;
    int32_t zmatrix = 0;
};
