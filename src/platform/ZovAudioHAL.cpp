/*
 * Chooses which HAL Create returns, the installed factory's or the platform default, and parses
 * Bluetooth address text.
 */
#include "platform/ZovAudioHAL.h"

#include "platform/ZovPlatformDefaults.h"

#include <cctype>
#include <mutex>

namespace {

std::mutex sMutex;
ZovAudioHAL::Factory sFactory;

} // namespace

std::shared_ptr<ZovAudioHAL> ZovAudioHAL::Create()
{
    // The factory is copied under the lock and run after it is released, so a factory may itself
    // call SetFactory without deadlocking.
    Factory factory;
    {
        std::lock_guard lock(sMutex);
        factory = sFactory;
    }
    if (factory)
        return factory();
    return ZovPlatformDefaults::MakeAudioHAL();
}

void ZovAudioHAL::SetFactory(Factory factory)
{
    std::lock_guard lock(sMutex);
    sFactory = std::move(factory);
}

bool ZovAudioHAL::ParseBluetoothAddress(const std::string& text, std::array<uint8_t, 6>& out)
{
    if (text.size() != 17)
        return false;
    std::array<uint8_t, 6> bytes{};
    for (size_t i = 0; i < 6; ++i) {
        // Each byte takes three characters, so byte 2 has its digits at 6 and 7 and its separator
        // at 5.
        const size_t at = i * 3;
        if (i > 0 && text[at - 1] != '-' && text[at - 1] != ':')
            return false;
        if (!std::isxdigit(static_cast<unsigned char>(text[at])) ||
            !std::isxdigit(static_cast<unsigned char>(text[at + 1])))
            return false;
        bytes[i] = static_cast<uint8_t>(std::stoul(text.substr(at, 2), nullptr, 16));
    }
    out = bytes;
    return true;
}
