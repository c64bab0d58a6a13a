#pragma once
// Audio hardware that tests describe in JSON. The description is an object:
//
//     {
//       "devices": [
//         {"object": 40, "name": "Pellin 8", "manufacturer": "Zovra",
//          "transport": "usb ", "uid": "Zovra:Pellin 8:1", "model_uid": "p8",
//          "inputs": [2, 2], "outputs": [8],
//          "rates": [44100, 48000, [88200, 96000]],
//          "fail": ["model_uid"]}
//       ],
//       "default_input": 40, "default_output": 40,
//       "bluetooth": [{"address": "00-1A-7D-DA-71-13", "name": "Headset"}],
//       "fail": ["default_input"]
//     }
//
// Per device: "object" (default: its index + 1); the four texts, each absent
// meaning a null text; "transport" four characters (absent: unknown);
// "inputs" and "outputs" the channel count of each buffer (absent: no
// streams); "rates" single rates or [minimum, maximum] ranges (absent: none);
// "fail" the reads that fail ("name", "manufacturer", "transport", "uid",
// "model_uid", "inputs", "outputs", "rates"). At the top: the default devices
// (absent: none, 0), the paired Bluetooth devices (address as six hex bytes
// separated by '-' or ':', optional "name" and "name_or_address", the latter
// defaulting to the name, else the address) and the system object's failing
// reads ("devices", "default_input", "default_output").
//
// A malformed description is refused with a message naming what is wrong;
// the HAL keeps what it had. A failing read answers kUnknownPropertyError,
// a read of an object the description does not hold kBadObjectError.

#include "platform/ZovAudioHALTable.h"

class ZovAudioHALFake : public ZovAudioHALTable {
public:
    ZovAudioHALFake() = default;

    // A HAL with that description; null with a message in error when the
    // description is malformed.
    static std::shared_ptr<ZovAudioHALFake> FromJSON(const std::string& description,
                                                     std::string* error = nullptr);
    // Replaces the description; false (with the message) keeps the old one.
    [[nodiscard]] bool SetDescription(const std::string& description, std::string& error);

    // Makes ZovAudioHAL::Create give this HAL; Uninstall goes back to ALSA.
    static void Install(std::shared_ptr<ZovAudioHALFake> hal);
    static void Uninstall();
};
