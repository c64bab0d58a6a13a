#pragma once
// A served tree that the sync's integration tests read with curl, as a
// client of the running server would.

#include "net/Ntwk_HTTPPeerRun.h"
#include "tree/integration/ServedTreeFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace synctest {

class CurlServedTreeFixture : public zovtest::ServedTreeFixture {
protected:
    // What curl prints for a GET of the path.
    std::string Curl(const std::string& path)
    {
        auto peer = nettest::SpawnPeer("curl -s -m 10 'http://127.0.0.1:" + std::to_string(mPort) +
                                       path + "'");
        RunMainUntil(
            [&] { return peer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        const nettest::PeerRun run = peer.get();
        EXPECT_EQ(run.status, 0) << run.output;
        return run.output;
    }
};

} // namespace synctest
