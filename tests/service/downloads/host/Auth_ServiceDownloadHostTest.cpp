// The download manager the service opens asks the service for the helper
// tool's client at each step: the one its context names, else none before
// the start-up (every request then ends as with a lost connection).

#include "service/core/Auth_Service.h"

#include "app/AuthApp_ServiceRooms.h"
#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "service/core/Auth_ServiceContext.h"
#include "service/downloads/Auth_DownloadMgr.h"
#include "support/HelperToolClientFake.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_Root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

class NoKeys : public ZovFeatureKeyStore {
public:
    bool FindValue(const std::string&, Predicate, const Visitor&) const override { return false; }
};

class ServiceDownloadHostTest : public zovtest::VirtualTimeFixture {
protected:
    std::shared_ptr<Auth_Service> MakeService(bool handClient)
    {
        Auth_ServiceContext context{*mDispatch, mKeys, mRoot, FixtureClock()};
        if (handClient)
            context.helperTool = [fake = mFake] { return fake; };
        return std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
    }

    zovtest::TempHome mHome;
    NoKeys mKeys;
    ZovSrv_Root mRoot{false, false, false};
    std::shared_ptr<zovtest::HelperToolClientFake> mFake =
        std::make_shared<zovtest::HelperToolClientFake>();
};

TEST_F(ServiceDownloadHostTest, TheDataLinkIsMadeThroughTheClientTheServiceWasHanded)
{
    struct Case {
        const char* name;
        bool handClient;
        bool placed; // the step succeeds
    };
    const Case cases[] = {
        {"the context's client", true, true},
        {"no client before the start-up", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mFake = std::make_shared<zovtest::HelperToolClientFake>();
        const auto service = MakeService(c.handClient);
        // The link's parent is a file: only the tool could make it.
        const fs::path blocker = mHome.Path() / (std::string("file-") + (c.placed ? "a" : "b"));
        std::ofstream(blocker) << "x";
        const fs::path data = mHome.Path() / "data";
        fs::create_directories(data);
        auto item = std::make_shared<Auth_Plugin>();
        item->mID = "linked";
        std::optional<std::string> result;
        service->GetDownloadMgr()->ManageSymlink(
            item, blocker / "sub" / "link", data,
            [&](const char* error) { result = error ? error : ""; });
        ASSERT_TRUE(AdvanceUntil([&] { return result.has_value(); }));
        EXPECT_EQ(*result == "", c.placed) << *result;
        EXPECT_EQ(!mFake->Requests().empty(), c.handClient);
    }
}

} // namespace
