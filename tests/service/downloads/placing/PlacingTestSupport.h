#pragma once
// What the placing tests share: a temporary root per install (the item's
// extraction, data extraction and staging folders, the system folders under
// a temporary home with the VST folders redirected into it), package trees
// written as (path, text) pairs, a data-folder step that records what it was
// handed, and a run that waits for its one completion.

#include "service/downloads/Auth_DownloadUtils.h"

#include "runtime/dispatch/ZovDispatchCheck.h"
#include "runtime/files/ZovFileUtils.h"
#include "support/AssertRecorder.h"
#include "support/FeatureKeyValues.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace placingtest {

namespace fs = std::filesystem;
using Auth_DownloadTypes::InstallSpec;

// What one install reported, and what its data-folder step was handed.
struct Outcome {
    int mCalls = 0;
    std::optional<std::string> mError; // "" for success
    int mDataSteps = 0;
    fs::path mSystemDataPath;
    fs::path mRelocatableDataPath;
};

class PlacingFixture : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        zovtest::VirtualTimeFixture::SetUp();
        mDispatch->CreateContext(1, 2);
        fs::create_directories(mItem->GetExtractionFolder());
    }
    void TearDown() override
    {
        // Every placement runs on the main context, and no check of its own
        // fails. (A served object without a service reports its own.)
        for (const auto& report : mAsserts.Reports())
            if (report.condition == ZovDispatchCheck::ConditionText(0) ||
                report.file.find("Auth_DownloadUtils") != std::string::npos)
                ADD_FAILURE() << "assertion " << report.condition << " in " << report.function;
        zovtest::VirtualTimeFixture::TearDown();
    }

    // An item whose folders lie under the temporary root; the data folders
    // are the plain ones unless `separateData`.
    static Auth_PluginPtr MakeItem(const fs::path& root, const std::string& id,
                                   const std::string& type, bool separateData = false)
    {
        auto item = std::make_shared<Auth_Plugin>();
        item->mID = id;
        item->mType = type;
        item->mPluginPaths.staging = root / "extract";
        item->mPluginPaths.finalStaging = root / "stage";
        item->mDataPaths = item->mPluginPaths;
        if (separateData) {
            item->mDataPaths.staging = root / "data-extract";
            item->mDataPaths.finalStaging = root / "data-stage";
            item->mSeparateData = true;
        }
        return item;
    }

    fs::path Extract() const { return mItem->GetExtractionFolder(); }
    static fs::path PlugIns() { return ZovFileUtils::GetCompanyPlugInsFolder(); }
    fs::path Vst3() const { return mHome.Path() / "vst3"; }
    fs::path Vst() const { return mHome.Path() / "vst"; }
    static fs::path Au() { return ZovFileUtils::GetAuSystemFolder(); }

    static void Write(const fs::path& path, const std::string& text = "x")
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    static void WriteTree(const fs::path& top,
                          const std::vector<std::pair<std::string, std::string>>& files)
    {
        for (const auto& [path, text] : files) {
            if (!path.empty() && path.back() == '/')
                fs::create_directories(top / path);
            else
                Write(top / path, text);
        }
    }
    static std::string Read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static unsigned Mode(const fs::path& path)
    {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    // A data-folder step that records its arguments and completes with
    // `result` (null: success).
    Auth_DownloadUtils::DataFolderStep RecordingStep(const std::shared_ptr<Outcome>& outcome,
                                                     const char* result = nullptr)
    {
        return [outcome, result](const Auth_PluginPtr&, const fs::path& systemDataPath,
                                 const fs::path& relocatableDataPath,
                                 const Auth_DownloadUtils::Completion& completion) {
            ++outcome->mDataSteps;
            outcome->mSystemDataPath = systemDataPath;
            outcome->mRelocatableDataPath = relocatableDataPath;
            completion(result);
        };
    }
    static Auth_DownloadUtils::Completion Recording(const std::shared_ptr<Outcome>& outcome)
    {
        return [outcome](const char* error) {
            ++outcome->mCalls;
            outcome->mError = error ? error : "";
        };
    }

    // Waits for the completion: posted steps in virtual time, the helper
    // tool's replies and child processes in real time.
    virtual bool Finish(const std::shared_ptr<Outcome>& outcome)
    {
        return AdvanceUntil([&] { return outcome->mCalls > 0; });
    }
    // The install's result key ("" for success), after the completion ran
    // exactly once; "not finished" when it hangs.
    std::string Wait(const std::shared_ptr<Outcome>& outcome)
    {
        if (!Finish(outcome))
            return "not finished";
        AdvanceBy(std::chrono::milliseconds(0));
        EXPECT_EQ(outcome->mCalls, 1);
        return *outcome->mError;
    }
    std::shared_ptr<Outcome> InstallFiles(const InstallSpec& plan, const char* stepResult = nullptr)
    {
        auto outcome = std::make_shared<Outcome>();
        Auth_DownloadUtils::InstallFiles(mHelper, mItem, plan, RecordingStep(outcome, stepResult),
                                         Recording(outcome));
        return outcome;
    }

    zovtest::TempHome mHome;
    zovtest::TempDir mDir;
    zovtest::ScopedEnv mVst3Override{"ZOV_PLUGINS_VST3_DIR_FOR_SYSTEM",
                                     (mHome.Path() / "vst3").string()};
    zovtest::ScopedEnv mVstOverride{"ZOV_PLUGINS_VST_DIR_FOR_SYSTEM",
                                    (mHome.Path() / "vst").string()};
    zovtest::FeatureKeyValues mKeys;
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    zovtest::AssertRecorder mAsserts;
    Auth_PluginPtr mItem = MakeItem(mDir.Path(), "zovra_x", "native");
    // The helper tool's client the placings are handed; none unless the
    // test makes one (every request then ends as with a lost connection).
    std::shared_ptr<HelperToolClientBase> mHelper;
};

} // namespace placingtest
