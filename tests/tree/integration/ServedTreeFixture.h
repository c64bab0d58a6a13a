#pragma once
// A fixture that serves a tree on a free loopback port of an in-process
// object-tree server, with raw peers that run the main loop while they wait.

#include "net/integration/RawPeer.h"
#include "support/MainLoopFixture.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_Server.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace zovtest {

class ServedTreeFixture : public MainLoopFixture {
public:
    void TearDown() override
    {
        if (mServer)
            mServer->Shutdown();
        mServer.reset();
        MainLoopFixture::TearDown();
    }

    // Starts the server on the tree; mPort is its port.
    void Serve(const std::shared_ptr<ZovSrv_Root>& root)
    {
        mServer = std::make_shared<ZovSrv_Server>("_zovtest._tcp.", "test_server", "test", 0,
                                                  "This is a Zovra Zorir Server.", false, root);
        ASSERT_TRUE(mServer->StartServer());
        ASSERT_TRUE(mServer->Start());
        mPort = mServer->GetPort();
    }

    // A new TCP peer of the server.
    rawpeer::RawPeer Open()
    {
        rawpeer::RawPeer peer = rawpeer::RawPeer::ConnectTcp(mPort);
        peer.SetIdle([] { DrainMainLoop(); });
        return peer;
    }

    std::shared_ptr<ZovSrv_Server> mServer;
    int32_t mPort = 0;
};

} // namespace zovtest
