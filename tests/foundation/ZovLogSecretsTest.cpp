/*
 * Checks how secrets are kept out of logged command lines and JSON documents. Command lines go
 * through a table of inputs and expected outputs, member names through a list for each answer. A
 * parsed document is masked and then compared as serialized text.
 */
#include "foundation/log/ZovLogSecrets.h"

#include "foundation/ZovVar.h"

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

TEST(LogSecretsTest, PasswordArgumentsAreMaskedInBothForms)
{
    // A masked value is consumed together with its option. In the fifth case the second --password
    // is therefore hidden as the value of the first, and x stays readable. Option names must match
    // whole, so --passwords and -password pass through unchanged.
    struct Case {
        Args in;
        Args out;
    } cases[] = {
        {{"app", "--password", "hunter2", "--user", "me"},
         {"app", "--password", "***", "--user", "me"}},
        {{"app", "--password=hunter2"}, {"app", "--password=***"}},
        {{"app", "--password="}, {"app", "--password=***"}},
        {{"app", "--password"}, {"app", "--password"}}, // nothing follows
        {{"app", "--password", "--password", "x"}, {"app", "--password", "***", "x"}},
        {{"app", "--passwords", "x", "-password", "y"},
         {"app", "--passwords", "x", "-password", "y"}},
        // The account's e-mail address is shown masked.
        {{"app", "--username", "someone@example.com"}, {"app", "--username", "s***@example.com"}},
        {{"app", "--username=someone@example.com"}, {"app", "--username=s***@example.com"}},
        {{"app", "--username"}, {"app", "--username"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZovLogSecrets::MaskArguments(c.in), c.out);
}

TEST(LogSecretsTest, SecretMemberNames)
{
    // Letter case and word separators vary on purpose: snake case, camel case and capitals must
    // all be recognized.
    for (const char* name : {"password", "Cloud_Custom_Request_Header", "access_token",
                             "refreshToken", "client_secret", "Authorization", "api_key"})
        EXPECT_TRUE(ZovLogSecrets::IsSecretName(name)) << name;
    for (const char* name :
         {"workspace_folder", "max_log_files", "cloud_server", "user_agent_app_name"})
        EXPECT_FALSE(ZovLogSecrets::IsSecretName(name)) << name;
}

TEST(LogSecretsTest, DocumentsLoseTheTextsUnderSecretNamesOnly)
{
    // A secret name covers everything nested below it: under "headers" both the array's string and
    // the inner "x" are masked. Only texts are replaced, so the number 5 and the false value
    // survive.
    ZovJsonDocument document;
    ASSERT_TRUE(ZovVar::ParseJSON(document, R"({
        "auth": {"refresh_token": "abc", "expires": 5},
        "headers": ["X-Key: 1", {"x": "y"}],
        "name": "plain",
        "input_row_header_device_channel_name": false,
        "zovlog": {"categories": {"General": "info"}}})"));
    const ZovJsonDocumentPtr masked = ZovLogSecrets::MaskDocument(document);
    EXPECT_EQ(ZovVar::ToJSONString(*masked),
              R"({"auth":{"refresh_token":"***","expires":5},"headers":["***",{"x":"***"}],)"
              R"("name":"plain","input_row_header_device_channel_name":false,)"
              R"("zovlog":{"categories":{"General":"info"}}})");
    // The original is left as it was.
    EXPECT_EQ(std::string(document["auth"]["refresh_token"].GetString()), "abc");
}

} // namespace
