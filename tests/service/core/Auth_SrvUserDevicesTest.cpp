// The user-devices folder's reply handling: devices updated in place, added
// and pruned, their properties and defaults, and a failed or malformed reply
// that keeps the devices known. The requests themselves run against the fake
// web API in the integration tests.

#include "service/served/Auth_SrvUserDevicesFolder.h"

#include "service/served/Auth_SrvUserDevice.h"

#include "ServedTreeTestSupport.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "webapi/Auth_Error.h"

#include <gtest/gtest.h>

using servedtest::PropertyLog;
using servedtest::Read;

namespace {

// A complete record, with every member the tests expect to be served. "extra" is there on purpose
// as a member no property stands for, and the nested hardware object is expected back as flat
// hardware_ properties.
constexpr const char* kDevice7 = R"({"id":7,"name":"Kelto","description":"desk","device_id":70,
    "group_id":3,"created_at":"2024-01-01T00:00:00Z","updated_at":"2024-02-01T00:00:00Z",
    "serial_id":"S7","etched_id":"E7","extra":true,
    "hardware":{"id":11,"name":"K2","description":"interface","phase":"release","auth_type":"serial"}})";
// Sparse on purpose: only the id, a name and a hardware id, so it also passes through the defaults
// for absent members.
constexpr const char* kDevice12 = R"({"id":12,"name":"Orlen","hardware":{"id":5}})";

// Feeds JSON text straight into the folder's reply parser and looks at the result from three
// sides: the child devices and their properties, the change lines the recursive listener writes to
// mLog, and the error lines held by mCapture. No request is sent. Tests that compare mLog clear it
// after their first reply, because adding devices is reported too.
class UserDevicesTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        zovtest::MainLoopFixture::SetUp();
        mFolder->AddPropertyListener(ZovSrv_Object::kAllRecursiveProperties, &mLog);
    }
    void TearDown() override
    {
        // The folder was given the address of mLog, and mLog is destroyed before mFolder because
        // it is declared later. Taking the listener off here keeps the folder from holding a dead
        // pointer.
        mFolder->RemovePropertyListener(ZovSrv_Object::kAllRecursiveProperties, &mLog);
        zovtest::MainLoopFixture::TearDown();
    }

    // A default Auth_Error stands for a request that succeeded, so most tests pass only the text.
    // Parsing finishes within the call and no main loop has to run before the result is checked.
    void Reply(const std::string& text, const Auth_Error& error = Auth_Error())
    {
        mFolder->ParseUserDevices(ZovVar::ParseJSONShared(text), error);
    }

    std::vector<std::string> Names() const
    {
        // Names come in child order, so comparing the list checks the order of the devices as well
        // as which ones exist.
        std::vector<std::string> names;
        for (int i = 0; i < mFolder->GetNumChildren(); ++i)
            names.push_back(mFolder->GetChild(i)->GetName());
        return names;
    }

    // The name must belong to a present device, because the found child is dereferenced. Look the
    // device up again after a reply that may have pruned it.
    ZovSrv_Object& Device(const char* name) { return *mFolder->FindChild(name); }

    std::shared_ptr<Auth_SrvUserDevicesFolder> mFolder =
        std::make_shared<Auth_SrvUserDevicesFolder>("devices");
    PropertyLog mLog;
    zovtest::LogCapture mCapture{eZovLog_Severity_Error};
};

} // namespace

TEST_F(UserDevicesTest, ADeviceServesItsRecordAndItsHardware)
{
    Reply(std::string("[") + kDevice7 + "]");
    ASSERT_EQ(Names(), std::vector<std::string>{"7"});
    ZovSrv_Object& device = Device("7");
    EXPECT_EQ(device.GetType(), "user_device");
    const std::pair<const char*, const char*> expected[] = {
        {"id", "7"},
        {"name", "\"Kelto\""},
        {"description", "\"desk\""},
        {"device_id", "70"},
        {"group_id", "3"},
        {"created_at", "\"2024-01-01T00:00:00Z\""},
        {"updated_at", "\"2024-02-01T00:00:00Z\""},
        {"serial_id", "\"S7\""},
        {"etched_id", "\"E7\""},
        {"hardware_id", "11"},
        {"hardware_name", "\"K2\""},
        {"hardware_description", "\"interface\""},
        {"hardware_phase", "\"release\""},
        {"hardware_auth_type", "\"serial\""},
    };
    std::vector<std::string> names;
    device.GetPropertyNames(names);
    // Guards the unsigned subtraction below: with fewer names than expected entries the index
    // would wrap around.
    ASSERT_GE(names.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        // Compares the tail of the list, so properties that come before the device's own don't
        // matter. With 16 names and 14 expected entries, expected[0] is held against names[2].
        EXPECT_EQ(names[names.size() - std::size(expected) + i], expected[i].first);
        EXPECT_EQ(Read(device, expected[i].first), expected[i].second) << expected[i].first;
        EXPECT_TRUE(device.IsPropertyReadOnly(expected[i].first)) << expected[i].first;
    }
    EXPECT_EQ(Read(device, "extra"), "-");
}

TEST_F(UserDevicesTest, MissingOrMistypedMembersGiveTheDefaults)
{
    // The first record has a wrong type in each member, the second lacks nearly all of them; both
    // must still make a device. The text "9" is not converted, so that device gets id 0.
    Reply(
        R"([{"id":"9","name":4,"group_id":"x","hardware":"none"},{"name":"no hardware","id":3}])");
    EXPECT_EQ(Names(), (std::vector<std::string>{"0", "3"})) << "a text id keys the device as 0";
    for (const char* name : {"0", "3"}) {
        for (const char* number : {"device_id", "group_id", "hardware_id"})
            EXPECT_EQ(Read(Device(name), number), "0") << name << " " << number;
        for (const char* text : {"hardware_name", "hardware_description", "hardware_phase",
                                 "hardware_auth_type", "serial_id", "created_at"})
            EXPECT_EQ(Read(Device(name), text), "\"\"") << name << " " << text;
    }
    // The number 4 is not turned into the text "4"; a name of the wrong type counts as absent.
    EXPECT_EQ(Read(Device("0"), "name"), "\"\"");
    EXPECT_EQ(Read(Device("3"), "name"), "\"no hardware\"");
}

TEST_F(UserDevicesTest, ALaterReplyUpdatesInPlacePrunesAndNotifiesOnlyChanges)
{
    Reply(std::string("[") + kDevice7 + "," + kDevice12 + "]");
    // Kept to show later that the rename reached this same object and not a replacement with the
    // same name.
    ZovSrv_Object* twelve = &Device("12");
    mLog.mLines.clear();

    // The same reply again: nothing changes, nothing is told.
    Reply(std::string("[") + kDevice7 + "," + kDevice12 + "]");
    EXPECT_TRUE(mLog.mLines.empty());

    // Device 7 is gone, 12 is renamed in place.
    Reply(R"([{"id":12,"name":"Orlen 2","hardware":{"id":5}}])");
    EXPECT_EQ(Names(), std::vector<std::string>{"12"});
    EXPECT_EQ(&Device("12"), twelve);
    EXPECT_EQ(Read(*twelve, "name"), "\"Orlen 2\"");
    // The order matters: the records of the reply are applied first and the devices missing from
    // it are removed afterwards. A leading "- " marks a removal.
    EXPECT_EQ(mLog.mLines, (std::vector<std::string>{"/12 name", "- /7"}));
}

TEST_F(UserDevicesTest, TwoRecordsOfOneIdMakeOneDeviceUpdatedByBoth)
{
    Reply(R"([{"id":4,"name":"first","serial_id":"A"},{"id":4,"name":"second"}])");
    EXPECT_EQ(Names(), std::vector<std::string>{"4"});
    EXPECT_EQ(Read(Device("4"), "name"), "\"second\"");
    // The second record has no serial_id, so the "A" of the first is reset to the default. Records
    // are not merged: an absent member overwrites what was there.
    EXPECT_EQ(Read(Device("4"), "serial_id"), "\"\"");
}

TEST_F(UserDevicesTest, AFailedOrMalformedReplyKeepsTheDevicesKnown)
{
    Reply(std::string("[") + kDevice7 + "," + kDevice12 + "]");
    mLog.mLines.clear();
    struct Case {
        const char* mReply;
        Auth_Error mError;
        const char* mLogged;
    };
    // The first case pairs a well-formed empty list with an error. Without the error that list
    // would remove both devices, so the case shows that the error is looked at before the reply.
    const Case cases[] = {
        {"[]", Auth_Error("auth.web_service_timeout", "timed out"),
         "ParseUserDevices - request failed with 'auth.web_service_timeout', keeping the devices"},
        {R"({"id":7})", Auth_Error(), "ParseUserDevices - reply is not a list (wrong type)"},
        {"", Auth_Error(), "ParseUserDevices - reply is not a list (none)"},
    };
    for (const Case& c : cases) {
        Reply(c.mReply, c.mError);
        EXPECT_EQ(Names(), (std::vector<std::string>{"7", "12"})) << c.mLogged;
        // The capture spans the whole loop, but the three texts differ, so a line logged by an
        // earlier case can't satisfy a later one.
        EXPECT_TRUE(mCapture.Contains(c.mLogged)) << c.mLogged;
    }
    EXPECT_TRUE(mLog.mLines.empty());
    // An empty list is an account without devices.
    Reply("[]");
    EXPECT_TRUE(Names().empty());
}

TEST_F(UserDevicesTest, AChildWhoseNameIsNoNumberIsKeptAndLogged)
{
    const auto stranger = std::make_shared<ZovSrv_Folder>("stray", false);
    mFolder->AddChild(stranger.get());
    Reply(R"([{"id":1}])");
    // Pruning reads each child's name as an id to compare with the reply. "stray" gives no id, so
    // it stays, ahead of the device added after it.
    EXPECT_EQ(Names(), (std::vector<std::string>{"stray", "1"}));
    EXPECT_TRUE(mCapture.Contains("ParseUserDevices - couldn't convert path name 'stray' to int"));
}

TEST_F(UserDevicesTest, SignedOutSyncEmptiesTheFolderAndLeavesTheStateAlone)
{
    Reply(R"([{"id":1}])");
    bool completed = false;
    mFolder->Sync([&completed] { completed = true; }, true);
    // No main loop runs between the call and this check: when signed out, the completion is called
    // before Sync returns.
    EXPECT_TRUE(completed);
    EXPECT_TRUE(Names().empty());
    EXPECT_EQ(Read(*mFolder, "sync_state"), "\"uninitialized\"");
    EXPECT_EQ(Read(*mFolder, "syncing"), "false");
    EXPECT_EQ(Read(*mFolder, "num_recent_versions"), "0");
}
