#pragma once
// Stand-in of the analytics client's product-analytics switch: the one
// process-wide flag the analytics code obeys. The analytics client replaces
// it.

#include <atomic>

class Cloud_Analytics {
public:
    // Logs the new state when it changes.
    static void SetProductAnalyticsEnabled(bool enabled);
    static bool IsProductAnalyticsEnabled() { return sProductAnalytics.load(); }

private:
    static inline std::atomic<bool> sProductAnalytics{true};
};
