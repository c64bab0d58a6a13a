#pragma once
// The control messages the sim received, one line each as the sim decodes
// them: "<device> query 0x63", "<device> gpio fields 1 20/20" (mask/values),
// "<device> reset 0", "<device> rate 48000", the maker's node messages byte
// for byte ("<device> node 01 01 00 00 00 00"); a congestion delay other
// than the client's shows first.

#include "service/dante/Dante_Senders.h"
#include "service/dante/testing/Dante_KitSim.h"

#include <cstdio>
#include <string>

namespace dantetest {

inline constexpr Dante_KitSim::Id64 kAudinate = {'A', 'u', 'd', 'i', 'n', 'a', 't', 'e'};
inline constexpr Dante_KitSim::Id64 kZovra = {'Z', 'o', 'v', 'r', 'a', 'I', 'n', 'c'};

// A control as one line: "<device> <what>".
inline std::string DescribeControl(const Dante_KitSim::Control& c)
{
    char text[64];
    std::string line = c.device + " ";
    if (c.vendor == kZovra) {
        line += "node";
        for (const uint8_t b : c.body) {
            std::snprintf(text, sizeof text, " %02x", b);
            line += text;
        }
        return line;
    }
    if (c.vendor != kAudinate)
        return line + "foreign vendor";
    const Dante_KitSim::AudinateControl d = Dante_KitSim::DecodeControl(c.body);
    if (!d.wellFormed)
        return line + "malformed";
    if (d.congestionDelay != kDanteCongestionDelay)
        line += "delay " + std::to_string(d.congestionDelay) + " ";
    switch (d.type) {
    case Dante_KitSim::kGpioControl:
        line += "gpio fields " + std::to_string(d.gpioFields);
        for (const auto& [mask, values] : d.gpioStates) {
            std::snprintf(text, sizeof text, " %x/%x", mask, values);
            line += text;
        }
        return line;
    case Dante_KitSim::kSysResetControl:
        return line + "reset " + std::to_string(d.resetMode);
    case Dante_KitSim::kSampleRateControl:
        return line + "rate " + std::to_string(d.rate);
    default:
        std::snprintf(text, sizeof text, "query 0x%x", d.type);
        return line + text;
    }
}

} // namespace dantetest
