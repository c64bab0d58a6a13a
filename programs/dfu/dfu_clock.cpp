#include "dfu_clock.h"

#include <chrono>
#include <thread>

namespace oskor {

void SystemClock::SleepMs(unsigned int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace oskor
