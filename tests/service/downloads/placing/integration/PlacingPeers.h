#pragma once
// The placing tests against real peers: the helper tool's client (the facade
// over the Linux client) talking to a socket the test names, the real tool
// started on a temporary socket, and waits in real time.

#include "../PlacingTestSupport.h"
#include "HelperToolHarness.h"

#include "service/core/HelperToolClient.h"
#include "service/install/HelperToolClientLinux.h"

#include <unistd.h>

#include <memory>
#include <string>

namespace placingtest {

class PeersFixture : public PlacingFixture {
protected:
    void SetUp() override
    {
        PlacingFixture::SetUp();
        mKeys.SetInt("helper_tool_peer_uid", static_cast<int64_t>(getuid()));
    }
    void TearDown() override
    {
        mHelper.reset();
        if (const auto client = std::exchange(mClient, nullptr))
            client->Stop();
        HelperToolClient::SetFactory({});
        mRealTool.reset();
        PlacingFixture::TearDown();
    }
    void StartClient(const std::string& socket)
    {
        mKeys.Set("helper_tool_socket", socket);
        HelperToolClientLinux::Options options;
        options.mBundlePath = mDir.Path() / "App.app";
        options.mProgramPath = "/proc/self/exe";
        options.mEffectiveUid = 1000; // every request goes to the tool
        HelperToolClient::SetFactory(
            [options] { return std::make_shared<HelperToolClientLinux>(options); });
        mClient = std::make_shared<HelperToolClient>();
        mClient->Initialize();
        mHelper = mClient;
    }
    // The real tool with these extra settings, and the client on its socket;
    // false (with the tool's log) when it did not start.
    bool StartRealTool(const std::string& settings = {})
    {
        mRealTool = std::make_unique<helpertest::HelperToolProcess>(
            "allow = " + helpertest::SelfExecutable() + "\n" + settings);
        if (!mRealTool->Started())
            return false;
        StartClient(mRealTool->SocketPath());
        return true;
    }
    bool Finish(const std::shared_ptr<Outcome>& outcome) override
    {
        return RunMainUntil([&] { return outcome->mCalls > 0; });
    }

    std::shared_ptr<HelperToolClient> mClient;
    std::unique_ptr<helpertest::HelperToolProcess> mRealTool;
};

} // namespace placingtest
