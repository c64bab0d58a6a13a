#include "service/core/Auth_Service.h"

#include "app/AuthApp_ServiceRooms.h"
#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "support/MainLoopFixture.h"
#include "tree/ZovSrv_Root.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A store with no layers: every key yields its default.
class ServiceEmptyFeatureKeyStore : public ZovFeatureKeyStore {
public:
    bool FindValue(const std::string&, Predicate, const Visitor&) const override { return false; }
};

class AuthServiceContextTest : public zovtest::MainLoopFixture {};

// The service is built from a context of fakes, linked from libZovAuth.so
// with a subsystem's share; the share's state is its own and lasts as long as
// the service.
TEST_F(AuthServiceContextTest, AServiceBuiltFromFakesHandsOutItsContextAndItsSharesState)
{
    ServiceEmptyFeatureKeyStore keys;
    ZovSrv_Root root(false, false, false);
    const Auth_ServiceContext context{*mDispatch, keys, root, FixtureClock()};
    Auth_Service service(context, AuthApp_ServiceRooms::Standard());

    EXPECT_EQ(&service.GetContext().dispatch, mDispatch.get());
    EXPECT_EQ(&service.GetContext().featureKeys, &keys);
    EXPECT_EQ(&service.GetContext().root, &root);
    Auth_CatalogueSync& sync = service.Sync();
    EXPECT_EQ(&service.Sync(), &sync);
}

// The rooms open in order, each once, the catalogue over the served room's
// folders; a room that is missing or opens no door is refused with a clear
// error before the service exists.
TEST_F(AuthServiceContextTest, TheRoomsOpenInOrderAndAMissingOneIsRefused)
{
    ServiceEmptyFeatureKeyStore keys;
    ZovSrv_Root root(false, false, false);
    const Auth_ServiceContext context{*mDispatch, keys, root, FixtureClock()};
    const Auth_ServiceRooms standard = AuthApp_ServiceRooms::Standard();
    std::vector<std::string> opened;
    Auth_ServiceRooms recording;
    Auth_ServedFolders* servedFolders = nullptr;
    recording.served = [&](Auth_Service& service) {
        opened.push_back("served");
        Auth_ServiceRooms::Served served = standard.served(service);
        servedFolders = served.folders.get();
        return served;
    };
    recording.catalogue = [&](Auth_Service& service, Auth_ServedFolders& folders) {
        opened.push_back("catalogue");
        EXPECT_EQ(&folders, servedFolders);
        return standard.catalogue(service, folders);
    };
    recording.downloads = [&](Auth_Service& service) {
        opened.push_back("downloads");
        return standard.downloads(service);
    };
    {
        const Auth_Service service(context, recording);
        EXPECT_EQ(opened, (std::vector<std::string>{"served", "catalogue", "downloads"}));
        EXPECT_EQ(&service.ServedFolders(), servedFolders);
    }

    const struct {
        const char* name;
        void (*spoil)(Auth_ServiceRooms&);
    } cases[] = {
        {"no served room", [](Auth_ServiceRooms& rooms) { rooms.served = nullptr; }},
        {"no catalogue room", [](Auth_ServiceRooms& rooms) { rooms.catalogue = nullptr; }},
        {"no download room", [](Auth_ServiceRooms& rooms) { rooms.downloads = nullptr; }},
        {"a served room with no doors",
         [](Auth_ServiceRooms& rooms) {
             rooms.served = [](Auth_Service&) { return Auth_ServiceRooms::Served{}; };
         }},
        {"a catalogue room with no doors",
         [](Auth_ServiceRooms& rooms) {
             rooms.catalogue = [](Auth_Service&, Auth_ServedFolders&) {
                 return Auth_ServiceRooms::Catalogue{};
             };
         }},
        {"a download room with no door",
         [](Auth_ServiceRooms& rooms) {
             rooms.downloads = [](Auth_Service&) { return std::shared_ptr<Auth_Downloads>(); };
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Auth_ServiceRooms rooms = AuthApp_ServiceRooms::Standard();
        c.spoil(rooms);
        EXPECT_THROW(Auth_Service(context, rooms), std::invalid_argument);
    }
}

} // namespace
