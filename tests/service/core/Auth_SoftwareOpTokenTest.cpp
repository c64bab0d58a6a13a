// The one-operation-per-item registry of the service and the token that holds
// one registered operation: the guard's refusals, and a token that ends its
// operation exactly once, on the main context, whoever releases it.

#include "service/core/Auth_SoftwareOpToken.h"

#include "app/AuthApp_ServiceRooms.h"
#include "service/core/Auth_Service.h"
#include "service/core/ServedTreeTestSupport.h"
#include "support/AssertRecorder.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_Root.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <utility>

namespace {

using Type = Auth_SoftwareItemType;
using Kind = Auth_SoftwareOpKind;

// Tests of the bare registry use the service as SetUp builds it; tests of tokens call Start first.
// The members the service refers to are declared before it, so they are destroyed after it.
class SoftwareOperationsTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        zovtest::MainLoopFixture::SetUp();
        mService = std::make_shared<Auth_Service>(
            Auth_ServiceContext{*mDispatch, mKeys, mRoot, FixtureClock()},
            AuthApp_ServiceRooms::Standard());
    }
    // The service goes before the base fixture is torn down, because its context refers to the
    // fixture's dispatcher.
    void TearDown() override
    {
        StopService();
        Auth_Service::SetCliMode(false);
        zovtest::MainLoopFixture::TearDown();
    }
    // The process's service from now on (command-line mode: no peers).
    void Start()
    {
        Auth_Service::SetCliMode(true);
        mService->Initialize();
        mStarted = true;
    }
    void StopService()
    {
        // The exchange clears the flag as it reads it, so Shutdown runs once even if the test has
        // already stopped the service before TearDown does. A service that was never started is
        // just released.
        if (mService && std::exchange(mStarted, false))
            mService->Shutdown();
        mService.reset();
    }
    size_t Count() const { return mService->GetNumSoftwareOperations(); }

    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    zovtest::AssertRecorder mAsserts;
    servedtest::EmptyFeatureKeyStore mKeys;
    ZovSrv_Root mRoot{false, false, false};
    std::shared_ptr<Auth_Service> mService;
    bool mStarted = false;
};

TEST_F(SoftwareOperationsTest, OneOperationPerItemOfAnyKindAndTheRefusalIsLogged)
{
    struct Step {
        bool begin; // else end
        Type type;
        const char* id;
        Kind kind;
        bool accepted;
        size_t count;
    };
    // A value outside the named kinds. The registry still accepts it, and the log prints it as
    // "unknown".
    const Kind unnamed = static_cast<Kind>(7);
    // Type and id together form the key, while the kind plays no part in the refusal. App X is
    // taken, so both further attempts fail and the count stays 1; Plugin X is another key and
    // makes it 2. Ending App X frees it for the unnamed kind, and ending an id that is not
    // registered changes nothing.
    const Step steps[] = {
        {true, Type::App, "X", Kind::InstallArming, true, 1},
        {true, Type::App, "X", Kind::InstallArming, false, 1},
        {true, Type::App, "X", unnamed, false, 1},
        {true, Type::Plugin, "X", Kind::InstallArming, true, 2},
        {false, Type::App, "X", Kind::InstallArming, true, 1},
        {true, Type::App, "X", unnamed, true, 2},
        {false, Type::App, "absent", Kind::InstallArming, true, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.begin ? "begin " : "end ") + SoftwareItemTypeName(step.type) +
                     " " + step.id);
        if (step.begin) {
            EXPECT_EQ(mService->BeginSoftwareOperation({step.type, step.id}, step.kind),
                      step.accepted);
        } else {
            mService->EndSoftwareOperation({step.type, step.id});
        }
        EXPECT_EQ(Count(), step.count);
    }
    // The message names the refused kind first and the kind already holding the item second.
    EXPECT_EQ(mLog.Count("BeginSoftwareOperation: refusing install_arming of App 'X' - a "
                         "install_arming is already in progress"),
              1);
    EXPECT_EQ(mLog.Count("BeginSoftwareOperation: refusing unknown of App 'X' - a "
                         "install_arming is already in progress"),
              1);
    EXPECT_TRUE(mAsserts.Empty());
}

TEST_F(SoftwareOperationsTest, TheRegistryIsChangedOnTheMainContextOnly)
{
    // The thread is joined before the recorder is read, so the report is complete by then.
    std::thread([this] {
        static_cast<void>(
            mService->BeginSoftwareOperation({Type::Plugin, "p"}, Kind::InstallArming));
    }).join();
    EXPECT_TRUE(
        mAsserts.SawOnly("ZovDispatch::Instance() && ZovDispatch::Instance()->IsMainThread()",
                         "BeginSoftwareOperation"));
}

TEST(SoftwareItemNames, TypesAndKindsPrintTheirNamesAndNothingElse)
{
    EXPECT_STREQ(SoftwareItemTypeName(Type::Plugin), "Plugin");
    EXPECT_STREQ(SoftwareItemTypeName(Type::App), "App");
    // An unknown type gives an empty name, whereas an unknown kind gives "unknown".
    EXPECT_STREQ(SoftwareItemTypeName(static_cast<Type>(2)), "");
    EXPECT_STREQ(SoftwareOpKindName(Kind::InstallArming), "install_arming");
    EXPECT_STREQ(SoftwareOpKindName(static_cast<Kind>(-1)), "unknown");
}

TEST_F(SoftwareOperationsTest, ATokenOwnsItsOperationUntilReleasedOnceAndASecondStaysEmpty)
{
    Start();
    const Auth_SoftwareItemKey key{Type::App, "ORLEN"};
    // Kept in an optional so that the test can destroy the token at a chosen point, while others
    // for the same key exist.
    std::optional<Auth_SoftwareOpToken> first(std::in_place, mService, key, Kind::InstallArming);
    ASSERT_TRUE(first->IsOwning());
    {
        Auth_SoftwareOpToken second(mService, key, Kind::InstallArming);
        EXPECT_FALSE(second.IsOwning());
        // Neither this release nor the destructor may touch the operation, which the first token
        // holds under the same key.
        second.Release();
    }
    DrainMainLoop();
    EXPECT_EQ(Count(), 1u); // the empty one ended nothing

    first->Release(); // on main: ended at once
    EXPECT_EQ(Count(), 0u);
    // Registers the same key again. If the first token still ended by key on its second release or
    // in its destructor, it would take this operation away and the count would fall to 0.
    Auth_SoftwareOpToken next(mService, key, Kind::InstallArming);
    ASSERT_TRUE(next.IsOwning());
    first->Release();
    first.reset(); // released twice and destroyed: the next one's stays
    DrainMainLoop();
    EXPECT_EQ(Count(), 1u);
}

TEST_F(SoftwareOperationsTest, MovingHandsTheOperationOverAndAssignmentEndsTheTargetsFirst)
{
    Start();
    const Auth_SoftwareItemKey a{Type::Plugin, "a"};
    const Auth_SoftwareItemKey b{Type::Plugin, "b"};
    {
        Auth_SoftwareOpToken source(mService, a, Kind::InstallArming);
        Auth_SoftwareOpToken moved(std::move(source));
        EXPECT_FALSE(source.IsOwning());
        EXPECT_EQ(moved.GetKey(), a);
        // The source was emptied by the move, so releasing it leaves the operation with the new
        // token; leaving the block then ends it.
        source.Release();
        EXPECT_EQ(Count(), 1u);
    }
    EXPECT_EQ(Count(), 0u);

    Auth_SoftwareOpToken target(mService, a, Kind::InstallArming);
    Auth_SoftwareOpToken other(mService, b, Kind::InstallArming);
    // Two operations are registered here. The assignment ends the one for a, which the target
    // held, and takes over the one for b without registering it anew, so one remains.
    target = std::move(other);
    EXPECT_EQ(Count(), 1u);
    EXPECT_EQ(target.GetKey(), b);
    EXPECT_FALSE(other.IsOwning());
    // a is free again, b is not.
    EXPECT_TRUE(Auth_SoftwareOpToken(mService, a, Kind::InstallArming).IsOwning());
    EXPECT_FALSE(Auth_SoftwareOpToken(mService, b, Kind::InstallArming).IsOwning());
    // Moves the token onto itself through a second name; it has to keep its key and not be emptied
    // on the way.
    auto& self = target;
    target = std::move(self);
    EXPECT_EQ(target.GetKey(), b);
}

TEST_F(SoftwareOperationsTest, AWorkerThreadsReleaseEndsTheOperationOnMain)
{
    Start();
    Auth_SoftwareOpToken token(mService, {Type::App, "ORLEN"}, Kind::InstallArming);
    ASSERT_TRUE(token.IsOwning());
    // The token is empty as soon as the worker's release returns, but the registry still counts 1:
    // the end is queued for the main context and takes effect in the drain.
    std::thread([&token] { token.Release(); }).join();
    EXPECT_FALSE(token.IsOwning());
    EXPECT_EQ(Count(), 1u);
    DrainMainLoop();
    EXPECT_EQ(Count(), 0u);
    // Looks for a report from EndSoftwareOperation alone, which would show the registry being
    // changed from the wrong thread.
    for (const auto& report : mAsserts.Reports())
        EXPECT_NE(report.function, "EndSoftwareOperation");
}

TEST_F(SoftwareOperationsTest, WithoutTheServiceATokenIsEmptyAndALateReleaseDoesNothing)
{
    Auth_SoftwareOpToken early({}, {Type::App, "ORLEN"}, Kind::InstallArming);
    EXPECT_FALSE(early.IsOwning()); // handed no registry

    Start();
    Auth_SoftwareOpToken late(mService, {Type::App, "ORLEN"}, Kind::InstallArming);
    ASSERT_TRUE(late.IsOwning());
    // Shuts the service down while the token still owns its operation, which produces the "1
    // software operation(s)" line checked below. The release that follows finds no service
    // instance and just empties the token.
    StopService();
    EXPECT_EQ(Auth_Service::Instance(), nullptr);
    late.Release();
    DrainMainLoop();
    EXPECT_FALSE(late.IsOwning());
    EXPECT_TRUE(mLog.Contains("Shutdown: 1 software operation(s) still registered at shutdown"));
}

} // namespace
