/*
 * Checks how configuration text becomes a HelperConfig. Repeated allow lines add up, blanks and
 * comments are dropped, a bad line is refused by number, and a file that does not exist loads as a
 * configuration without clients.
 */
#include "HelperConfig.h"

#include <gtest/gtest.h>

namespace {

TEST(HelperConfig, ReadsKeysAndComments)
{
    HelperConfig c;
    std::string error;
    ASSERT_TRUE(HelperConfig::Parse("# clients\nallow = /usr/bin/a\n allow=/usr/bin/b # second\n"
                                    "socket_group = audio\ninstaller = /opt/inst\n\n",
                                    c, error))
        << error;
    EXPECT_EQ(c.mAllowedClients, (std::vector<std::string>{"/usr/bin/a", "/usr/bin/b"}));
    EXPECT_EQ(c.mSocketGroup, "audio");
    EXPECT_EQ(c.mInstaller, "/opt/inst");
    // The text above does not set this key, so the value is the default.
    EXPECT_EQ(c.mServiceManager, "/usr/bin/systemctl");
}

TEST(HelperConfig, RefusesBadLines)
{
    for (const char* text :
         {"allow = relative/prog\n", "colour = blue\n", "allow\n", "module_loader =\n"}) {
        HelperConfig c;
        // Set beforehand to show that a refused text leaves the caller's object alone.
        c.mSocketGroup = "kept";
        std::string error;
        EXPECT_FALSE(HelperConfig::Parse(text, c, error)) << text;
        EXPECT_NE(error.find("line 1"), std::string::npos) << error;
        EXPECT_EQ(c.mSocketGroup, "kept");
    }
}

TEST(HelperConfig, MissingFileMeansNoClients)
{
    HelperConfig c;
    // Filled first, so the test passes only if Load empties the list.
    c.mAllowedClients = {"/x"};
    std::string error;
    ASSERT_TRUE(HelperConfig::Load("/nonexistent/helper.conf", c, error));
    EXPECT_TRUE(c.mAllowedClients.empty());
}

} // namespace
