#pragma once
// A started crash-report bridge on a fake client (or on the file client) in
// a temporary folder, with local DSN and issues-page values.

#include "cloud/Cloud_Curl.h"
#include "platform/testing/ZovCrashReportClientFake.h"
#include "platform/testing/ZovSleepWakeSourceFake.h"
#include "support/FeatureKeyValues.h"
#include "support/TempHome.h"
#include "telemetry/CrashReportBridge.h"
#include "telemetry/CrashReporting_UsageState.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace crashtest {

inline const char* const kKey = "0123456789abcdef0123456789abcdef";
inline const char* const kIssues = "https://zovra.example/organizations/zovra/issues/?project=42";

class BridgeFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZovSleepWakeSourceFake::Install();
        CrashReportBridge::ResetForTesting();
        SetDSN(std::string("https://") + kKey + "@ingest.example/42");
        mKeys.Set("crash_report_issues_url", kIssues);
        mSetup.mFolder = Folder().string();
        // Uploads go through whichever Cloud_Curl the test runs.
        mSetup.mHTTP = []() -> std::shared_ptr<IHTTP_Client> { return Cloud_Curl::Instance(); };
    }

    void TearDown() override
    {
        CrashReportBridge::ResetForTesting();
        ZovSleepWakeSourceFake::Uninstall();
    }

    void SetDSN(const std::string& dsn) { mKeys.Set("crash_report_dsn", dsn); }

    // Starts the bridge on the fake client.
    void StartOnFake(const std::string& version = "1.2.3")
    {
        mSetup.mClient = mFake;
        CrashReportBridge::Initialize(version, mSetup);
    }

    std::filesystem::path Folder() const { return mDir.Path() / "sentry" / "unit_test"; }

    zovtest::TempDir mDir;
    zovtest::FeatureKeyValues mKeys;
    std::shared_ptr<ZovCrashReportClientFake> mFake = std::make_shared<ZovCrashReportClientFake>();
    // What the next start is handed: the folder under the test's own, the
    // process's HTTP client, and the fake once StartOnFake runs.
    CrashReportBridge::Setup mSetup;
};

} // namespace crashtest
