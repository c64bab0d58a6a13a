// The object-tree client across processes: the tree server program runs as a
// child on a port of its own, the client connects to it over the wire, reads
// and writes the built-in status object, hears a change it subscribed to, and
// sees the connection go when the program stops.

#include "tree/ZovClnt_Client.h"
#include "tree/integration/ClientTestSupport.h"
#include "tree/integration/FixtureProcess.h"

#include "foundation/json/ZovJsonDocument.h"
#include "net/integration/RawPeer.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>

using namespace clienttest;

namespace {

class ClientProcessTest : public zovtest::MainLoopFixture {
protected:
    zovtest::TempHome mHome;
};

TEST_F(ClientProcessTest, TheClientTalksToTheTreeServerProgramOverTheWire)
{
    // A port of our own, so that the program's local socket bears its number
    // and the client can take the local path to it.
    const int32_t wanted = rawpeer::FreePort();
    treefixture::FixtureProcess fixture({"--port", std::to_string(wanted)});
    ASSERT_TRUE(fixture.Started());
    const std::optional<std::string> first = fixture.ReadLine();
    ASSERT_TRUE(first) << "no first line from " << ZOV_TREE_SERVER_FIXTURE;
    const int port = treefixture::PortOf(*first);
    ASSERT_GT(port, 0) << *first;

    auto client = std::make_shared<ZovClnt_Client>("across", "_zovclntproc._tcp.", port);
    client->Connect();
    ASSERT_TRUE(RunMainUntil([&] { return client->IsConnected(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(RunMainUntil([&] { return client->GetPendingCompletionCount() == 0; },
                             std::chrono::seconds(60)));

    // A get pairs with its reply.
    Answer name;
    client->SendRequest(Ntwk_URL("/status/name", false), Into(name));
    ASSERT_TRUE(RunMainUntil([&] { return name.called; }, std::chrono::seconds(60)));
    EXPECT_EQ(name.error, "");
    EXPECT_NE(name.data.find("tree_server_fixture"), std::string::npos) << name.data;

    // A subscription brings the change a set makes.
    auto heard = std::make_shared<Heard>();
    client->AddPathListener("/status", heard, true, true);
    ASSERT_TRUE(RunMainUntil([&] { return client->GetPendingCompletionCount() == 0; },
                             std::chrono::seconds(60)));
    heard->mUpdates.clear();
    Answer set;
    ZovJsonDocument text;
    text.SetString("across processes");
    client->SetValue(Ntwk_URL("/status/test_name", false), text, false, Into(set));
    ASSERT_TRUE(RunMainUntil([&] { return set.called; }, std::chrono::seconds(60)));
    EXPECT_EQ(set.error, "");

    // A second client in this process hears the first one's set: the echo
    // rule spares only the connection that made it.
    auto other = std::make_shared<ZovClnt_Client>("other", "_zovclntproc._tcp.", port);
    auto otherHeard = std::make_shared<Heard>();
    other->Connect();
    ASSERT_TRUE(RunMainUntil([&] { return other->IsConnected(); }, std::chrono::seconds(60)));
    other->AddPathListener("/status", otherHeard, true, true);
    ASSERT_TRUE(RunMainUntil([&] { return other->GetPendingCompletionCount() == 0; },
                             std::chrono::seconds(60)));
    otherHeard->mUpdates.clear();
    text.SetString("heard by the other");
    Answer second;
    client->SetValue(Ntwk_URL("/status/test_name", false), text, false, Into(second));
    ASSERT_TRUE(RunMainUntil(
        [&] {
            for (const std::string& update : otherHeard->mUpdates)
                if (update.find("heard by the other") != std::string::npos)
                    return true;
            return false;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(second.error, "");

    // The program stops: both clients see the connection go.
    fixture.Signal(SIGTERM);
    const std::optional<int> status = fixture.Wait();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_TRUE(RunMainUntil([&] { return !client->IsConnected() && !other->IsConnected(); },
                             std::chrono::seconds(60)));

    other->Shutdown();
    client->Shutdown();
}

} // namespace
