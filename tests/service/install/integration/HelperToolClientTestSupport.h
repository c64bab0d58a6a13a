/*
 * Runs the helper tool client against a scripted tool inside the test process and collects what
 * its callbacks deliver. A test adjusts the options and feature keys, calls StartClient, passes
 * Record and RecordProgress callbacks with a request, and waits in Done for the completion. The
 * options are copied when the client starts, so later changes reach only the next one. StopClient
 * undoes the process-wide instance and factory, and TearDown calls it as well.
 */
#pragma once
// The client of the helper tool under test: the facade made with a
// HelperToolClientLinux of the test's options, talking to a socket the test
// names, in virtual time.

#include "FakeHelperTool.h"

#include "service/core/HelperToolClient.h"
#include "service/install/HelperToolClientLinux.h"
#include "support/FeatureKeyValues.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace installtest {

namespace fs = std::filesystem;

// What one completion received, and how often.
struct Outcome {
    // Done waits for this to leave 0, so each request needs an Outcome of its own; a reused one
    // would end the wait at once.
    int mCalls = 0;
    int32_t mCode = 0;
    std::string mMessage;
    std::vector<float> mProgress;
};

class ClientFixture : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        zovtest::VirtualTimeFixture::SetUp();
        mDispatch->CreateContext(1, 2);
        UseSocket(mTool.Path());
        // The fake tool lives in this process, so the peer the client sees has our own uid.
        mKeys.SetInt("helper_tool_peer_uid", static_cast<int64_t>(getuid()));
        mOptions.mBundlePath = mDir.Path() / "App.app";
        mOptions.mProgramPath = "/proc/self/exe";
        mOptions.mEffectiveUid = 1000;
    }
    void TearDown() override
    {
        // The client goes first, while the main loop it reports to still exists.
        StopClient();
        zovtest::VirtualTimeFixture::TearDown();
    }

    void UseSocket(const std::string& path) { mKeys.Set("helper_tool_socket", path); }

    // Puts the tool and its units into the bundle's LaunchServices folder.
    void BundleTheTool()
    {
        const fs::path folder = mOptions.mBundlePath / "Contents/Library/LaunchServices";
        fs::create_directories(folder);
        std::ofstream(folder / kHelperToolLabel) << "#!/bin/sh\nexit 0\n";
        for (const char* unit : {"com.zovra.bsd.helper.service", "com.zovra.bsd.helper.socket"})
            fs::copy_file(fs::path(ZOV_HELPER_UNITS) / unit, folder / unit,
                          fs::copy_options::overwrite_existing);
    }

    HelperToolClient& StartClient()
    {
        // A local copy, because the factory's lambda would otherwise capture this and follow later
        // changes.
        const HelperToolClientLinux::Options options = mOptions;
        HelperToolClient::SetFactory(
            [options] { return std::make_shared<HelperToolClientLinux>(options); });
        mClient = HelperToolClient::CreateInstance();
        return *mClient;
    }
    void StopClient()
    {
        // Lets a test stop the client itself and TearDown call this again.
        if (!mClient)
            return;
        mClient.reset();
        HelperToolClient::DeleteInstance();
        HelperToolClient::SetFactory({});
    }

    // The callback shares ownership of the outcome, so a completion arriving after the test
    // stopped waiting still writes to live memory.
    static HelperToolCompletion Record(const std::shared_ptr<Outcome>& outcome)
    {
        return [outcome](int32_t code, const std::string& message) {
            ++outcome->mCalls;
            outcome->mCode = code;
            outcome->mMessage = message;
        };
    }
    static HelperToolProgress RecordProgress(const std::shared_ptr<Outcome>& outcome)
    {
        return [outcome](float percent) { outcome->mProgress.push_back(percent); };
    }
    // Real sockets: waits in real time, running the main loop.
    static bool Done(const std::shared_ptr<Outcome>& outcome)
    {
        return RunMainUntil([&] { return outcome->mCalls > 0; });
    }

    // Declared before mTool, whose socket path is built from it.
    zovtest::TempDir mDir;
    FakeHelperTool mTool{(mDir.Path() / "tool.sock").string()};
    zovtest::FeatureKeyValues mKeys;
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    HelperToolClientLinux::Options mOptions;
    std::shared_ptr<HelperToolClient> mClient;
};

} // namespace installtest
