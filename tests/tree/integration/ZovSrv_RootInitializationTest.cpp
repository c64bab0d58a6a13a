// The root's initialization check runs on the main loop, one waiting at most.

#include "support/MainLoopFixture.h"

#include "tree/ZovSrv_Root.h"

namespace {

class CountingRoot : public ZovSrv_Root {
public:
    CountingRoot() : ZovSrv_Root(false, false, false) {}
    void UpdateInitializationStatus() override { ++mChecks; }
    int mChecks = 0;
};

using RootInitializationTest = zovtest::MainLoopFixture;

} // namespace

TEST_F(RootInitializationTest, TwoChecksBeforeTheLoopRunsPostOne)
{
    auto root = std::make_shared<CountingRoot>();
    root->CheckInitializationStatus();
    root->CheckInitializationStatus();
    DrainMainLoop();
    EXPECT_EQ(root->mChecks, 1);
    root->CreateBuiltInChildren(); // ends with a check of its own
    EXPECT_TRUE(RunMainUntil([&] { return root->mChecks == 2; }));
}

TEST_F(RootInitializationTest, CheckOfARootThatIsGoneDoesNothing)
{
    auto root = std::make_shared<CountingRoot>();
    root->CheckInitializationStatus();
    std::weak_ptr<CountingRoot> weak = root;
    root.reset();
    DrainMainLoop();
    EXPECT_TRUE(weak.expired());
}
