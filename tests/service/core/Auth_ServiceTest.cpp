#include "service/core/Auth_Service.h"

#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "support/MainLoopFixture.h"
#include "tree/ZovSrv_Root.h"

#include <gtest/gtest.h>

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
    Auth_Service service(context);

    EXPECT_EQ(&service.GetContext().dispatch, mDispatch.get());
    EXPECT_EQ(&service.GetContext().featureKeys, &keys);
    EXPECT_EQ(&service.GetContext().root, &root);
    Auth_CatalogueSync& sync = service.Sync();
    EXPECT_EQ(&service.Sync(), &sync);
}

} // namespace
