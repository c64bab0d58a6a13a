/*
 * Checks how one yes/no choice on product analytics is kept in step between the settings stored on
 * this machine, the signed-in account's user data and the process-wide Cloud_Analytics switch. The
 * tests go through a real Auth_Service, while RecordingApp holds account patches until a test
 * calls their completion with null or an error key. SetChoice brings in a user's choice and
 * AccountValueChanged an account read; the reconcile-pending flag decides whether that read is
 * weighed against the machine's choice or simply followed. The save tests use manual time, because
 * a failed write is retried by a timer.
 */
#include "service/core/Auth_ProductAnalytics.h"

#include "app/AuthApp_ServiceRooms.h"
#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "service/core/Auth_Service.h"
#include "service/core/Auth_Settings.h"
#include "service/served/Auth_SrvCloudApps.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/MakeCloudApp.h"
#include "support/TempHome.h"
#include "telemetry/Cloud_Analytics.h"
#include "tree/ZovSrv_Root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace {

class EmptyFeatureKeyStore : public ZovFeatureKeyStore {
public:
    bool FindValue(const std::string&, Predicate, const Visitor&) const override { return false; }
};

// The desktop application whose account patches are kept for the test to
// answer, in place of the user-data patcher.
class RecordingApp : public Auth_SrvCloudApp {
public:
    // One patch as it was asked for: the value to write and the completion that still waits for
    // its answer.
    struct PatchRequest {
        bool mEnabled;
        PatchFn mCompletion;
    };
    RecordingApp() : Auth_SrvCloudApp(1, 0) { SetName("Zov_Vadazid"); }
    void SetProductAnalyticsEnabled(bool enabled, PatchFn completion) override
    {
        // Nothing is answered here. The request stays open until a test calls mCompletion, so the
        // state between asking and answering can be checked.
        mPatches.push_back({enabled, std::move(completion)});
    }
    std::vector<PatchRequest> mPatches;
};

class AuthProductAnalyticsTest : public zovtest::MainLoopFixture {
protected:
    explicit AuthProductAnalyticsTest(Time time = Time::eReal) : MainLoopFixture(time) {}
    void SetUp() override
    {
        zovtest::MainLoopFixture::SetUp();
        mSettings = Auth_Settings::CreateInstance();
        Auth_ServiceContext context{*mDispatch, mKeys, mRoot, FixtureClock()};
        // The instance is looked up at each call and not captured, so a test may delete the
        // settings and create them again under a running service.
        context.settings = [] { return Auth_Settings::Instance(); };
        // Read through this at each call, so setting mSignedIn in the middle of a test takes
        // effect without telling the service.
        context.isSignedIn = [this] { return mSignedIn; };
        mService = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
        mApps->AddApp(mApp);
        mService->SetAppsFolders(mApps, {});
        // The switch is static and would carry over from the test before; each test starts with it
        // on.
        Cloud_Analytics::SetProductAnalyticsEnabled(true);
    }
    void TearDown() override
    {
        // The service goes first because its context reaches into the settings. The fixture then
        // drops its own reference before the instance is deleted.
        mService.reset();
        mSettings.reset();
        Auth_Settings::DeleteInstance();
        Cloud_Analytics::SetProductAnalyticsEnabled(true);
        zovtest::MainLoopFixture::TearDown();
    }
    Auth_ProductAnalytics& Consent() { return mService->ProductAnalytics(); }
    // The account signs in and its user data arrives.
    void SignInAndRead(bool accountValue)
    {
        mSignedIn = true;
        // The flag has to be set before the value arrives. Without it the value would count as a
        // later read, which is followed even when the machine had opted out.
        Consent().SetReconcilePending(true);
        Consent().AccountValueChanged(*mApp, accountValue);
    }
    std::vector<RecordingApp::PatchRequest>& Patches() { return mApp->mPatches; }

    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    EmptyFeatureKeyStore mKeys;
    ZovSrv_Root mRoot{false, false, false};
    std::shared_ptr<Auth_Settings> mSettings;
    std::shared_ptr<Auth_Service> mService;
    std::shared_ptr<Auth_SrvCloudAppsFolder> mApps = std::make_shared<Auth_SrvCloudAppsFolder>();
    std::shared_ptr<RecordingApp> mApp = std::make_shared<RecordingApp>();
    bool mSignedIn = false;
};

// One combination of the machine's stored choice and the account's value, with the state expected
// after the first read that follows a sign-in.
struct MatrixCase {
    const char* name;
    // Empty means that no choice was ever stored on this machine, which is different from a stored
    // true.
    std::optional<bool> machine;
    bool account; // a missing member or user data counts as true
    bool switchOn;
    std::optional<bool> machineAfter;
    // Number of patches sent to the account. The test also checks that each of them carries false,
    // so a true is never expected to be written here.
    int patchesOfFalse;
};

class AuthProductAnalyticsMatrixTest : public AuthProductAnalyticsTest,
                                       public ::testing::WithParamInterface<MatrixCase> {};

TEST_P(AuthProductAnalyticsMatrixTest, TheFirstReadAfterSignInLetsARefusalWin)
{
    const MatrixCase& row = GetParam();
    // For an unset row the settings are left untouched, so that GetProductAnalytics still returns
    // an empty optional before the read.
    if (row.machine)
        mSettings->SetProductAnalytics(*row.machine);
    SignInAndRead(row.account);
    EXPECT_EQ(Cloud_Analytics::IsProductAnalyticsEnabled(), row.switchOn);
    EXPECT_EQ(mSettings->GetProductAnalytics(), row.machineAfter);
    // A fatal check, so the loop below runs over exactly the expected number of patches.
    ASSERT_EQ(static_cast<int>(Patches().size()), row.patchesOfFalse);
    for (const auto& patch : Patches())
        EXPECT_FALSE(patch.mEnabled);
    // The flag is already down although a patch may still be unanswered, as in the two rows that
    // send one.
    EXPECT_FALSE(Consent().IsReconcilePending());
}

// A false on either side wins. With machine false and account true the switch goes off, the
// machine keeps false and one patch of false is sent. With the machine unset and the account
// false, the false is stored on the machine and nothing is sent. With the machine unset and the
// account true the switch is on, yet the machine stays unset: a yes from the account is not
// copied.
INSTANTIATE_TEST_SUITE_P(
    MachineByAccount, AuthProductAnalyticsMatrixTest,
    ::testing::Values(MatrixCase{"unset_missing", std::nullopt, true, true, std::nullopt, 0},
                      MatrixCase{"unset_true", std::nullopt, true, true, std::nullopt, 0},
                      MatrixCase{"unset_false", std::nullopt, false, false, false, 0},
                      MatrixCase{"true_missing", true, true, true, true, 0},
                      MatrixCase{"true_true", true, true, true, true, 0},
                      MatrixCase{"true_false", true, false, false, false, 0},
                      MatrixCase{"false_missing", false, true, false, false, 1},
                      MatrixCase{"false_true", false, true, false, false, 1},
                      MatrixCase{"false_false", false, false, false, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuthProductAnalyticsTest, LaterReadsFollowTheAccountWhileSignedIn)
{
    mSettings->SetProductAnalytics(false);
    SignInAndRead(true);
    EXPECT_TRUE(
        mLog.Contains("AccountValueChanged: this machine opted out, writing it to the account"));
    // Null reports success. It ends the reconciliation but does not move the switch, which stays
    // off until the account is read again.
    Patches().front().mCompletion(nullptr);
    EXPECT_FALSE(Cloud_Analytics::IsProductAnalyticsEnabled());
    // Reconciled: a later read of true turns the switch on.
    Consent().AccountValueChanged(*mApp, true);
    EXPECT_TRUE(Cloud_Analytics::IsProductAnalyticsEnabled());
}

TEST_F(AuthProductAnalyticsTest, AFailedWriteOfTheMachinesOptOutKeepsTheMachineOff)
{
    mSettings->SetProductAnalytics(false);
    SignInAndRead(true);
    ASSERT_EQ(Patches().size(), 1u);
    // An error key in place of null: the account did not take the opt-out, so the completion
    // raises the pending flag again.
    Patches().front().mCompletion("auth.web_service_timeout");
    EXPECT_TRUE(Consent().IsReconcilePending());
    // The account still reads true: the machine's opt-out wins again.
    Consent().AccountValueChanged(*mApp, true);
    EXPECT_FALSE(Cloud_Analytics::IsProductAnalyticsEnabled());
    // The first patch plus the one sent by this second read. Had the flag stayed down, the read of
    // true would have been followed and the switch turned on.
    EXPECT_EQ(Patches().size(), 2u);
}

TEST_F(AuthProductAnalyticsTest, SignedOutTheChoiceIsStoredAndSwitchesAtOnce)
{
    // Null is the answer for success. Signed out there is no account to write to, so the switch
    // follows the choice without waiting, in both directions.
    EXPECT_EQ(Consent().SetChoice(false), nullptr);
    EXPECT_EQ(mSettings->GetProductAnalytics(), std::optional<bool>(false));
    EXPECT_FALSE(Cloud_Analytics::IsProductAnalyticsEnabled());
    EXPECT_EQ(Consent().SetChoice(true), nullptr);
    EXPECT_TRUE(Cloud_Analytics::IsProductAnalyticsEnabled());
    EXPECT_TRUE(Patches().empty());
}

// A choice made while signed in, the account's answer to the patch, and the state expected once
// that answer is in.
struct ChoiceCase {
    const char* name;
    bool choice;
    const char* patchAnswer; // null: success
    // The switch after the patch was answered but before any account value has come back through
    // AccountValueChanged.
    bool switchOnBeforeReadBack;
    bool reconcilePending;
};

class AuthProductAnalyticsChoiceTest : public AuthProductAnalyticsTest,
                                       public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(AuthProductAnalyticsChoiceTest, SignedInTheMachineKeepsTheChoiceAtOnce)
{
    const ChoiceCase& row = GetParam();
    mSignedIn = true;
    // Settings and switch both start at the opposite of the choice, so a value that matches
    // afterwards was changed by SetChoice and was not there before.
    mSettings->SetProductAnalytics(!row.choice);
    Cloud_Analytics::SetProductAnalyticsEnabled(!row.choice);

    EXPECT_EQ(Consent().SetChoice(row.choice), nullptr);
    // Checked before the patch is answered, and again after it: the machine's copy neither waits
    // for the account nor is rolled back when the account fails.
    EXPECT_EQ(mSettings->GetProductAnalytics(), std::optional<bool>(row.choice));
    ASSERT_EQ(Patches().size(), 1u);
    EXPECT_EQ(Patches().front().mEnabled, row.choice);
    Patches().front().mCompletion(row.patchAnswer);
    EXPECT_EQ(mSettings->GetProductAnalytics(), std::optional<bool>(row.choice));
    EXPECT_EQ(Cloud_Analytics::IsProductAnalyticsEnabled(), row.switchOnBeforeReadBack);
    EXPECT_EQ(Consent().IsReconcilePending(), row.reconcilePending);
}

// A refusal is final and leaves nothing pending, while a timeout leaves the reconciliation pending
// for the next read. Turning off takes effect whatever the answer. For on_patched the switch
// starts at false, the patch succeeds, and it is still false, since only the read back turns it
// on.
INSTANTIATE_TEST_SUITE_P(
    Answers, AuthProductAnalyticsChoiceTest,
    ::testing::Values(ChoiceCase{"off_patched", false, nullptr, false, false},
                      ChoiceCase{"off_refused", false, "auth.patch_user_data_refused", false,
                                 false},
                      ChoiceCase{"off_failed", false, "auth.web_service_timeout", false, true},
                      // Turning on waits for the account's read back.
                      ChoiceCase{"on_patched", true, nullptr, false, false},
                      ChoiceCase{"on_failed", true, "auth.web_service_timeout", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuthProductAnalyticsTest, MissingObjectsAnswerInvalidObjectAndStoreNothing)
{
    mSignedIn = true;
    // Replaces the folders from SetUp with empty ones, so a signed-in choice finds no application
    // to send its patch through.
    mService->SetAppsFolders({}, {});
    EXPECT_STREQ(Consent().SetChoice(false), "zovsrv.invalid_object");
    // The error comes before the local store as well: the settings stay unset and the switch stays
    // on, as SetUp left it.
    EXPECT_EQ(mSettings->GetProductAnalytics(), std::nullopt);
    EXPECT_TRUE(Cloud_Analytics::IsProductAnalyticsEnabled());
}

TEST_F(AuthProductAnalyticsTest, TheMachineChoiceAppliesWithUnsetCountingAsOn)
{
    // Switched off by hand first. Only then does the check below prove that an unset choice turns
    // it on.
    Cloud_Analytics::SetProductAnalyticsEnabled(false);
    Consent().ApplyMachineChoice();
    EXPECT_TRUE(Cloud_Analytics::IsProductAnalyticsEnabled());
    mSettings->SetProductAnalytics(false);
    Consent().ApplyMachineChoice();
    EXPECT_FALSE(Cloud_Analytics::IsProductAnalyticsEnabled());
    EXPECT_TRUE(mLog.Contains("SetProductAnalyticsEnabled - product analytics enabled: no"));
}

// Saves in manual time: a failed write is answered and retried on a timer.
class AuthProductAnalyticsSaveTest : public AuthProductAnalyticsTest {
protected:
    // Manual time makes the retry timer depend on AdvanceBy alone, so the tests neither sleep nor
    // race with it.
    AuthProductAnalyticsSaveTest() : AuthProductAnalyticsTest(Time::eManual) {}
    std::filesystem::path Folder() const
    {
        return std::filesystem::path(mSettings->GetSettingsPath()).parent_path();
    }
    // The settings folder turns into a file, so that nothing can be written.
    void BlockFolder()
    {
        // The folder may not exist before the first save, and the rename needs something to move.
        std::filesystem::create_directories(Folder());
        std::filesystem::rename(Folder(), Folder().string() + ".aside");
        std::ofstream(Folder()) << "x";
    }
    void UnblockFolder()
    {
        // The file that stands in the folder's place has to go first, because a directory cannot
        // be renamed onto a regular file.
        std::filesystem::remove(Folder());
        std::filesystem::rename(Folder().string() + ".aside", Folder());
    }
};

TEST_F(AuthProductAnalyticsSaveTest, AFailedSaveIsAnsweredKeptAndRetriedOnATimer)
{
    BlockFolder();
    EXPECT_STREQ(Consent().SetChoice(false), "zov.file_write_error");
    // The stored value is what reached the disk. It stays empty here while the dirty flag records
    // that a choice still waits to be written.
    EXPECT_EQ(mSettings->GetStoredProductAnalytics(), std::nullopt) << "nothing stored yet";
    EXPECT_TRUE(mSettings->IsDirty());
    UnblockFolder();
    // One second short of the delay the choice must still be waiting; the next step lands exactly
    // on kRetryDelay and the write happens.
    AdvanceBy(Auth_Settings::kRetryDelay - std::chrono::seconds(1));
    EXPECT_TRUE(mSettings->IsDirty());
    AdvanceBy(std::chrono::seconds(1));
    EXPECT_FALSE(mSettings->IsDirty());
    EXPECT_FALSE(mSettings->LastWriteFailed());
    EXPECT_EQ(mSettings->GetStoredProductAnalytics(), std::optional<bool>(false));
    EXPECT_TRUE(std::filesystem::exists(mSettings->GetSettingsPath()));
    // With the folder back, a new choice is saved directly and answers null, without help from the
    // timer.
    EXPECT_EQ(Consent().SetChoice(true), nullptr);
}

// Signed in or out, a choice this machine cannot save is answered so; it is
// kept, in effect, and saved by the retry.
TEST_F(AuthProductAnalyticsSaveTest, AFailedSaveIsAnsweredSignedInAsSignedOut)
{
    // Both rounds share one fixture. Each ends by storing true, so that the false of the next
    // round is a real change again.
    for (const bool signedIn : {false, true}) {
        SCOPED_TRACE(signedIn ? "signed in" : "signed out");
        mSignedIn = signedIn;
        Patches().clear();
        BlockFolder();
        EXPECT_STREQ(Consent().SetChoice(false), "zov.file_write_error");
        EXPECT_EQ(mSettings->GetProductAnalytics(), std::optional<bool>(false));
        EXPECT_FALSE(Cloud_Analytics::IsProductAnalyticsEnabled());
        // A failed local save does not hold back the account: signed in, the patch is sent all the
        // same.
        EXPECT_EQ(Patches().size(), signedIn ? 1u : 0u);
        UnblockFolder();
        AdvanceBy(Auth_Settings::kRetryDelay);
        EXPECT_FALSE(mSettings->LastWriteFailed());
        EXPECT_EQ(mSettings->GetStoredProductAnalytics(), std::optional<bool>(false));
        EXPECT_EQ(Consent().SetChoice(true), nullptr);
    }
}

TEST_F(AuthProductAnalyticsSaveTest, AChoiceLostWithADamagedFileCountsAsNoUntilAnswered)
{
    // The path is taken while the instance still exists, since it is needed after the instance is
    // deleted.
    const std::string path = mSettings->GetSettingsPath();
    mSettings.reset();
    Auth_Settings::DeleteInstance();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The text breaks off inside the word false, so it does not parse. It has to be on disk before
    // CreateInstance reads the settings.
    std::ofstream(path) << R"({"version":3,"product_analytics":fal)";
    mSettings = Auth_Settings::CreateInstance();
    Consent().ApplyMachineChoice();
    // An unset choice would count as on here. A damaged file is told apart from that, because the
    // value lost in it may have been a refusal.
    EXPECT_FALSE(Cloud_Analytics::IsProductAnalyticsEnabled());
    // The account's "yes" does not turn it on, and nothing is written to it.
    SignInAndRead(true);
    EXPECT_FALSE(Cloud_Analytics::IsProductAnalyticsEnabled());
    // A stored false would have sent one patch. This no is only assumed, so it is not passed on to
    // the account.
    EXPECT_TRUE(Patches().empty());
    // Signed out, the new answer switches at once; signed in, turning on would wait for the
    // account's read back.
    mSignedIn = false;
    EXPECT_EQ(Consent().SetChoice(true), nullptr);
    EXPECT_TRUE(Cloud_Analytics::IsProductAnalyticsEnabled());
}

} // namespace
