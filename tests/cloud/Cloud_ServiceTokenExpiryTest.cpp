// Token expiry in virtual wall time: the account service renews a token once
// less than a minute of it is left, as the clock seam tells the time.

#include "cloud/Cloud_Service.h"
#include "foundation/ZovTimeUtils.h"
#include "runtime/dispatch/ZovClock.h"
#include "support/MainLoopFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {

class CloudTokenExpiryTest : public zovtest::VirtualTimeFixture {};

TEST_F(CloudTokenExpiryTest, ATokenIsAboutToExpireOnceLessThanAMinuteOfItIsLeft)
{
    // A wall time far from the real one: only the seam can tell it.
    GetClock().SetWallNow(ZovClock::WallTimePoint{} + std::chrono::hours(24 * 15000));
    const auto service = std::make_shared<Cloud_Service>();
    const auto expiry = std::chrono::time_point_cast<std::chrono::microseconds>(
        ZovClock::WallNow() + std::chrono::seconds(120));
    service->SetAuthToken("token", FormatUtcTimeIso8601(expiry));
    EXPECT_FALSE(service->IsTokenAboutToExpire());
    AdvanceBy(59s); // 61 s left
    EXPECT_FALSE(service->IsTokenAboutToExpire());
    AdvanceBy(2s); // 59 s left
    EXPECT_TRUE(service->IsTokenAboutToExpire());
    GetClock().SetWallNow(ZovClock::WallNow() - std::chrono::hours(1));
    EXPECT_FALSE(service->IsTokenAboutToExpire()) << "the wall clock went back";
}

} // namespace
