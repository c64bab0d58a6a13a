// The user-devices folder against the fake web API with an account signed
// in: one request for syncs that overlap, devices updated and pruned by the
// scripted replies, a failed request that keeps them, and a signed-out sync.

#include "service/served/Auth_SrvUserDevicesFolder.h"

#include "app/AuthApp_ServiceRooms.h"
#include "service/core/Auth_Root.h"
#include "service/core/Auth_Service.h"

#include "platform/testing/ZovVolumeSourceFake.h"
#include "service/core/ServedTreeTestSupport.h"
#include "support/LinkedCloudServiceTest.h"

using servedtest::PropertyLog;
using servedtest::Read;

namespace {

// Runs an Auth_SrvUserDevicesFolder against a scripted web API and checks its children, its sync
// properties and the requests it sends. SetUp signs an account in and waits for the user record
// before the folder is made, so the syncs in the tests start from a signed-in service. A test
// scripts a reply first, then calls Sync, and the main loop has to run before that reply reaches
// the folder. The property log listens to the whole subtree, so a change on a device would show up
// beside the folder's own. The last test builds its own service and root instead and watches the
// folder found there.
class UserDevicesWebApiTest : public webapitest::LinkedCloudServiceTest {
protected:
    void SetUp() override
    {
        LinkedCloudServiceTest::SetUp();
        Start();
        ASSERT_TRUE(SignIn("devices@example.com", "secret")->status == 200);
        WaitForUserRecord();
        // The service is handed over as a function that reads mService when it is called, not as a
        // pointer fixed at construction.
        mFolder = std::make_shared<Auth_SrvUserDevicesFolder>(
            "devices", [this] { return mService; }, WebApi());
        mFolder->AddPropertyListener(ZovSrv_Object::kAllRecursiveProperties, &mLog);
    }
    void TearDown() override
    {
        // Unregisters the log while folder and log are both still alive, and before the base
        // fixture takes its service down.
        mFolder->RemovePropertyListener(ZovSrv_Object::kAllRecursiveProperties, &mLog);
        LinkedCloudServiceTest::TearDown();
    }

    // Syncs and waits for the completion.
    void SyncOnce()
    {
        bool done = false;
        // The completion may run inside Sync itself, as it does for a joined sync, so done can
        // already be true when the wait begins.
        mFolder->Sync([&done] { done = true; }, false);
        ASSERT_TRUE(RunMainUntil([&] { return done; }));
    }

    // Gives the children in folder order. A device is named by its id as text, not by its "name"
    // value: the reply {"id":7,"name":"Kelto"} gives "7".
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (int i = 0; i < mFolder->GetNumChildren(); ++i)
            names.push_back(mFolder->GetChild(i)->GetName());
        return names;
    }

    size_t DeviceRequests() const { return Requests("/user/devices", "GET").size(); }

    std::shared_ptr<Auth_SrvUserDevicesFolder> mFolder;
    PropertyLog mLog;
};

} // namespace

TEST_F(UserDevicesWebApiTest, OverlappingSyncsSendOneRequest)
{
    // One scripted reply serves all three Sync calls below, because the second and third join the
    // request of the first.
    ASSERT_TRUE(mFake.Script("/user/devices", 200, R"([{"id":7,"name":"Kelto"}])", 300));
    std::vector<int> order;
    mFolder->Sync([&order] { order.push_back(1); }, false);
    EXPECT_EQ(Read(*mFolder, "syncing"), "true");
    EXPECT_EQ(Read(*mFolder, "sync_state"), "\"syncing\"");
    // The two joined calls pass different second arguments, and neither value makes the folder
    // send another request.
    mFolder->Sync([&order] { order.push_back(2); }, true);
    mFolder->Sync([&order] { order.push_back(3); }, false);
    // The main loop has not run since the first Sync, so 2 and 3 can only have been pushed from
    // inside their own Sync calls.
    EXPECT_EQ(order, (std::vector<int>{2, 3})) << "the joined syncs complete at once";
    ASSERT_TRUE(RunMainUntil([&] { return order.size() == 3; }));
    // The first caller comes last: its completion waits for the reply, which the other two did
    // not.
    EXPECT_EQ(order, (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(DeviceRequests(), 1u);
    EXPECT_EQ(Names(), std::vector<std::string>{"7"});
    EXPECT_EQ(Read(*mFolder, "syncing"), "false");
    EXPECT_EQ(Read(*mFolder, "sync_state"), "\"complete\"");
    const auto request = Requests("/user/devices", "GET").front();
    EXPECT_FALSE(Header(request, "Authorization").empty()) << "sent as the signed-in account";
}

TEST_F(UserDevicesWebApiTest, RepliesUpdatePruneAndAFailureKeepsTheList)
{
    ASSERT_TRUE(mFake.Script("/user/devices", 200,
                             R"([{"id":7,"name":"Kelto"},{"id":12,"name":"Orlen"}])"));
    SyncOnce();
    EXPECT_EQ(Names(), (std::vector<std::string>{"7", "12"}));
    // Kept as a raw pointer to compare later: an update must change this object in place rather
    // than replace it.
    ZovSrv_Object* twelve = mFolder->FindChild("12");

    // An equal reply tells nothing but the sync state.
    ASSERT_TRUE(mFake.Script("/user/devices", 200,
                             R"([{"id":7,"name":"Kelto"},{"id":12,"name":"Orlen"}])"));
    // Drops the lines of the first sync, so that only the second one is compared.
    mLog.mLines.clear();
    SyncOnce();
    // One pair of lines comes from the start of the sync and one from its end. The listener is
    // recursive, so a rewritten device would add a line with its own path.
    EXPECT_EQ(mLog.mLines,
              (std::vector<std::string>{"/ syncing", "/ sync_state", "/ syncing", "/ sync_state"}));

    // Device 7 is missing from this reply and must go, while 12 stays under a new name. One reply
    // thus covers both pruning and updating.
    ASSERT_TRUE(mFake.Script("/user/devices", 200, R"([{"id":12,"name":"Orlen 2"}])"));
    SyncOnce();
    EXPECT_EQ(Names(), std::vector<std::string>{"12"});
    EXPECT_EQ(mFolder->FindChild("12"), twelve);
    EXPECT_EQ(Read(*twelve, "name"), "\"Orlen 2\"");

    // The service fails: the list known stays, the sync ends.
    ASSERT_TRUE(mFake.Script("/user/devices", 500, R"({"message":"down"})"));
    ASSERT_TRUE(mFake.Script("/user/devices", 500, R"({"message":"down"})"));
    ASSERT_TRUE(mFake.Script("/user/devices", 500, R"({"message":"down"})"));
    ASSERT_TRUE(mFake.Script("/user/devices", 500, R"({"message":"down"})"));
    SyncOnce();
    EXPECT_EQ(Names(), std::vector<std::string>{"12"});
    EXPECT_EQ(Read(*mFolder, "syncing"), "false");
    mFake.Reset();

    // Signed out: emptied without a request, the state left as it was.
    mService->SignOut();
    // Counted after the sign-out, so the comparison below covers the sync alone.
    const size_t sent = DeviceRequests();
    SyncOnce();
    EXPECT_TRUE(Names().empty());
    EXPECT_EQ(DeviceRequests(), sent);
    EXPECT_EQ(Read(*mFolder, "sync_state"), "\"complete\"");
}

// The tree's construction refreshes the devices of a signed-in account, but
// not in command-line mode.
TEST_F(UserDevicesWebApiTest, TheSignedInStartUpSyncsTheDevicesOutsideCommandLineMode)
{
    const auto volumes = std::make_shared<ZovVolumeSourceFake>();
    volumes->SetVolumes({servedtest::Volume("/", "System", "ROOT-UUID")});
    ZovVolumeSource::Set(volumes);
    servedtest::EmptyFeatureKeyStore keys;
    for (const bool cli : {true, false}) {
        // The mode is static and outlives each service, so it is set before the service of this
        // pass is made and put back after the loop.
        Auth_Service::SetCliMode(cli);
        ASSERT_TRUE(mFake.Script("/user/devices", 200, R"([{"id":3,"name":"Node"}])"));
        const auto root = std::make_shared<Auth_Root>();
        Auth_ServiceContext context{*mDispatch, keys, *root, ZovClock::Process()};
        context.account = AccountLink();
        context.webApi = WebApi();
        const auto service =
            std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
        // Taken before SetRoot, the call that sets off the start-up refresh, so a request sent
        // from inside it is counted too.
        const size_t sent = DeviceRequests();
        service->SetRoot(root, true);
        const auto devices = service->GetUserDevicesFolder();
        ASSERT_TRUE(devices);
        if (cli) {
            // Proving that nothing was sent needs the pending requests run out first; comparing
            // straight away could miss a late one.
            FlushRequests();
            EXPECT_EQ(DeviceRequests(), sent);
            EXPECT_EQ(devices->GetNumChildren(), 0);
            // The reply scripted for this pass was never asked for; the reset clears it before the
            // next pass scripts its own.
            mFake.Reset();
        } else {
            // The device appears only after the reply has been handled on the main loop, hence a
            // wait here instead of a direct check.
            ASSERT_TRUE(RunMainUntil([&] { return devices->GetNumChildren() == 1; }));
            EXPECT_EQ(DeviceRequests(), sent + 1);
            EXPECT_EQ(Read(*devices, "sync_state"), "\"complete\"");
        }
        service->Shutdown();
        root->RemoveAllChildren();
    }
    Auth_Service::SetCliMode(false);
    ZovVolumeSource::Set(nullptr);
}
