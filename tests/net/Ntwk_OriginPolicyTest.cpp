/*
 * Checks which web origins and Host headers the policy lets through. The first tests pass the
 * allowed list and own names as arguments, so only the rules decide. The later ones use the
 * shorter calls, which take their settings from feature keys and the machine's own names.
 */
#include "net/Ntwk_OriginPolicy.h"

#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "support/FeatureKeyValues.h"

#include <gtest/gtest.h>

namespace {

// Also used for the bare host table, where origin holds a host without a scheme.
struct OriginCase {
    const char* origin;
    bool allowed;
};

TEST(OriginPolicyTest, LocalPagesAndNonWebOriginsPassOthersAreRefused)
{
    const OriginCase cases[] = {
        {"http://localhost", true},
        {"http://localhost:3000", true},
        {"https://localhost:8443/some/path", true},
        {"ws://localhost:4793", true},
        {"http://127.0.0.1:4793", true},
        {"http://[::1]:4793", true},
        {"http://[0:0:0:0:0:0:0:1]", true},
        {"http://app.localhost:5173", true},
        {"  HTTP://LOCALHOST:3000  ", true},
        {"", true},      // not a browser
        {"   ", true},   // blank is no origin either
        {"chrome-extension://abcdef", true},
        {"file://", true},
        {"vscode-webview://1234", true},
        {"null", false}, // sandboxed and file pages
        {"NULL", false},
        {"localhost", false}, // no scheme
        {"http://192.168.1.5", false},
        {"http://127.0.0.256", false},
        {"http://127.1", false},
        {"http://[::ffff:127.0.0.1]", false},
        {"https://evil.example", false},
        {"http://localhost.evil.example", false},
        {"http://127.0.0.1.evil.example", false},
        {"http://[::1", true}, // unclosed bracket: the host runs to the end
    };
    for (const OriginCase& c : cases) {
        SCOPED_TRACE(c.origin);
        // The empty list leaves the built-in rules as the only way to pass.
        EXPECT_EQ(Ntwk_OriginPolicy::IsOriginAllowed(c.origin, ""), c.allowed);
    }
}

TEST(OriginPolicyTest, LocalHostRules)
{
    const OriginCase cases[] = {
        {"localhost", true},         {".localhost", true},       {"a.b.localhost", true},
        {"127.0.0.1", true},         {"127.255.255.255", true},  {"127..0.0.1", true},
        {"127..0.1", false},         {"127.0.0.1.", false},      {".127.0.0.1", false},
        {"127.0.0.0001", false},     {"128.0.0.1", false},       {"::1", true},
        {"0:0:0:0:0:0:0:1", true},   {"0::1", false},            {"localhost6", false},
        {"", false},
    };
    for (const OriginCase& c : cases) {
        SCOPED_TRACE(c.origin);
        EXPECT_EQ(Ntwk_OriginPolicy::IsLocalHost(c.origin), c.allowed);
    }
}

TEST(OriginPolicyTest, AllowedListEntriesMatchExactlyAfterNormalising)
{
    // Mixes spaces, capitals, both separators and empty entries, which must all be tolerated.
    const std::string list = " https://Tools.Example.com:8443 ;http://lab.example:9000,,";
    EXPECT_TRUE(Ntwk_OriginPolicy::IsOriginAllowed("https://tools.example.com:8443", list));
    EXPECT_TRUE(Ntwk_OriginPolicy::IsOriginAllowed("HTTP://LAB.EXAMPLE:9000", list));
    // The port belongs to the match: 8444 is not 8443, and leaving out 9000 below fails as well.
    EXPECT_FALSE(Ntwk_OriginPolicy::IsOriginAllowed("https://tools.example.com:8444", list));
    EXPECT_FALSE(Ntwk_OriginPolicy::IsOriginAllowed("http://lab.example", list));
    // An empty entry never allows the origin "null".
    EXPECT_FALSE(Ntwk_OriginPolicy::IsOriginAllowed("null", list));
}

TEST(OriginPolicyTest, OnByDefaultAndReadAtEveryRequest)
{
    zovtest::FeatureKeyValues keys;
    EXPECT_TRUE(ConfigKey_CheckWebOrigins.Get());
    EXPECT_FALSE(Ntwk_OriginPolicy::IsRequestAllowed("http://192.168.1.5"));
    EXPECT_TRUE(Ntwk_OriginPolicy::IsRequestAllowed("http://localhost:3000"));

    keys.Set("allowed_web_origins", "http://192.168.1.5");
    EXPECT_TRUE(Ntwk_OriginPolicy::IsRequestAllowed("http://192.168.1.5"));

    // The list is emptied first, so only the switch can explain why the address now passes.
    keys.Set("allowed_web_origins", "");
    keys.Set("check_web_origins", false);
    EXPECT_TRUE(Ntwk_OriginPolicy::IsRequestAllowed("http://192.168.1.5"));
    EXPECT_TRUE(Ntwk_OriginPolicy::IsRequestAllowed("null"));
}

TEST(OriginPolicyTest, HostHeaderMustNameThisMachine)
{
    struct HostCase {
        const char* host;
        bool allowRemote;
        bool allowed;
    };
    // Fixed names keep the table independent of the machine that runs the test.
    const std::vector<std::string> own = {"studio-mac", "studio-mac.local", "192.168.1.20"};
    const HostCase cases[] = {
        {"localhost:4793", false, true},
        {"127.0.0.1:4793", false, true},
        {"[::1]:4793", false, true},
        {"LOCALHOST", false, true},
        {"evil.example:4793", false, false}, // a rebound name
        {"studio-mac:4793", false, false},   // own names only with remote connections
        {"studio-mac:4793", true, true},
        {"Studio-Mac.local.", true, true},
        {"192.168.1.20:4793", true, true},
        {"192.168.1.21:4793", true, false},
        {"evil.example", true, false},
        {"", false, false},
        {"", true, false},
    };
    for (const HostCase& c : cases) {
        SCOPED_TRACE(c.host);
        // The port, letter case and a trailing dot are ignored, so "Studio-Mac.local." matches
        // "studio-mac.local" once remote connections are allowed.
        EXPECT_EQ(Ntwk_OriginPolicy::IsHostHeaderAllowed(c.host, true, c.allowRemote, own),
                  c.allowed);
    }
    // The second argument settles an empty host: with true it was refused above, with false it
    // passes.
    EXPECT_TRUE(Ntwk_OriginPolicy::IsHostHeaderAllowed("", false, false, own));
}

TEST(OriginPolicyTest, OwnNamesHoldTheHostNameAndTheLoopbackAddress)
{
    const std::vector<std::string> names = Ntwk_OriginPolicy::GetOwnHostNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "127.0.0.1"), names.end());
    // An ASSERT, because names.front() below is undefined on an empty vector.
    ASSERT_FALSE(names.empty());

    zovtest::FeatureKeyValues keys;
    keys.Set("allow_remote_connections", true);
    EXPECT_TRUE(Ntwk_OriginPolicy::IsHostHeaderAllowed(names.front() + ":4793", true));
    keys.Set("allow_remote_connections", false);
    // With remote connections off, the machine's own name passes only if it is itself local. The
    // expected value is computed because the first name differs between machines.
    EXPECT_EQ(Ntwk_OriginPolicy::IsHostHeaderAllowed(names.front() + ":4793", true),
              Ntwk_OriginPolicy::IsLocalHost(names.front()));
}

} // namespace
