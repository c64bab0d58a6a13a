// The cloud account's request lines keep their whole text.

#include "cloud/Cloud_ServiceLog.h"

#include "cloud/IHTTP_Client.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CloudServiceLog, ARequestLineIsSizedToItsText)
{
    // The capture has to exist before Request() runs, or the line would be gone before the checks
    // look for it.
    zovtest::LogCapture log(eZovLog_Severity_Debug);
    // Well over 400 characters with a marker at the end: a line cut to a smaller fixed buffer
    // would lose the marker and the closing quote.
    const std::string error = "SSL certificate problem: " + std::string(400, 'x') + " (end)";
    Cloud_ServiceLog::Request(eZovLog_Severity_Info, IHTTP_Client::eHTTP_GET, true,
                              "https://api.example/v2/x",
                              "Cloud_Service %s request(%u) finished with HTTP code %d, error "
                              "'%s', for:",
                              "GET", 7u, 0, error.c_str());
    EXPECT_TRUE(log.Contains("error '" + error + "', for:"));
    EXPECT_TRUE(log.Contains("https://api.example/v2/x"));
}

} // namespace
