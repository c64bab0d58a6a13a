#include "runtime/audio/ZovSampleRate.h"

#include <algorithm>

bool IsValidSampleRate(double rate)
{
    // A fractional rate (or NaN) equals none of the whole supported rates.
    return std::find(kZovSupportedSampleRates.begin(), kZovSupportedSampleRates.end(), rate) !=
           kZovSupportedSampleRates.end();
}
