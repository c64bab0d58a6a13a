#pragma once
// The control messages the sim received, one line each as the sim decodes
// them: "<device> query 0x63", "<device> gpio fields 1 20/20" (mask/values),
// "<device> reset 0", "<device> rate 48000", the maker's node messages byte
// for byte ("<device> node 01 01 00 00 00 00"); a congestion delay other
// than the client's shows first.

#include "DanteSimFixture.h"

#include "service/dante/Dante_ConMon.h"
#include "service/dante/Dante_ConMonHost.h"
#include "service/dante/Dante_Device.h"
#include "service/dante/Dante_Devices.h"
#include "service/dante/Dante_Senders.h"
#include "service/dante/testing/Dante_KitSim.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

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

// The two bytes of this process's node message id as "hh hh".
inline std::string NodeIdText()
{
    const std::array<uint8_t, 2> id = GetNodeMessageId();
    char text[8];
    std::snprintf(text, sizeof text, "%02x %02x", id[0], id[1]);
    return text;
}

// The service over the sim with the ConMon link connected and ready: the
// messages the devices are sent, tick by tick.
class DanteLinkFixture : public DanteSimFixture {
protected:
    static constexpr std::chrono::milliseconds kTick{50};

    // Starts the service with these devices and makes monitoring ready.
    void StartWithDevices(const std::vector<std::string>& names)
    {
        mSim->SetConfigurationService(TwoAdapters());
        for (const std::string& name : names)
            mSim->AddNetworkDevice({name});
        StartService();
        DrainMainLoop();
        mSim->SetConMonState(Dante_ConMon::kConnected);
        mSim->EmitConMonEvent(0x10, true, false);
        Pass();
        Pass();
        AdvanceBy(Dante_ConMonHost::kReadyDelay);
        ASSERT_TRUE(mService->GetConMonHost()->IsReady());
    }

    // One processing pass of the kit and what it posted.
    void Pass()
    {
        static_cast<void>(mSim->dante_runtime_process(mService->GetGlobals()->GetRuntime()));
        DrainMainLoop();
    }

    void Message(const std::string& name, const Dante_KitSim::Bytes& body,
                 const Dante_KitSim::Bytes& head = Dante_KitSim::Head(0, {}))
    {
        mService->GetDevicesFolder()->HandleMonitoringMessage(name, Dante_Device::kStatusChannel, 0,
                                                              head, body);
    }

    // The versions message that gives the device its model (and the maker's
    // models their type).
    void SetModel(const std::string& name, const std::string& model)
    {
        Message(name, Dante_KitSim::ManfVersionsBody(1, 0, 0, 1, "Zovra", model));
    }

    // What went out on the next send tick, without the lines of skip (the
    // 5 s GPIO poll of an R4Q node, say).
    std::vector<std::string> Sent(const std::string& skip = std::string())
    {
        AdvanceBy(kTick);
        std::vector<std::string> out;
        for (const Dante_KitSim::Control& c : mSim->TakeControls())
            if (std::string line = DescribeControl(c); line != skip)
                out.push_back(std::move(line));
        return out;
    }
};

} // namespace dantetest
