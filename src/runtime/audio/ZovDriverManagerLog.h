#pragma once
// Log lines of the device manager and its enumeration, in "AudioDevice".
// Device names, IDs and paths can make a line longer than a formatted log
// text holds, so each line is formatted whole, after the category's gate.

#include "foundation/log/ZovLog.h"
#include "runtime/system/ZovSystemUtilsLog.h"

#define ZOV_AUDIO_LOG(severity, ...)                                                               \
    do {                                                                                           \
        if (ZovLog::IsLineEnabled(eZovLog_Category_AudioDevice, (severity)))                       \
            ZovSystemUtilsLog::Line(eZovLog_Category_AudioDevice, (severity), __VA_ARGS__);        \
    } while (0)
