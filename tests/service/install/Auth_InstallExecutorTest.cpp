// The install-script executor without child processes or the helper tool:
// loading, the run's sequencing and progress, expansion, conditions, receipt
// records, plain file actions, and paths refused before the helper tier.

#include "InstallScriptTestSupport.h"

#include "platform/testing/ZovActivityInhibitorFake.h"
#include "platform/testing/ZovWorkspaceFake.h"
#include "runtime/ZovProgress.h"
#include "runtime/system/ZovSystemUtils.h"
#include "service/install/Auth_InstallErrorKeys.h"
#include "service/install/Auth_InstallScriptExpansion.h"
#include "service/install/Auth_InstallScriptRules.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace installtest {
namespace {

using namespace std::chrono_literals;

class InstallExecutorTest : public ScriptFixture {};

// ---- loading

TEST_F(InstallExecutorTest, KeysFollowTheReadingRules)
{
    const auto executor = Load(R"({"steps": [
        {"type": "copy", "from": "a", "to": "b", "overwrite": "false", "recursive": false,
         "fileMode": "0755", "continueOnError": 1, "elevate": 0},
        {"type": "mkdir", "path": 7, "fileMode": "755", "preserveOnUninstall": true},
        {"type": "run", "command": "c", "path": "p", "args": ["x", 1, "y"], "wait": "true"},
        {"type": "MKDIR", "path": "/x"},
        {"type": "launchctl", "global": true, "domain": "user", "operation": "load"},
        {"type": "copy", "when": {"userSpaceDriver": "true", "os": 3}},
        {"type": "run", "path": "p", "when": {"userSpaceDriver": true}}
    ]})");
    const auto& steps = executor->GetStepActions();
    ASSERT_EQ(steps.size(), 7u);
    EXPECT_FALSE(steps[0].overwrite);
    EXPECT_FALSE(steps[0].recursive);
    EXPECT_EQ(steps[0].fileMode, 493);
    EXPECT_FALSE(steps[0].continueOnError); // only the literal true
    EXPECT_TRUE(steps[0].elevateSet);
    EXPECT_FALSE(steps[0].elevate);
    EXPECT_EQ(steps[1].path, ""); // a number gives the empty text
    EXPECT_EQ(steps[1].fileMode, 493);
    EXPECT_TRUE(steps[1].preserveOnUninstall);
    EXPECT_EQ(steps[2].command, "c");
    EXPECT_EQ(steps[2].args, (std::vector<std::string>{"x", "y"}));
    EXPECT_FALSE(steps[2].wait);
    EXPECT_EQ(steps[3].type, Executor::eActionType_Unknown);
    EXPECT_EQ(steps[3].typeName, "MKDIR");
    EXPECT_EQ(steps[4].domain, "system");
    EXPECT_EQ(steps[4].action, "load");
    EXPECT_TRUE(steps[5].overwrite); // absent keeps the default
    EXPECT_TRUE(steps[5].hasWhen);
    EXPECT_EQ(steps[5].when.userSpaceDriver, 1);
    EXPECT_EQ(steps[5].when.os, "");
    EXPECT_EQ(steps[6].command, "p");
    EXPECT_EQ(steps[6].when.userSpaceDriver, 2);
    EXPECT_TRUE(mLog.Contains("Unknown action type: MKDIR"));
}

TEST_F(InstallExecutorTest, ScriptShapesLoadOrFailAsAWhole)
{
    struct Row {
        const char* mName;
        std::string mJson;
        const char* mError;
        size_t mSteps;
        std::vector<unsigned> mDroppedIndexes;
    };
    const std::vector<Row> rows = {
        {"empty object", "{}", nullptr, 0, {}},
        {"steps as an object",
         R"({"steps": {"type": "mkdir"}})",
         "auth.remote_format_error",
         0,
         {}},
        {"preflight as a text", R"({"preflight": "mkdir"})", "auth.remote_format_error", 0, {}},
        {"package not an object", R"({"package": [1]})", "auth.remote_format_error", 0, {}},
        {"uninstall preflight not a list",
         R"({"uninstall": {"preflight": 1}})",
         "auth.remote_format_error",
         0,
         {}},
        {"root a list", "[1, 2]", "auth.remote_format_error", 0, {}},
        {"root a text", R"("install")", "auth.remote_format_error", 0, {}},
        {"number, typeless, mkdir",
         R"({"steps": [3, {"path": "/a"}, {"type": "mkdir"}]})",
         nullptr,
         1,
         {0, 1}},
        {"when not an object",
         R"({"steps": [{"type": "mkdir", "when": "always"}]})",
         nullptr,
         0,
         {0}},
        {"fileMode without octal digits",
         R"({"steps": [{"type": "mkdir", "fileMode": "rwx"},
          {"type": "copy", "fileMode": 493}, {"type": "mkdir", "fileMode": "0700"}]})",
         nullptr,
         1,
         {0, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        mLog.Clear();
        const auto executor = Make();
        const auto document = ZovVar::ParseJSONShared(row.mJson);
        ASSERT_TRUE(document);
        const char* error = executor->LoadFromVar(document);
        EXPECT_STREQ(error, row.mError);
        if (error)
            continue;
        EXPECT_EQ(executor->GetStepActions().size(), row.mSteps);
        for (unsigned index : row.mDroppedIndexes)
            EXPECT_TRUE(mLog.Contains("Failed to parse action at index " + std::to_string(index)))
                << index;
        EXPECT_EQ(mLog.Count("Failed to parse action at index"), row.mDroppedIndexes.size());
    }
}

TEST_F(InstallExecutorTest, PackageVariablesCleanupAndASecondLoad)
{
    const auto executor = Load(R"({
        "package": {"name": "n", "displayName": "Shown", "version": "1.2", "type": "kext"},
        "variables": {"A": "a", "N": 5, "A": "later"},
        "preflight": [{"type": "mkdir"}],
        "uninstall": {"preflight": [{"type": "run", "path": "/bin/true"}],
                      "legacyCleanup": ["${DEST_ROOT}/a", "/b", 3]}})");
    EXPECT_EQ(executor->GetPackageName(), "Shown");
    EXPECT_EQ(executor->GetPackageVersion(), "1.2");
    EXPECT_EQ(executor->GetPackageType(), "kext");
    // A later duplicate name replaces the earlier value; other kinds are left out.
    EXPECT_EQ(executor->GetVariables(), (std::map<std::string, std::string>{{"A", "later"}}));
    EXPECT_EQ(executor->GetUninstallPreflightActions().size(), 1u);
    const auto& cleanup = executor->GetLegacyCleanupActions();
    ASSERT_EQ(cleanup.size(), 2u);
    EXPECT_EQ(cleanup[0].path, "${DEST_ROOT}/a");
    EXPECT_EQ(cleanup[0].type, "copy");
    EXPECT_TRUE(cleanup[1].elevate);

    const auto second = ZovVar::ParseJSONShared(R"({"package": {"name": "m", "displayName": 2}})");
    EXPECT_EQ(executor->LoadFromVar(second), nullptr);
    EXPECT_EQ(executor->GetPackageName(), "");
    EXPECT_TRUE(executor->GetPreflightActions().empty());
    EXPECT_TRUE(executor->GetVariables().empty());
    EXPECT_TRUE(executor->GetLegacyCleanupActions().empty());
    EXPECT_TRUE(executor->GetUninstallPreflightActions().empty());
}

TEST_F(InstallExecutorTest, FilesThatAreMissingOrNotJson)
{
    const auto executor = Make();
    EXPECT_STREQ(executor->LoadFromFile((mDir.Path() / "none.json").string()),
                 "auth.file_io_error");
    const fs::path broken = mDir.Path() / "broken.json";
    for (const char* text : {"{\"steps\": [", "", "\xff\xfe", "{\"steps\": [1,]}"}) {
        SCOPED_TRACE(text);
        Write(broken, text);
        EXPECT_STREQ(executor->LoadFromFile(broken.string()), "auth.remote_format_error");
    }
    // Nesting far deeper than any script needs is refused, not recursed into.
    Write(broken, "{\"steps\": " + std::string(200000, '[') + std::string(200000, ']') + "}");
    EXPECT_STREQ(executor->LoadFromFile(broken.string()), "auth.remote_format_error");
    Write(broken, R"({"steps": [{"type": "mkdir", "path": "${DEST_ROOT}/x"}]})");
    EXPECT_EQ(executor->LoadFromFile(broken.string()), nullptr);
    EXPECT_EQ(executor->GetStepActions().size(), 1u);
}

// ---- the run

TEST_F(InstallExecutorTest, AnEmptyScriptCompletesAtOnce)
{
    const auto executor = Load("{}");
    auto progress = std::make_shared<ZovProgress>("owner", 1, nullptr);
    const size_t levels = progress->GetLevelCount();
    executor->SetProgress(progress);
    const auto result = Start(*executor, Context());
    EXPECT_EQ(result->mCalls, 1); // before Execute returned
    EXPECT_EQ(result->mError, "");
    EXPECT_EQ(progress->GetLevelCount(), levels); // no level was opened
    EXPECT_TRUE(mLog.Contains("Starting execution with 0 total actions"));
}

TEST_F(InstallExecutorTest, ProgressCountsRunWideAndSkippedActionsCallNothing)
{
    const std::string d = mDest.string();
    const auto executor = Load(R"({"preflight": [
            {"type": "mkdir", "path": ")" +
                               d + R"(/a"},
            {"type": "mkdir", "path": ")" +
                               d + R"(/b"}],
        "postflight": [{"type": "mkdir", "path": ")" +
                               d + R"(/c"}]})");
    const auto result = Start(*executor, Context());
    ASSERT_TRUE(Finish(result));
    EXPECT_EQ(result->mError, "");
    ASSERT_EQ(result->mProgress.size(), 3u);
    const std::vector<std::tuple<float, std::string, int>> expected = {
        {0.0f, "preflight", 0}, {1.0f / 3.0f, "preflight", 1}, {2.0f / 3.0f, "postflight", 2}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_FLOAT_EQ(result->mProgress[i].mFraction, std::get<0>(expected[i]));
        EXPECT_EQ(result->mProgress[i].mPhase, std::get<1>(expected[i]));
        EXPECT_EQ(result->mProgress[i].mIndex, std::get<2>(expected[i]));
        EXPECT_EQ(result->mProgress[i].mCount, 3);
    }
    EXPECT_TRUE(mLog.Contains("Starting phase 'steps' with 0 actions"));

    // A skipped action counts a step of the owner's level but calls nothing.
    const auto skipping = Load(R"({"steps": [
            {"type": "mkdir", "path": ")" +
                               d + R"(/x", "when": {"os": "windows"}},
            {"type": "mkdir", "path": ")" +
                               d + R"(/y"}]})");
    auto owner = std::make_shared<ZovProgress>("owner", 1, nullptr);
    const size_t levels = owner->GetLevelCount();
    skipping->SetProgress(owner);
    const auto second = Start(*skipping, Context());
    ASSERT_TRUE(Finish(second));
    ASSERT_EQ(second->mProgress.size(), 1u);
    EXPECT_EQ(second->mProgress[0].mIndex, 1);
    EXPECT_FALSE(fs::exists(mDest / "x"));
    EXPECT_TRUE(fs::exists(mDest / "y"));
    EXPECT_EQ(owner->GetLevelCount(), levels); // the run's level is closed again
}

TEST_F(InstallExecutorTest, FailuresEndTheRunUnlessTheyContinue)
{
    const std::string missing = (mSource / "missing").string();
    const std::string d = mDest.string();
    struct Row {
        const char* mName;
        std::string mAction; // a failing copy with these extra members
        const char* mError;
        Zov::ERebootStatus mReboot;
        bool mLaterRan;
    };
    const std::vector<Row> rows = {
        {"stops", "", "auth.file_io_error", Zov::eRebootStatus_None, false},
        {"continues", R"(, "continueOnError": true)", "", Zov::eRebootStatus_None, true},
        {"required", R"(, "continueOnError": true, "rebootAfter": "required")", "",
         Zov::eRebootStatus_Required, true},
        {"prompt, kext", R"(, "continueOnError": true, "rebootAfter": "prompt",
           "when": {"userSpaceDriver": false})",
         "", Zov::eRebootStatus_RequiredKext, true},
        {"required, dext", R"(, "continueOnError": true, "rebootAfter": "required",
           "when": {"userSpaceDriver": true})",
         "", Zov::eRebootStatus_RequiredDext, true},
        {"Required sets nothing", R"(, "continueOnError": true, "rebootAfter": "Required")", "",
         Zov::eRebootStatus_None, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        fs::remove_all(mDest / "later");
        const auto executor =
            Load(R"({"preflight": [{"type": "copy", "from": ")" + missing + R"(", "to": ")" + d +
                 R"(/x")" + row.mAction + R"(}], "postflight": [{"type": "mkdir", "path": ")" + d +
                 R"(/later"}]})");
        EXPECT_EQ(Run(*executor, Context()), row.mError);
        EXPECT_EQ(executor->GetRebootStatus(), row.mReboot);
        EXPECT_EQ(fs::exists(mDest / "later"), row.mLaterRan);
        // A failure leaves no record; the mkdir leaves none either.
        EXPECT_TRUE(executor->GetReceiptActions().empty());
    }
}

TEST_F(InstallExecutorTest, ElevateFalseCoversOneActionAndASecondRunIsRefused)
{
    const std::string d = mDest.string();
    const auto executor = Load(R"({"steps": [
        {"type": "mkdir", "path": ")" +
                               d + R"(/a", "fileMode": "0755", "elevate": false},
        {"type": "mkdir", "path": ")" +
                               d + R"(/b", "fileMode": "0755"},
        {"type": "mkdir", "path": ")" +
                               d + R"(/c", "fileMode": "0755", "elevate": true}]})");
    const auto result = Start(*executor, Context(true));
    const auto refused = Start(*executor, Context(true));
    EXPECT_EQ(refused->mCalls, 1);
    EXPECT_EQ(refused->mError, "auth.install_in_progress");
    // Nor may a load replace the lists the pending steps refer to.
    EXPECT_STREQ(executor->LoadFromVar(ZovVar::ParseJSONShared("{}")), "auth.install_in_progress");
    EXPECT_EQ(executor->GetStepActions().size(), 3u);
    ASSERT_TRUE(Finish(result));
    EXPECT_EQ(result->mError, "");
    // Only the elevated two asked the helper for their mode.
    EXPECT_EQ(mHelper.mRequests,
              (std::vector<std::string>{"chmod " + d + "/b 775", "chmod " + d + "/c 775"}));
    EXPECT_EQ(Mode(mDest / "a"), 0775u); // widened: group-read gives the group bits

    // After a run the executor runs again.
    EXPECT_EQ(Run(*executor, Context(false)), "");
}

TEST_F(InstallExecutorTest, ACancelDuringTheLastActionEndsWithUserCancelled)
{
    const std::string d = mDest.string();
    const auto executor = Load(R"({"postflight": [
        {"type": "mkdir", "path": ")" +
                               d + R"(/last", "fileMode": "0700"}]})");
    const auto activities = std::make_shared<ZovActivityInhibitorFake>();
    ZovActivityInhibitor::SetShared(activities);
    const auto result = Start(*executor, Context(true));
    EXPECT_EQ(result->mCalls, 0); // the helper has not answered yet
    // The machine stays awake while the run lasts.
    ASSERT_EQ(activities->Records().size(), 1u);
    EXPECT_EQ(activities->Records()[0].reason, "Zov install transaction");
    EXPECT_FALSE(activities->Records()[0].ended);
    executor->Cancel();
    ASSERT_TRUE(Finish(result));
    EXPECT_TRUE(activities->Records()[0].ended);
    ZovActivityInhibitor::SetShared(nullptr);
    EXPECT_EQ(result->mError, Auth_InstallErrorKeys::kUserCancelled);
    EXPECT_TRUE(fs::exists(mDest / "last")); // the action ran to its end
    EXPECT_FALSE(executor->IsExecuting());

    // An executor dropped during its run completes nothing.
    auto dropped =
        Load(R"({"steps": [{"type": "mkdir", "path": ")" + d +
             R"(/d", "fileMode": "0700"}, {"type": "mkdir", "path": ")" + d + R"(/e"}]})");
    const auto orphan = Start(*dropped, Context(true));
    dropped.reset();
    AdvanceBy(1s);
    EXPECT_EQ(orphan->mCalls, 0);
    EXPECT_FALSE(fs::exists(mDest / "e"));
}

// ---- expansion

TEST_F(InstallExecutorTest, ExpansionInsertsEachValueOnce)
{
    struct Row {
        const char* mVariables;
        const char* mText;
        std::string mExpected;
    };
    const std::string home = std::getenv("HOME");
    const std::vector<Row> rows = {
        {R"({"A": "${B}/a", "B": "b"})", "${A}", "b/a"},
        {R"({"A": "b", "B": "${A}/x"})", "${B}", "${A}/x"},
        {R"({"A": "${A}${A}"})", "${A}", "${A}${A}"},
        {R"({"R": "${DEST_ROOT}"})", "${R}/${SOURCE_ROOT}", "${DEST_ROOT}/" + mSource.string()},
        {"{}", "${DEST_ROOT}/x${UNKNOWN}", mDest.string() + "/x${UNKNOWN}"},
        {"{}", "$HOME", home},
        {"{}", "$HOME/x/$HOME", home + "/x/" + home},
        {"{}", "$HOMEDIR ${HOME}", "$HOMEDIR ${HOME}"},
        {R"({"HOME": "h"})", "${HOME}", "h"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mText);
        const auto executor = Load(std::string(R"({"variables": )") + row.mVariables + "}");
        EXPECT_EQ(executor->ExpandVariables(row.mText, Context()), row.mExpected);
    }
}

// Twenty variables, each made of two copies of the next: expanded pass by
// pass, the last of them would be copied a million times.
std::string ChainedVariables(const std::string& last, int count = 20)
{
    const auto name = [](int i) { return std::string(i < 10 ? "v0" : "v") + std::to_string(i); };
    std::string json = "{";
    for (int i = 0; i < count; ++i)
        json += "\"" + name(i) + "\": \"${" + name(i + 1) + "}${" + name(i + 1) + "}\", ";
    return json + "\"" + name(count) + "\": \"" + last + "\"}";
}

TEST_F(InstallExecutorTest, ChainedVariablesExpandOnceWithinTheLimit)
{
    using Expansion = Auth_InstallScriptExpansion;
    struct Row {
        const char* mWhat;
        std::string mVariables;
        std::string mText;
        std::string mExpected;
    };
    std::string chain = "{";
    for (int i = 0; i < 200; ++i)
        chain +=
            "\"c" + std::to_string(1000 + i) + "\": \"${c" + std::to_string(1001 + i) + "}\", ";
    chain += "\"c1200\": \"end\"}";
    const std::string longName(Expansion::kMaxNameBytes + 1, 'n');
    const std::vector<Row> rows = {
        {"doubling to empty", ChainedVariables(""), "<${v00}>", "<>"},
        {"doubling to the limit", ChainedVariables("x", 12), "${v00}", std::string(4096, 'x')},
        {"doubling past the limit", ChainedVariables("x"), "${v00}", ""},
        {"the limit counts the text", ChainedVariables("x", 12), "/${v00}", ""},
        {"a long chain of single references", chain, "${c1000}", "end"},
        {"a name past the name limit stays", "{\"" + longName + "\": \"v\"}", "${" + longName + "}",
         "${" + longName + "}"},
        {"many openings without a close", "{}", std::string(4000, '$') + std::string(40, '{'),
         std::string(4000, '$') + std::string(40, '{')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mWhat);
        const auto executor = Load(R"({"variables": )" + row.mVariables + "}");
        const std::string expanded = executor->ExpandVariables(row.mText, Context());
        EXPECT_EQ(expanded.size(), row.mExpected.size());
        EXPECT_EQ(expanded, row.mExpected);
    }
}

TEST_F(InstallExecutorTest, APathThatExpandsPastTheLimitFailsTheScript)
{
    const std::string d = mDest.string();
    const auto executor = Load(R"({"variables": )" + ChainedVariables("x") + R"(, "steps": [
        {"type": "mkdir", "path": ")" +
                               d + R"(/first"},
        {"type": "mkdir", "path": ")" +
                               d + R"(/${v00}", "continueOnError": true},
        {"type": "mkdir", "path": ")" +
                               d + R"(/after"}]})");
    EXPECT_EQ(Run(*executor, Context()), Auth_InstallErrorKeys::kExpandedPathTooLong);
    EXPECT_TRUE(fs::exists(mDest / "first"));
    EXPECT_FALSE(fs::exists(mDest / "after"));
    EXPECT_EQ(std::distance(fs::directory_iterator(mDest), fs::directory_iterator()), 1);
    EXPECT_TRUE(mLog.Contains("Action 1 (mkdir): a path expands beyond 4096 bytes"));
}

// ---- conditions

TEST_F(InstallExecutorTest, VersionsCompareByTheirNumbers)
{
    using Auth_InstallScriptRules::IsVersionAtLeast;
    struct Row {
        const char* mA;
        const char* mB;
        bool mAtLeast;
    };
    const std::vector<Row> rows = {
        {"10.15", "10.9", true},     {"10.9", "10.15", false},
        {"1.a", "1.0", true},        {"1.0", "1.a", true},
        {"1", "1.0.0", true},        {"1.0.1", "1", true},
        {"1", "1.0.1", false},       {"", "0", true},
        {"1..2", "1.0.2", true},     {" 2.-1", "2", false},
        {"99999999999", "1", false}, {"13.4", "13.4.1", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(IsVersionAtLeast(row.mA, row.mB), row.mAtLeast) << row.mA << " >= " << row.mB;
}

TEST_F(InstallExecutorTest, ConditionsTestPlatformVersionsAndDriverKind)
{
    struct Row {
        const char* mName;
        std::string mWhen;
        bool mUserSpaceKey;
        const char* mMinimum;
        const char* mPackageVersion;
        bool mRuns;
        const char* mLine;
    };
    const std::vector<Row> rows = {
        {"nothing", "{}", true, "", "", true, nullptr},
        {"10.15 >= 10.9", R"({"os_version_min": "10.9", "os_version_max": "13.4"})", true, "", "",
         true, nullptr},
        {"1.a counts as 1.0", R"({"os_version_min": "13.a", "os_version_max": "13.4.0"})", true, "",
         "", true, nullptr},
        {"minimum 13.4.1 on 13.4.1", R"({"os_version_min": "13.4.1"})", true, "", "", false,
         "OS version too old (want >= 13.4.1, have 13.4)"},
        {"too new", R"({"os_version_max": "10.15"})", true, "", "", false,
         "OS version too new (want <= 10.15, have 13.4)"},
        {"macOS", R"({"os": "macOS"})", true, "", "", false,
         "OS mismatch (want macOS, have macos)"},
        {"arch", R"({"arch": "arm64"})", true, "", "", false, "Arch mismatch"},
        {"user space, key off", R"({"userSpaceDriver": true})", false, "", "", false,
         "FeatureKey_InstallKelto2UserSpaceDrivers=false"},
        {"fallback, key off, outside range",
         R"({"userSpaceDriver": false, "os_version_max": "10.15"})", false, "", "", true, nullptr},
        {"fallback, key off, os still tested", R"({"userSpaceDriver": false, "os": "linux"})",
         false, "", "", false, "OS mismatch"},
        {"fallback, key on, range applies",
         R"({"userSpaceDriver": false, "os_version_max": "10.15"})", true, "", "", false,
         "OS version too new"},
        {"minimum above the package", R"({"userSpaceDriver": true})", true, "2.0", "1.9.9", false,
         "package version 1.9.9.0 < min 2.0.0.0"},
        {"minimum met", R"({"userSpaceDriver": true})", true, "2.0", "2.0", true, nullptr},
        {"minimum without a package version", R"({"userSpaceDriver": true})", true, "2.0", "",
         false, "min version 2.0 set but package.version is empty"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        mLog.Clear();
        mKeys.Set("install_kelto2_user_space_drivers", row.mUserSpaceKey);
        mUserSpaceDriverMinimum = row.mMinimum;
        const auto executor = Load(std::string(R"({"package": {"version": ")") +
                                   row.mPackageVersion + R"("}, "steps": [{"type": "mkdir",
                                   "when": )" +
                                   row.mWhen + "}]}");
        ASSERT_EQ(executor->GetStepActions().size(), 1u);
        EXPECT_EQ(executor->EvaluateWhenCondition(executor->GetStepActions()[0].when), row.mRuns);
        if (row.mLine) {
            EXPECT_TRUE(mLog.Contains(row.mLine)) << row.mLine;
        }
    }
}

TEST_F(InstallExecutorTest, ConditionsTestFilesAndBundleVersions)
{
    const fs::path empty = mDest / "empty";
    const fs::path hidden = mDest / "hidden";
    fs::create_directories(empty);
    Write(hidden / ".DS_Store", "");
    fs::create_symlink(mDest / "nowhere", mDest / "dangling");
    const auto bundle = [&](const std::string& name) {
        Write(mDest / name / "Contents/Info.plist",
              "<plist><dict>\n<key>CFBundleShortVersionString</key>\n<string>1.2</string>\n"
              "<key>CFBundleVersion</key>\n<string>345</string>\n</dict></plist>\n");
        return "${DEST_ROOT}/" + name;
    };
    const std::string app = bundle("Driver.app");
    const std::string kext = bundle("Driver.kext");
    struct Row {
        std::string mWhen;
        bool mRuns;
    };
    const std::vector<Row> rows = {
        {R"({"directoryEmpty": "${DEST_ROOT}/empty"})", true},
        {R"({"directoryEmpty": "${DEST_ROOT}/missing"})", true},
        {R"({"directoryEmpty": "${DEST_ROOT}/hidden"})", false},
        {R"({"fileExists": "${DEST_ROOT}/hidden/.DS_Store"})", true},
        {R"({"fileExists": "${DEST_ROOT}/dangling"})", false},
        {R"({"fileNotExists": "${DEST_ROOT}/dangling"})", true},
        {R"({"fileNotExists": "${DEST_ROOT}/empty"})", false},
        {R"({"fileVersionNotEqual": ")" + app + R"(", "requiredVersion": "1.2.345"})", false},
        {R"({"fileVersionNotEqual": ")" + app + R"(", "requiredVersion": "1.2"})", true},
        {R"({"fileVersionNotEqual": ")" + kext + R"(", "requiredVersion": "1.2"})", false},
        {R"({"fileVersionNotEqual": ")" + app +
             R"(", "requiredVersion": "1.2.345", "driverInStore": "x.inf"})",
         true},
        {R"({"fileVersionNotEqual": "${DEST_ROOT}/none.app", "requiredVersion": ""})", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mWhen);
        std::string when = row.mWhen;
        for (size_t at; (at = when.find("${DEST_ROOT}")) != std::string::npos;)
            when.replace(at, 12, mDest.string());
        const auto executor = Load(R"({"steps": [{"type": "mkdir", "when": )" + when + "}]}");
        ASSERT_EQ(executor->GetStepActions().size(), 1u);
        EXPECT_EQ(executor->EvaluateWhenCondition(executor->GetStepActions()[0].when), row.mRuns);
    }
}

// ---- receipt records

TEST_F(InstallExecutorTest, SuccessfulActionsLeaveTheirRecords)
{
    Write(mSource / "payload/file.txt", "x");
    Write(mSource / "tool", "#!/bin/sh\n");
    const auto executor = Load(R"({"variables": {"V": "v"}, "steps": [
        {"type": "copy", "from": "payload/file.txt", "to": "${DEST_ROOT}/${V}/", "elevate": true},
        {"type": "copy", "from": "payload", "to": "${DEST_ROOT}/whole"},
        {"type": "copy", "from": "payload", "to": "${DEST_ROOT}/kept", "preserveOnUninstall": true},
        {"type": "mkdir", "path": "${DEST_ROOT}/m"},
        {"type": "launchctl", "action": "load", "global": true, "plist": "${DEST_ROOT}/${V}.plist"},
        {"type": "run", "command": "${SOURCE_ROOT}/tool"},
        {"type": "registry", "op": "set", "hive": "HKLM", "path": "S\\X",
         "values": [{"name": "a", "data": "${V}"}, {"name": "b", "data": ["${V}", "w"]}]},
        {"type": "run_msi", "msi": "x.msi", "action": "install"},
        {"type": "dock", "action": "none"},
        {"type": "uninstall_bundle"}
    ]})");
    auto context = Context(false, true); // dry: nothing is done, all succeed
    EXPECT_EQ(Run(*executor, context), "");
    const auto& records = executor->GetReceiptActions();
    ASSERT_EQ(records.size(), 7u);
    const std::string d = mDest.string();
    EXPECT_EQ(records[0].type, "copy");
    EXPECT_EQ(records[0].path, d + "/v/file.txt");
    EXPECT_TRUE(records[0].elevate);
    EXPECT_EQ(records[1].path, d + "/whole");
    EXPECT_FALSE(records[1].elevate);
    EXPECT_EQ(records[2].type, "launchctl");
    EXPECT_EQ(records[2].operation, "load");
    EXPECT_EQ(records[2].domain, "system");
    EXPECT_EQ(records[2].path, d + "/v.plist");
    EXPECT_EQ(records[3].path, mSource.string() + "/tool");
    EXPECT_EQ(records[4].key, "HKEY_LOCAL_MACHINE\\S\\X");
    EXPECT_EQ(records[4].data, "v");
    EXPECT_EQ(records[5].dataList, (std::vector<std::string>{"v", "w"}));
    EXPECT_EQ(records[6].msiPath, mSource.string() + "/x.msi");
    EXPECT_EQ(records[6].msiAction, "install");
}

// ---- plain file actions

TEST_F(InstallExecutorTest, MkdirWidensModesForFolders)
{
    const std::vector<std::pair<const char*, unsigned>> rows = {
        {"0644", 0775}, {"0640", 0770}, {"0444", 0775}, {"0600", 0700}};
    for (const auto& [mode, expected] : rows) {
        SCOPED_TRACE(mode);
        const fs::path folder = mDest / mode / "deep";
        EXPECT_EQ(Run(R"({"steps": [{"type": "mkdir", "path": ")" + folder.string() +
                          R"(", "fileMode": ")" + mode + R"("}]})",
                      Context()),
                  "");
        EXPECT_EQ(Mode(folder), expected);
    }
    // An existing file counts as made, and still gets the mode.
    Write(mDest / "file", "x");
    EXPECT_EQ(
        Run(R"({"steps": [{"type": "mkdir", "path": "${DEST_ROOT}/file", "fileMode": "0400"}]})",
            Context()),
        "");
    EXPECT_EQ(Mode(mDest / "file"), 0700u);
    // A dry run makes nothing.
    EXPECT_EQ(
        Run(R"({"steps": [{"type": "mkdir", "path": "${DEST_ROOT}/dry"}]})", Context(false, true)),
        "");
    EXPECT_FALSE(fs::exists(mDest / "dry"));
}

// A file step the plain routine cannot do (here: a file stands where a
// folder must be) goes to the client the executor was handed; without one
// it ends as for a lost connection, and so do the root steps. The executor
// keeps the client it was handed for as long as it lives.
TEST_F(InstallExecutorTest, FileStepsThePlainRoutineCannotDoGoToTheHandedClient)
{
    Write(mSource / "a.txt", "a");
    Write(mDest / "blocker", "f");
    const std::string d = mDest.string();
    const std::string s = mSource.string();
    struct Row {
        std::string mStep;
        bool mElevate;
        std::vector<std::string> mRequests;
    };
    const std::vector<Row> rows = {
        {R"("type": "mkdir", "path": "${DEST_ROOT}/blocker/m")",
         true,
         {"mkdir " + d + "/blocker/m"}},
        {R"("type": "copy", "from": "a.txt", "to": "${DEST_ROOT}/blocker/c.txt")",
         false,
         {"copy " + s + "/a.txt " + d + "/blocker/c.txt"}},
        {R"("type": "copy", "from": "a.txt", "to": "${DEST_ROOT}/blocker/e.txt")",
         true,
         {"move " + s + "/a.txt " + d + "/blocker/e.txt"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mStep);
        mHelper.mRequests.clear();
        EXPECT_EQ(Run("{\"steps\": [{" + row.mStep + "}]}", Context(row.mElevate)), "");
        EXPECT_EQ(mHelper.mRequests, row.mRequests);
    }

    // No client: the steps fail with the file key, nothing hangs.
    for (const std::string& step :
         {std::string(R"("type": "mkdir", "path": "${DEST_ROOT}/blocker/n")"),
          std::string(R"("type": "run", "command": "touch", "args": ["${DEST_ROOT}/t"])")}) {
        SCOPED_TRACE(step);
        Executor::Doors doors{nullptr};
        doors.platform = mPlatform;
        const auto executor = std::make_shared<Executor>(doors);
        ASSERT_EQ(executor->LoadFromVar(ZovVar::ParseJSONShared("{\"steps\": [{" + step + "}]}")),
                  nullptr);
        EXPECT_EQ(Run(*executor, Context(true)), "auth.file_io_error");
    }
    EXPECT_FALSE(fs::exists(mDest / "t"));

    // The executor holds its client: one its maker made for the call and let
    // go still takes the run's requests, and goes with the executor.
    auto client = std::make_shared<RecordingHelper>();
    const std::weak_ptr<RecordingHelper> weak = client;
    Executor::Doors doors{client};
    client.reset();
    auto executor = std::make_shared<Executor>(doors);
    doors = Executor::Doors{nullptr};
    ASSERT_EQ(
        executor->LoadFromVar(ZovVar::ParseJSONShared(
            R"({"steps": [{"type": "run", "command": "touch", "args": ["${DEST_ROOT}/t"]}]})")),
        nullptr);
    EXPECT_EQ(Run(*executor, Context(true)), "");
    ASSERT_FALSE(weak.expired());
    EXPECT_EQ(weak.lock()->mRequests, (std::vector<std::string>{"touch " + d + "/t"}));
    executor.reset();
    AdvanceBy(0ms);
    EXPECT_TRUE(weak.expired());
}

TEST_F(InstallExecutorTest, CopyPlacesMergesAndKeepsWhatItMayNotOverwrite)
{
    Write(mSource / "a.txt", "new a");
    Write(mSource / "tree/old.txt", "new old");
    Write(mSource / "tree/sub/fresh.txt", "fresh");
    Write(mSource / "tree/emptyless/.keep", "k");
    Write(mDest / "a.txt", "old a");
    Write(mDest / "merged/old.txt", "old old");
    fs::create_directories(mDest / "into");
    const std::string script = R"({"steps": [
        {"type": "copy", "from": "a.txt", "to": "${DEST_ROOT}/into/"},
        {"type": "copy", "from": "a.txt", "to": "${DEST_ROOT}/named.txt", "fileMode": "0600"},
        {"type": "copy", "from": "a.txt", "to": "${DEST_ROOT}/a.txt", "overwrite": false},
        {"type": "copy", "from": "tree", "to": "${DEST_ROOT}/merged", "overwrite": false}]})";
    EXPECT_EQ(Run(script, Context()), "");
    EXPECT_EQ(Read(mDest / "into/a.txt"), "new a");
    EXPECT_EQ(Read(mDest / "named.txt"), "new a");
    EXPECT_EQ(Mode(mDest / "named.txt"), 0600u);
    EXPECT_EQ(Read(mDest / "a.txt"), "old a");
    EXPECT_EQ(Read(mDest / "merged/old.txt"), "old old");
    EXPECT_EQ(Read(mDest / "merged/sub/fresh.txt"), "fresh");
    EXPECT_EQ(Read(mDest / "merged/emptyless/.keep"), "k");
    // The plain copy keeps its source.
    EXPECT_TRUE(fs::exists(mSource / "a.txt"));
    EXPECT_TRUE(mHelper.mRequests.empty());

    // Merging again finds nothing new.
    EXPECT_EQ(Run(script, Context()), "");
    EXPECT_TRUE(mLog.Contains("No new files to copy"));

    // Elevated, the new files go to the helper in one batch, moved.
    Write(mSource / "tree/sub/newer.txt", "n");
    EXPECT_EQ(Run(R"({"steps": [{"type": "copy", "from": "tree", "to": "${DEST_ROOT}/merged",
                      "overwrite": false, "fileMode": "0640"}]})",
                  Context(true)),
              "");
    EXPECT_EQ(mHelper.mRequests, (std::vector<std::string>{
                                     "move_batch 640 " + (mSource / "tree/sub/newer.txt").string() +
                                     ">" + (mDest / "merged/sub/newer.txt").string()}));
}

// Without the capabilities that let root read any folder, on this thread
// only (the walk runs on the calling thread), for as long as it lives.
class ScopedNoReadOverride {
public:
    ScopedNoReadOverride()
    {
        mOk = syscall(SYS_capget, &mHeader, mSaved) == 0;
        __user_cap_data_struct reduced[2] = {mSaved[0], mSaved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        mOk = mOk && syscall(SYS_capset, &mHeader, reduced) == 0;
    }
    ~ScopedNoReadOverride()
    {
        if (mOk)
            static_cast<void>(syscall(SYS_capset, &mHeader, mSaved));
    }
    bool Ok() const { return mOk; }

private:
    __user_cap_header_struct mHeader{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct mSaved[2] = {};
    bool mOk = false;
};

TEST_F(InstallExecutorTest, AMergeWhoseWalkFailsReportsIt)
{
    Write(mSource / "tree/first.txt", "x");
    Write(mSource / "tree/locked/inner.txt", "x");
    fs::create_directories(mDest / "merged");
    fs::permissions(mSource / "tree/locked", fs::perms::none);
    std::string result;
    {
        ScopedNoReadOverride guard;
        ASSERT_TRUE(guard.Ok());
        const auto executor = Load(R"({"steps": [{"type": "copy", "from": "tree",
            "to": "${DEST_ROOT}/merged", "overwrite": false}]})");
        const auto run = Start(*executor, Context());
        fs::permissions(mSource / "tree/locked", fs::perms::owner_all);
        ASSERT_TRUE(Finish(run));
        result = *run->mError;
    }
    EXPECT_EQ(result, "auth.file_io_error");
    EXPECT_TRUE(mLog.Contains("walk failed"));
    EXPECT_FALSE(fs::exists(mDest / "merged/first.txt")); // a partial list is not copied
}

TEST_F(InstallExecutorTest, OwnerAndGroupResolveOrFail)
{
    Write(mSource / "a.txt", "a");
    struct Row {
        const char* mOwner;
        const char* mGroup;
        bool mElevated;
        const char* mError;
        std::string mRequest; // the chown sent, if any
    };
    const std::string d = (mDest / "a.txt").string();
    const std::vector<Row> rows = {
        {"", "wheel", true, "", "chown " + d + " -1:0 r"},
        {"root", "", true, "", "chown " + d + " 0:-1 r"},
        {"nobody", "nogroup", true, "", "chown " + d + " 65534:65534 r"},
        {"no-such-user-x", "", true, "auth.file_io_error", ""},
        {"", "no-such-group-x", false, "auth.file_io_error", ""},
        {"root", "wheel", false, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.mOwner) + ":" + row.mGroup);
        mHelper.mRequests.clear();
        fs::remove(mDest / "a.txt");
        Write(mSource / "a.txt", "a");
        EXPECT_EQ(Run(std::string(R"({"steps": [{"type": "copy", "from": "a.txt",
                          "to": "${DEST_ROOT}/a.txt", "owner": ")") +
                          row.mOwner + R"(", "group": ")" + row.mGroup + R"("}]})",
                      Context(row.mElevated)),
                  row.mError);
        std::vector<std::string> chowns;
        for (const std::string& request : mHelper.mRequests)
            if (request.rfind("chown", 0) == 0)
                chowns.push_back(request);
        EXPECT_EQ(chowns, row.mRequest.empty() ? std::vector<std::string>{}
                                               : std::vector<std::string>{row.mRequest});
    }
}

// ---- what never reaches the helper tier

TEST_F(InstallExecutorTest, PathsOutsideTheRootsAreRefusedBeforeAnythingIsSent)
{
    Write(mSource / "a.txt", "a");
    Write(mSource / "k.kext/Contents/Info.plist", "x");
    const std::vector<std::string> actions = {
        R"({"type": "mkdir", "path": "/etc/zov-x"})",
        R"({"type": "mkdir", "path": "${DEST_ROOT}/../../etc/x"})",
        R"({"type": "mkdir", "path": "relative/x"})",
        R"({"type": "copy", "from": "a.txt", "to": "/etc/zov-x"})",
        R"({"type": "copy", "from": "/etc/passwd", "to": "${DEST_ROOT}/h"})",
        R"({"type": "copy", "from": "a.txt", "to": "${DEST_ROOT}/x/../../../y"})",
        R"({"type": "run", "command": "rm", "args": ["-rf", "${DEST_ROOT}/ok", "/etc"]})",
        R"({"type": "run", "command": "/bin/chown", "args": ["-R", "root:wheel", "/usr"]})",
        R"({"type": "run", "command": "touch", "args": ["/etc/passwd"]})",
        R"({"type": "run", "command": "installer", "args": ["-pkg", "/tmp/../etc/p.pkg"]})",
        R"({"type": "run", "command": "installer", "args": ["-pkg", "p.pkg", "-target", "/Volumes/X"]})",
        R"({"type": "run", "command": "kmutil", "args": ["load", "-p", "/lib/modules/x.ko"]})",
        R"({"type": "launchctl", "action": "load", "plist": "/etc/systemd/x.plist"})",
        R"({"type": "install_kext", "from": "k.kext", "to": "${DEST_ROOT}/../../etc/x"})",
        R"({"type": "install_kext", "from": "k.kext", "to": "/lib/modules/k.kext"})",
        R"({"type": "run", "command": "chown", "args": ["no-such-user-x:", "${DEST_ROOT}/a"]})",
    };
    for (const std::string& action : actions) {
        SCOPED_TRACE(action);
        mLog.Clear();
        mHelper.mRequests.clear();
        EXPECT_EQ(Run(R"({"steps": [)" + action + "]}", Context(true)), "auth.file_io_error");
        EXPECT_TRUE(mHelper.mRequests.empty());
        if (action.find("no-such-user") == std::string::npos) {
            EXPECT_TRUE(mLog.Contains("path outside install roots"));
        }
    }
    EXPECT_FALSE(fs::exists("/etc/zov-x"));
    EXPECT_TRUE(fs::exists(mSource / "a.txt"));
}

TEST_F(InstallExecutorTest, ElevatedRunStepsBecomeHelperRequests)
{
    const std::string d = mDest.string();
    const std::string s = mSource.string();
    struct Row {
        std::string mAction;
        std::vector<std::string> mRequests;
        const char* mError;
    };
    const std::vector<Row> rows = {
        {R"("command": "rm", "args": ["-rf", "${DEST_ROOT}/a", "${DEST_ROOT}/b"])",
         {"remove " + d + "/a r", "remove " + d + "/b r"},
         ""},
        {R"("command": "/bin/rm", "args": ["-R", "${DEST_ROOT}/a"])", {"remove " + d + "/a r"}, ""},
        {R"("command": "rm", "args": ["-f", "${DEST_ROOT}/rr"])", {"remove " + d + "/rr"}, ""},
        {R"("command": "rm", "args": ["--", "${DEST_ROOT}/-r"])", {"remove " + d + "/-r"}, ""},
        {R"("command": "chown", "args": ["-R", "root:wheel", "${DEST_ROOT}/p"])",
         {"chown " + d + "/p 0:0 r"},
         ""},
        {R"("command": "chown", "args": ["0:0", "${DEST_ROOT}/x", "${DEST_ROOT}/p"])",
         {"chown " + d + "/p 0:0"},
         ""},
        {R"("command": "chown", "args": ["root", "${DEST_ROOT}/p"])",
         {"chown " + d + "/p 0:-1"},
         ""},
        {R"("command": "chown", "args": [":65534", "${DEST_ROOT}/p"])",
         {"chown " + d + "/p -1:65534"},
         ""},
        {R"("command": "touch", "args": ["${DEST_ROOT}/t"])", {"touch " + d + "/t"}, ""},
        {R"("command": "installer", "args": ["-pkg", "rel.pkg"])",
         {"install " + s + "/rel.pkg /"},
         ""},
        {R"("command": "kmutil", "args": ["load", "-p", "${DEST_ROOT}/m.ko"])",
         {"kmutil_load " + d + "/m.ko"},
         ""},
        {R"("command": "echo", "args": ["x"], "elevate": true)", {}, "auth.file_io_error"},
        {R"("command": "kmutil", "args": ["unload"], "elevate": true)", {}, "auth.file_io_error"},
        {R"("command": "touch", "elevate": true)", {}, "auth.file_io_error"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mAction);
        mHelper.mRequests.clear();
        EXPECT_EQ(Run(R"({"steps": [{"type": "run", )" + row.mAction + "}]}", Context(true)),
                  row.mError);
        EXPECT_EQ(mHelper.mRequests, row.mRequests);
    }
    // A failing reply fails the step; a failing remove still lets the later
    // operands go.
    mHelper.mReply = 13;
    mHelper.mRequests.clear();
    EXPECT_EQ(Run(R"({"steps": [{"type": "run", "command": "rm",
                      "args": ["${DEST_ROOT}/a", "${DEST_ROOT}/b"]}]})",
                  Context(true)),
              "auth.file_io_error");
    EXPECT_EQ(mHelper.mRequests.size(), 2u);
}

// ---- the system actions

TEST_F(InstallExecutorTest, KillProcessEndsTheRunningApplicationsOfItsBundle)
{
    const auto workspace = std::make_shared<ZovWorkspaceFake>();
    workspace->AddApp({4242, "com.zovra.mixer", "/Applications/Mixer.app", false});
    ZovWorkspace::SetShared(workspace);
    const std::string script = R"({"variables": {"ID": "com.zovra.mixer"}, "steps": [
        {"type": "kill_process", "path": "${ID}"},
        {"type": "kill_process", "path": "com.zovra.none"}]})";
    EXPECT_EQ(Run(script, Context(false, true)), "");
    EXPECT_TRUE(workspace->Calls().empty()); // a dry run ends nothing
    EXPECT_EQ(Run(script, Context()), "");
    ZovWorkspace::SetShared(nullptr);
    const auto calls = workspace->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "force");
    EXPECT_EQ(calls[0].pid, 4242);
    EXPECT_TRUE(mLog.Contains("com.zovra.mixer terminated"));
    EXPECT_TRUE(mLog.Contains("com.zovra.none not running"));
}

TEST_F(InstallExecutorTest, DockAndTheActionsOfOtherPlatforms)
{
    const fs::path dock = mDir.Path() / "dock.plist";
    ZovSystemUtils::SetDockPreferencesPath(dock.string());
    const std::string script = R"({"steps": [
        {"type": "dock", "action": "pin", "appPath": "${DEST_ROOT}/App.app"},
        {"type": "registry", "op": "set"}, {"type": "run_msi"}, {"type": "shortcut"},
        {"type": "uninstall_driver"}, {"type": "dock", "action": "Pin"}, {"type": "MKDIR",
        "path": "${DEST_ROOT}/upper"}]})";
    EXPECT_EQ(Run(script, Context(false, true)), "");
    EXPECT_FALSE(fs::exists(dock)); // a dry run leaves the Dock alone
    EXPECT_EQ(Run(script, Context()), "");
    EXPECT_NE(Read(dock).find("App.app"), std::string::npos);
    EXPECT_TRUE(mLog.Contains("Unknown dock action: Pin"));
    EXPECT_TRUE(mLog.Contains("Unknown action type, skipping"));
    EXPECT_FALSE(fs::exists(mDest / "upper"));
    ZovSystemUtils::SetDockPreferencesPath("");
}

TEST_F(InstallExecutorTest, AScriptThatIncludesItselfEnds)
{
    Write(mSource / "install.json", R"({"steps": [{"type": "include", "path": "."}]})");
    const auto executor = Make();
    ASSERT_EQ(executor->LoadFromFile((mSource / "install.json").string()), nullptr);
    EXPECT_EQ(Run(*executor, Context()), "auth.remote_format_error");
    EXPECT_TRUE(mLog.Contains("includes nested deeper than"));
}

TEST_F(InstallExecutorTest, AnIncludeRunsInTheSameRunAndCarriesItsRecordsOver)
{
    Write(mSource / "a.txt", "a");
    Write(mSource / "sub/b.txt", "b");
    Write(mSource / "sub/install.json",
          R"({"variables": {"X": "x"}, "steps": [
              {"type": "copy", "from": "b.txt", "to": "${DEST_ROOT}/${X}.txt"},
              {"type": "mkdir", "path": "${DEST_ROOT}/${Y}", "rebootAfter": "required"}]})");
    const auto executor = Load(R"({"variables": {"Y": "y"}, "steps": [
        {"type": "copy", "from": "a.txt", "to": "${DEST_ROOT}/a.txt"},
        {"type": "include", "path": "sub"},
        {"type": "include", "path": "${SOURCE_ROOT}/none"}]})");
    auto owner = std::make_shared<ZovProgress>("owner", 1, nullptr);
    const size_t levels = owner->GetLevelCount();
    executor->SetProgress(owner);
    EXPECT_EQ(Run(*executor, Context()), "auth.file_io_error"); // the missing include
    EXPECT_EQ(Read(mDest / "x.txt"), "b");
    EXPECT_TRUE(fs::exists(mDest / "${Y}")); // the including script's variables stay its own
    const auto& records = executor->GetReceiptActions();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].path, (mDest / "a.txt").string());
    EXPECT_EQ(records[1].path, (mDest / "x.txt").string());
    EXPECT_EQ(executor->GetRebootStatus(), Zov::eRebootStatus_Required);
    EXPECT_EQ(owner->GetLevelCount(), levels);
}

} // namespace
} // namespace installtest
