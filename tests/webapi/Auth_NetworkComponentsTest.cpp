// Component data of plug-in and content-package versions: the version
// passes and the components request.

#include "VersionsFixture.h"
#include "platform/ZovPlatformInfo.h"

namespace {

using webapitest::Answer;
using webapitest::Outcome;

const std::string kNetworkComponentsVersions = "/plugins/7/versions";
// Two entries, so that the size of the reply tells it from the version list in kOne, which has
// one.
const Answer kComponents{200, R"([{"name":"a.zip"},{"name":"root.json"}])", "", ""};

// One scripted run of GetComponentData. The answers in versions and the names in platforms go in
// step: the first answer belongs to the query for the first platform, and a second pair means that
// a fallback pass is expected.
struct ComponentCase {
    const char* name;
    bool platformIndependent;
    bool thin;
    std::vector<Answer> versions;       // answers of the version queries, in order
    std::vector<std::string> platforms; // "platform" of each version query sent
    int64_t componentsOf;               // the version id whose components are asked, 0 for none
    const char* code;                   // "" on success
    const char* messageEnd;             // the error message's end
    const char* line;                   // a line expected, or nullptr
};

class WebApiVersionsComponentsTest : public webapitest::VersionsFixture,
                                     public ::testing::WithParamInterface<ComponentCase> {};

// Scripts the version queries and, where one should succeed, the components request for the id
// found. It then checks the URLs in order before looking at the error, the reply and the log.
TEST_P(WebApiVersionsComponentsTest, PassesAndComponents)
{
    const ComponentCase& c = GetParam();
    // Has to be set before the request: it decides whether a plug-in is first looked up for the
    // thin platform. Platform-independent content asks for plain "mac" even when it is set.
    SetThin(c.thin);
    mLink->Script(kNetworkComponentsVersions, c.versions);
    // With 0 no components answer is scripted, because the run should end after the version
    // queries.
    if (c.componentsOf)
        mLink->Script(kNetworkComponentsVersions + "/" + std::to_string(c.componentsOf) +
                          "/components",
                      {kComponents});
    Outcome outcome;
    Auth_Network::Current().GetComponentData(7, "1.2", {"beta", "rc"}, c.platformIndependent,
                                             Record(outcome));
    Finish(outcome);

    const std::vector<std::string> sent = SentURLs();
    // An assertion that stops the test, since the lines below index into sent and take its last
    // element. ContentFoundInAll, for example, needs two version queries and one components
    // request, three in all.
    ASSERT_EQ(sent.size(), c.platforms.size() + (c.componentsOf ? 1 : 0));
    for (size_t i = 0; i < c.platforms.size(); ++i) {
        // "thin" is a placeholder in the table: the real name depends on the machine running the
        // test, for instance mac_arm64 if the architecture is arm64.
        std::string platform = c.platforms[i];
        if (platform == "thin")
            platform = "mac_" + GetMachineArchitecture();
        EXPECT_EQ(sent[i], std::string(kBase) + kNetworkComponentsVersions +
                               "?order_as=desc&order_by=version&per_page=1&phase=beta&phase=rc&"
                               "platform=" +
                               platform + "&version=1.2");
    }
    EXPECT_EQ(outcome.error.mCode, c.code);
    if (c.componentsOf) {
        // No "match_by" from the public entry.
        EXPECT_EQ(sent.back(), std::string(kBase) + kNetworkComponentsVersions + "/" +
                                   std::to_string(c.componentsOf) + "/components");
        EXPECT_EQ(outcome.reply->Size(), 2u);
    }
    const std::string& message = outcome.error.mMessage;
    const std::string end = c.messageEnd;
    // The size is tested first because the subtraction is unsigned and would wrap around for a
    // message shorter than the expected end.
    EXPECT_TRUE(message.size() >= end.size() &&
                message.compare(message.size() - end.size(), end.size(), end) == 0)
        << message;
    if (c.line) {
        EXPECT_EQ(Count(c.line), 1u) << c.line;
    }
}

// A successful answer without versions. It lets the search go on to the next platform, if there is
// one, and becomes auth.version_not_found only when no pass finds anything.
const Answer kNone{200, "[]", "", ""};
// The id does not fit in 32 bits, so the components URL also checks that it is carried through
// whole.
const Answer kOne{200, R"([{"id":5000000000,"version":"1.2"}])", "", ""};
// This 500 uses up a single request: in the content cases the next one sent is already the query
// for "all", not a repeat for "mac".
const Answer kDown{500, R"({"message":"down"})", "", ""};
const Answer kGone{404, R"({"message":"gone"})", "", ""};

// The table fixes the order of the passes. A plug-in asks for the thin platform if set, then
// "mac"; content asks for "mac", then "all". For content, a per-host error does not stop the
// search: an error of the "all" pass replaces it, an empty "all" pass brings it back, and two
// empty passes give auth.version_not_found. So 500 then 404 reports the 404, while 500 then an
// empty list reports the 500. A version record whose id is text, such as "5", is a data error and
// no components are requested.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebApiVersionsComponentsTest,
    ::testing::Values(
        ComponentCase{"PluginFound",
                      false,
                      false,
                      {kOne},
                      {"mac"},
                      5000000000,
                      "",
                      "",
                      "GetComponentData - started: cloudPluginID - 7"},
        ComponentCase{"PluginThinFirst",
                      false,
                      true,
                      {{200, R"([{"id":42,"version":"1.2","platform":"mac_arm64"}])", "", ""}},
                      {"thin"},
                      42,
                      "",
                      "",
                      "thin binary (mac_arm64)"},
        ComponentCase{"PluginThinMissing",
                      false,
                      true,
                      {kNone, kOne},
                      {"thin", "mac"},
                      5000000000,
                      "",
                      "",
                      nullptr},
        ComponentCase{"PluginNotFound",
                      false,
                      false,
                      {kNone},
                      {"mac"},
                      0,
                      "auth.version_not_found",
                      "GetComponentData: PluginID: 7, Version: 1.2 is not found",
                      nullptr},
        ComponentCase{"PluginQueryFailed",
                      false,
                      false,
                      {kGone},
                      {"mac"},
                      0,
                      "auth.remote_server_error",
                      "Error 404: gone",
                      nullptr},
        ComponentCase{"PluginRecordWithoutId",
                      false,
                      false,
                      {{200, R"([{"id":"5","version":"1.2"}])", "", ""}},
                      {"mac"},
                      0,
                      "auth.remote_data_error",
                      "the version record has no valid id",
                      nullptr},
        ComponentCase{"ContentFoundPerHost",
                      true,
                      true,
                      {kOne},
                      {"mac"},
                      5000000000,
                      "",
                      "",
                      "cloudPluginID - 7 (platform independent, per-host)"},
        ComponentCase{"ContentFoundInAll",
                      true,
                      false,
                      {kNone, kOne},
                      {"mac", "all"},
                      5000000000,
                      "",
                      "",
                      "cloudPluginID - 7 (platform independent, all)"},
        ComponentCase{"ContentPerHostErrorSurfaces",
                      true,
                      false,
                      {kDown, kNone},
                      {"mac", "all"},
                      0,
                      "auth.remote_server_error",
                      "Error 500: down",
                      "Version: 1.2 \xE2\x80\x94 fallback also empty; surfacing original"},
        ComponentCase{"ContentNoneAnywhere",
                      true,
                      false,
                      {kNone, kNone},
                      {"mac", "all"},
                      0,
                      "auth.version_not_found",
                      " is not found (after per-host + all fallback)",
                      nullptr},
        ComponentCase{"ContentAllPassErrorWins",
                      true,
                      false,
                      {kDown, kGone},
                      {"mac", "all"},
                      0,
                      "auth.remote_server_error",
                      "Error 404: gone",
                      "per-host pass errored ('auth.remote_server_error'); retrying with "
                      "?platform=all"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
