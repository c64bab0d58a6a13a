/*
 * Pins the accepted sample rates to six exact values from 44100 to 192000, and rejects near misses
 * such as 47999.999, other rates, zero, negatives, NaN and infinity.
 */
#include "runtime/audio/ZovSampleRate.h"

#include <gtest/gtest.h>

#include <limits>

TEST(ZovSampleRateTest, OnlyTheWholeSupportedRatesAreValid)
{
    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0})
        EXPECT_TRUE(IsValidSampleRate(rate)) << rate;
    for (double rate :
         {48000.5, 47999.999, 32000.0, 384000.0, 22050.0, 0.0, -48000.0,
          std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(IsValidSampleRate(rate)) << rate;
}
