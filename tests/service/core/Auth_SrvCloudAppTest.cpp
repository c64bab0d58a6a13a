// The served application object: its property names and defaults, the
// setters that publish only real changes, previous and synthetic versions,
// the error key it keeps, and borrowing from an install provider.

#include "service/served/Auth_SrvCloudApp.h"

#include "service/core/CloudAppTestSupport.h"
#include "support/FeatureKeyValues.h"
#include "support/HasErrorKey.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using apptest::Json;
using apptest::Read;

namespace {

// Members are built in the order written, so the temporary home, the feature keys and the log
// capture are in place before mApp is constructed. They are destroyed in reverse, so mNotified
// goes before the object it watches.
class CloudAppTest : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        // Watching starts after construction and the base set-up, so the record holds just the
        // changes a test body makes itself.
        VirtualTimeFixture::SetUp();
        mNotified.Watch(*mApp);
    }
    void TearDown() override
    {
        // The links are static and shared by the application objects of the whole process. Without
        // this reset, links set by one test would still answer in the next.
        Auth_SrvCloudApp::ResetLinksForTesting();
        VirtualTimeFixture::TearDown();
    }

    zovtest::TempHome mHome;
    zovtest::FeatureKeyValues mKeys;
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    // 42 is the id and also the prefix of the recorded lines, as in "42 version". The second
    // argument is the install type, and 1 reads as "bundle".
    std::shared_ptr<Auth_SrvCloudApp> mApp = std::make_shared<Auth_SrvCloudApp>(42, 1);
    apptest::Notified mNotified;
};

} // namespace

TEST_F(CloudAppTest, ListsItsThirtyEightNamesInOrderWithTheirDefaults)
{
    // The whole vector is compared, so order and number count as well as spelling. A new property
    // has to be entered here at the place where GetPropertyNames gives it.
    std::vector<std::string> names;
    mApp->GetPropertyNames(names);
    const std::vector<std::string> expected = {"type",
                                               "id",
                                               "name",
                                               "description",
                                               "version",
                                               "installed_version",
                                               "running_version",
                                               "previous_versions",
                                               "compatibility",
                                               "update_capped",
                                               "update_cap_max_version",
                                               "update_cap_reason",
                                               "release_notes",
                                               "phase",
                                               "platform",
                                               "install_url",
                                               "update_url",
                                               "url_expires_at",
                                               "aggressive_update_needed",
                                               "analytics",
                                               "logging",
                                               "errors",
                                               "app_data",
                                               "app_meta",
                                               "user_meta",
                                               "user_data",
                                               "config_data",
                                               "install_type",
                                               "install_state",
                                               "percent_complete",
                                               "error_code",
                                               "update_available",
                                               "location",
                                               "path_to_installer",
                                               "can_cancel_install",
                                               "is_busy",
                                               "synthetic_versions",
                                               "reboot_status",
                                               "reboot_session",
                                               "error_description"};
    EXPECT_EQ(names, expected);

    // The values are JSON text, which is why strings carry their own quotes and an unset value
    // reads null. The "-" in the last row is what Read gives for a name the object does not have.
    const std::vector<std::pair<const char*, const char*>> defaults = {
        {"type", "\"cloud_app\""},      {"id", "42"},
        {"install_type", "\"bundle\""}, {"install_state", "\"none\""},
        {"can_cancel_install", "true"}, {"is_busy", "false"},
        {"percent_complete", "0.0"},    {"error_code", "null"},
        {"previous_versions", "null"},  {"synthetic_versions", "null"},
        {"reboot_status", "\"\""},      {"analytics", "null"},
        {"update_available", "false"},  {"url_expires_at", "0"},
        {"error_description", "null"},  {"no_such_property", "-"}};
    for (const auto& [name, value] : defaults)
        EXPECT_EQ(Read(*mApp, name), value) << name;
    // No name was set, so the id in decimal takes its place.
    EXPECT_EQ(mApp->GetName(), "42");

    int borrowed = 0;
    // Counting over the object's own list ties the borrowed set to real names. The same 29 comes
    // back as the number of notifications when a provider is bound or unbound, so moving a
    // property into or out of the set changes both tests.
    for (const std::string& name : names)
        borrowed += Auth_SrvCloudApp::IsBorrowedProperty(name) ? 1 : 0;
    EXPECT_EQ(borrowed, 29);
    EXPECT_FALSE(Auth_SrvCloudApp::IsBorrowedProperty(""));
}

TEST_F(CloudAppTest, InstallTypeAndStateNamesReadNoValueForOtherNumbers)
{
    // 0 and 8 lie just outside the known numbers. The setter accepts them, and the property then
    // reads null instead of keeping the former text.
    const std::vector<std::pair<int32_t, const char*>> types = {{0, "null"},
                                                                {5, "\"kelto2_installer\""},
                                                                {6, "\"kelto2_zovc_installer\""},
                                                                {7, "\"inno_installer\""},
                                                                {8, "null"}};
    for (const auto& [type, text] : types) {
        mApp->SetInstallType(type);
        EXPECT_EQ(Read(*mApp, "install_type"), text) << type;
    }
    // 9 has no name although 2, 11 and 13 have one, so the names do not form an unbroken range and
    // a check of the upper end alone would not do.
    const std::vector<std::pair<int32_t, const char*>> states = {{2, "\"installing_dependencies\""},
                                                                 {9, "null"},
                                                                 {11, "\"cancelling\""},
                                                                 {13, "\"complete\""}};
    for (const auto& [state, text] : states) {
        mApp->SetInstallState(state);
        EXPECT_EQ(Read(*mApp, "install_state"), text) << state;
    }
}

// One row of the setter test. The published lines are compared in order, so a row also fixes which
// property is announced first.
struct SetterCase {
    const char* name;
    // The object comes in as a parameter because the rows are made before a fixture exists, so
    // there is no mApp to capture yet.
    std::function<void(Auth_SrvCloudApp&)> set;
    std::vector<std::string> published; // the first call; the second publishes nothing
};

class CloudAppSetterTest : public CloudAppTest, public ::testing::WithParamInterface<SetterCase> {};

TEST_P(CloudAppSetterTest, PublishesOnlyARealChange)
{
    const SetterCase& row = GetParam();
    // Take returns the lines recorded so far and empties the record, so the second Take shows the
    // repeated call alone.
    row.set(*mApp);
    EXPECT_EQ(mNotified.Take(), row.published);
    row.set(*mApp);
    EXPECT_TRUE(mNotified.Take().empty());
}

// Some rows show what counts as a change. "json_by_content" parses a new document on each call, so
// equality has to go by content and not by address. "error_code" announces no description, because
// the text was null before and stays null. "no_error_while_none" puts null over null and publishes
// nothing even the first time.
INSTANTIATE_TEST_SUITE_P(
    Setters, CloudAppSetterTest,
    ::testing::Values(
        SetterCase{
            "description", [](auto& a) { a.SetDescription("Kelto Labs"); }, {"42 description"}},
        SetterCase{
            "version_then_update",
            [](auto& a) {
                // With build 1.0.0 installed and no catalogue version yet, only installed_version
                // is announced. SetVersion("1.1") then finds 1.1 above 1.0.0, which adds
                // update_available and the move of install_state. On the second run both values
                // are equal and nothing follows.
                a.SetInstalledBuild("0001.0000.0000.000000", {});
                a.SetVersion("1.1");
            },
            // The idle app offers the update it found.
            {"42 installed_version", "42 version", "42 update_available", "42 install_state"}},
        SetterCase{"json_by_content",
                   [](auto& a) { a.SetAppData(Json(R"({"a":[1,2]})")); },
                   {"42 app_data"}},
        SetterCase{"expiry", [](auto& a) { a.SetURLExpiresAt(1700000000); }, {"42 url_expires_at"}},
        SetterCase{"error_code",
                   [](auto& a) { a.SetErrorCode("auth.swupdate_invalid_url"); },
                   {"42 error_code"}},
        SetterCase{"no_error_while_none", [](auto& a) { a.SetErrorCode(nullptr); }, {}},
        SetterCase{"error_with_its_text",
                   [](auto& a) { a.SetError("auth.dependency_installation_error", "p1 failed"); },
                   {"42 error_code", "42 error_description"}},
        SetterCase{"percent", [](auto& a) { a.SetPercentComplete(100); }, {"42 percent_complete"}},
        SetterCase{"user_data", [](auto& a) { a.SetUserData(R"({"k":1})"); }, {"42 user_data"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloudAppTest, AnErrorsTextGoesWithItsKey)
{
    // Another key, no key, or a null key with a text: no text stays behind.
    const std::vector<std::function<void(Auth_SrvCloudApp&)>> ends = {
        [](auto& a) { a.SetErrorCode("auth.swupdate_invalid_url"); },
        [](auto& a) { a.SetErrorCode(nullptr); },
        [](auto& a) { a.SetError(nullptr, "a text without a key"); },
    };
    // Each round sets the same key and text anew, so the three ways of ending an error start from
    // the same state, whatever the round before left behind.
    for (size_t i = 0; i < ends.size(); ++i) {
        mApp->SetError("auth.dependency_installation_error", "p1 failed");
        EXPECT_EQ(Read(*mApp, "error_description"), "\"p1 failed\"") << i;
        // Drops the lines of SetError itself, so that the check below sees just what the ending
        // call publishes.
        mNotified.Take();
        ends[i](*mApp);
        EXPECT_EQ(Read(*mApp, "error_description"), "null") << i;
        // The key is announced before the text. In the third case the text passed along with a
        // null key is dropped, so the description still goes from "p1 failed" to null.
        EXPECT_EQ(mNotified.Take(),
                  (std::vector<std::string>{"42 error_code", "42 error_description"}))
            << i;
    }
}

TEST_F(CloudAppTest, KeepsACopyOfAnErrorKeyMadeAtRunTime)
{
    {
        std::string made = std::string("auth.") + "install_failed";
        mApp->SetErrorCode(made.c_str());
        // Overwrites the characters in place, and the block's end then frees them. An object that
        // had kept the pointer would read x's or freed memory below, not the key.
        made.assign(made.size(), 'x');
    }
    EXPECT_EQ(Read(*mApp, "error_code"), "\"auth.install_failed\"");
    // The log line shows the old key as empty quotes when there was none.
    EXPECT_TRUE(mLog.Contains("SetErrorCode - : error_code '' -> 'auth.install_failed'"));
}

TEST_F(CloudAppTest, PreviousVersionsReadInByteOrderAndSyntheticOnesFromTheirMetadata)
{
    // The parsed text is a temporary, so its content is copied with the record's own allocator.
    // The record can then outlive it.
    const auto record = [](const std::string& text) {
        auto document = std::make_shared<ZovJsonDocument>();
        document->CopyFrom(Json(text), document->GetAllocator());
        return document;
    };
    // Two of the four can yield a synthetic entry: the app_meta of 2.0 does not parse, and 0.9 has
    // none. In 1.10.0 a version that is the number 7 and one that is missing both read as empty
    // text, and the parts keep the order of the metadata.
    Auth_SrvCloudApp::PreviousVersions versions = {
        {"1.9.0", record(R"({"app_meta":"{\"DSP\":{\"version\":\"4.1\"}}"})")},
        {"2.0", record(R"({"app_meta":"not json"})")},
        {"1.10.0", record(R"({"app_meta":"{\"FPGA\":{\"version\":7},\"DSP\":{}}"})")},
        {"0.9", record(R"({"id":3})")}};
    mApp->SetPreviousVersions(versions);
    EXPECT_EQ(mNotified.Take(),
              (std::vector<std::string>{"42 previous_versions", "42 synthetic_versions"}));
    // Byte order puts "1.10.0" before "1.9.0", because '1' sorts before '9' at the third
    // character. It is not the order of the version numbers.
    EXPECT_EQ(Read(*mApp, "previous_versions"), R"(["0.9","1.10.0","1.9.0","2.0"])");
    EXPECT_EQ(Read(*mApp, "synthetic_versions"),
              R"([{"Synthetic":"1.10.0","FPGA":"","DSP":""},{"Synthetic":"1.9.0","DSP":"4.1"}])");

    // The sync makes new records every time: equal content is no change.
    Auth_SrvCloudApp::PreviousVersions same;
    // Writing each document out and parsing it again gives new pointers with the same content, so
    // a comparison of the shared pointers would report a change here.
    for (const auto& [version, document] : versions)
        same[version] = record(ZovVar::ToJSONString(*document));
    mApp->SetPreviousVersions(same);
    EXPECT_TRUE(mNotified.Take().empty());
    // Only the id inside the 0.9 record differs. Both lists read as before, yet both are
    // published, because the change is judged by the records and not by the text served.
    same["0.9"] = record(R"({"id":4})");
    mApp->SetPreviousVersions(same);
    EXPECT_EQ(mNotified.Take().size(), 2u);
    EXPECT_EQ(mApp->GetPreviousVersionRecord("0.9")->operator[]("id").GetInt(), 4);
    // The lookup goes by the exact key: "0.9.0" does not find "0.9", and a version that is not
    // there gives null.
    EXPECT_EQ(mApp->GetPreviousVersionRecord("0.9.0"), nullptr);
}

TEST_F(CloudAppTest, ClientsMayWriteNoPropertyButUserData)
{
    EXPECT_FALSE(mApp->IsPropertyReadOnly("user_data"));
    for (const char* name : {"installed_version", "install_state"}) {
        EXPECT_TRUE(mApp->IsPropertyReadOnly(name)) << name;
        // The refusal goes by the property's name and comes back as an error key. The service's
        // own typed setters still change these two properties.
        EXPECT_THAT(mApp->SetPropertyValueImpl(name, Json(R"("x")")),
                    zovtest::HasErrorKey(ZovSrv_ErrorKeys::kInvalidProperty))
            << name;
    }
}

TEST_F(CloudAppTest, ABoundProviderLendsItsInstallLifeCycleAndItsChanges)
{
    // The provider has its own id, so the one shared record can tell its lines, "7 ...", from
    // those of the borrower, "42 ...".
    auto provider = std::make_shared<Auth_SrvCloudApp>(7, 1);
    mNotified.Watch(*provider);
    provider->SetVersion("3.2");
    provider->SetInstallState(Auth_SrvCloudApp::eInstallState_Downloading);
    // analytics is not borrowed and must stay readable while bound. The object's own version 1.0
    // is borrowed over, and has to come back after the unbinding.
    mApp->SetAnalytics(Json(R"({"fields":{"userId":"u"}})"));
    mApp->SetVersion("1.0");
    mNotified.Take();

    // Binding announces each borrowed property without comparing. Many values are the same on both
    // objects here, such as the empty reboot_status, and the count is still 29.
    mApp->BindInstallProvider(provider);
    const std::vector<std::string> published = mNotified.Take();
    EXPECT_EQ(published.size(), 29u);
    EXPECT_EQ(Read(*mApp, "version"), "\"3.2\"");
    EXPECT_EQ(Read(*mApp, "install_state"), "\"downloading\"");
    EXPECT_EQ(Read(*mApp, "id"), "42");
    EXPECT_EQ(Read(*mApp, "analytics"), R"({"fields":{"userId":"u"}})");

    mApp->BindInstallProvider(provider);
    EXPECT_TRUE(mNotified.Take().empty());

    provider->SetPercentComplete(12.5);
    std::vector<std::string> both = mNotified.Take();
    // Sorted because the order in which the provider reaches its two listeners, the borrower and
    // the record, is not part of what is promised.
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, (std::vector<std::string>{"42 percent_complete", "7 percent_complete"}));
    provider->SetDescription("not borrowed");
    EXPECT_EQ(mNotified.Take(), (std::vector<std::string>{"7 description"}));

    // The object's own values were kept under the borrowed ones, so version goes back from 3.2 to
    // 1.0 without being set again.
    mApp->UnbindInstallProvider();
    EXPECT_EQ(mNotified.Take().size(), 29u);
    EXPECT_EQ(Read(*mApp, "version"), "\"1.0\"");
    provider->SetPercentComplete(50);
    EXPECT_EQ(mNotified.Take(), (std::vector<std::string>{"7 percent_complete"}));

    // A provider that went publishes nothing when unbound, and reads nothing.
    mApp->BindInstallProvider(provider);
    mNotified.Take();
    // The provider was watched last, so the last entry is its own. The entry and the listener are
    // taken off while the object still exists.
    mNotified.mWatched.pop_back();
    provider->RemovePropertyListener(ZovSrv_Object::kAllProperties, &mNotified);
    // Drops the test's reference. The binding does not keep the provider alive, and the reads fall
    // back to the object's own values even before it is unbound.
    provider.reset();
    EXPECT_EQ(Read(*mApp, "version"), "\"1.0\"");
    mApp->UnbindInstallProvider();
    EXPECT_TRUE(mNotified.Take().empty());
}
