// The path subscription registry: direct and recursive reach, callbacks on
// the last subscriber, pruning, RemoveSocket and RemoveAll order, collisions.

#include "TreeTestSupport.h"
#include "support/AssertRecorder.h"

#include "foundation/ZovFnv1a.h"
#include "tree/ZovSrv_PathCallbacks.h"

using namespace treetest;

namespace {

using SocketPtr = ZovSrv_PathCallbacks::SocketPtr;
using SocketSet = ZovSrv_PathCallbacks::SocketSet;

// Drives the subscription registry directly, without a server or network. Tests add and remove
// subscriptions made of a path, a socket and a kind (direct or recursive), then check two things:
// the sockets a lookup returns and the calls made to the callback. Find splits a path into hashed
// components, the form the lookup takes, while Record turns each callback into a line of mCalls,
// so order and count can be compared as text.
class PathCallbacksTest : public ::testing::Test {
protected:
    // The registry only compares sockets by identity: any distinct owned
    // pointers stand in for them.
    SocketPtr MakeSocket()
    {
        auto owner = std::make_shared<int>(0);
        // Keeping every owner for the whole test means no address is reused, so two sockets never
        // compare equal by accident. The pointer made below shares ownership of the int but must
        // not be dereferenced as a socket.
        mOwners.push_back(owner);
        return SocketPtr(owner, reinterpret_cast<Ntwk_Socket*>(owner.get()));
    }

    // The extra name acts as one more component below the path, such as a property of the object
    // there; empty means the path itself. A given excluded socket is left out of the result.
    SocketSet Find(const std::string& path, const std::string& extra = std::string(),
                   const SocketPtr& excluded = nullptr)
    {
        Ntwk_PathComponents components;
        Ntwk::SplitHashedPath(path, components);
        SocketSet out;
        mRegistry.FindSubscribers(components, extra, excluded, out);
        return out;
    }

    ZovSrv_PathCallbacks::Callback Record()
    {
        // The callback captures the fixture, so it must not be kept beyond the test.
        return [this](const std::string& path, bool recursive) {
            mCalls.push_back(path + (recursive ? " recursive" : " direct"));
        };
    }

    std::vector<std::shared_ptr<int>> mOwners;
    ZovSrv_PathCallbacks mRegistry;
    std::vector<std::string> mCalls;
};

} // namespace

TEST_F(PathCallbacksTest, DirectReachesThePathAndItsChildrenRecursiveTheSubtree)
{
    const SocketPtr direct = MakeSocket();
    const SocketPtr recursive = MakeSocket();
    mRegistry.Add("/a/b", direct, false, nullptr);
    mRegistry.Add("/a", recursive, true, nullptr);

    struct Case {
        const char* path;
        const char* extra;
        SocketSet expected;
    };
    // A direct subscription reaches its own path and one level below. "/a/b" with "gain" is one
    // level down and still counts; "/a/b/c" with "gain" is two levels down, so only the recursive
    // subscriber on "/a" remains. Neither kind reaches upwards.
    const std::vector<Case> cases = {
        {"/a/b", "", {direct, recursive}},
        {"/a/b", "gain", {direct, recursive}},
        {"/a/b/c", "", {direct, recursive}},
        {"/a/b/c", "gain", {recursive}},
        {"/a/b/c/d", "", {recursive}},
        {"/a", "", {recursive}},
        {"/", "", {}},
        {"/x", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Find(c.path, c.extra), c.expected) << c.path << " + " << c.extra;
    EXPECT_EQ(Find("/a/b", "", direct), SocketSet{recursive});
}

TEST_F(PathCallbacksTest, DirectSubscriptionToTheRoot)
{
    const SocketPtr socket = MakeSocket();
    mRegistry.Add("/", socket, false, Record());
    EXPECT_EQ(Find("/"), SocketSet{socket});
    EXPECT_EQ(Find("/", "initialized"), SocketSet{socket});
    // The root follows the same one-level rule: "/status" is its child, while "/status/memory"
    // lies too deep.
    EXPECT_EQ(Find("/status"), SocketSet{socket});
    EXPECT_EQ(Find("/status/memory"), SocketSet{});
    EXPECT_EQ(Find("/", "", socket), SocketSet{});
    EXPECT_EQ(mCalls, std::vector<std::string>{"/ direct"});
}

TEST_F(PathCallbacksTest, CallbacksReportEveryAddAndOnlyTheLastRemoval)
{
    const SocketPtr one = MakeSocket();
    const SocketPtr two = MakeSocket();
    // Each add calls back, even the repeated one, but the repeat isn't counted: a single removal
    // ends the subscription of this socket.
    mRegistry.Add("/a", one, false, Record());
    mRegistry.Add("/a", one, false, Record());
    mRegistry.Add("/a", two, false, Record());
    // No call here, because the second socket still holds the same path and kind. The next three
    // removals match nothing and are ignored. The last one empties "/a", which gives the fourth
    // line after the three from the adds.
    mRegistry.Remove("/a", one, false, Record());
    mRegistry.Remove("/a", one, false, Record()); // no longer there
    mRegistry.Remove("/a", two, true, Record());  // not of that kind
    mRegistry.Remove("/nowhere", two, false, Record());
    mRegistry.Remove("/a", two, false, Record());
    EXPECT_EQ(mCalls,
              (std::vector<std::string>{"/a direct", "/a direct", "/a direct", "/a direct"}));
    EXPECT_EQ(mRegistry.GetNumChildNodes(), 0u);
}

TEST_F(PathCallbacksTest, PruningKeepsNodesThatStillHoldSomething)
{
    const SocketPtr socket = MakeSocket();
    mRegistry.Add("/a", socket, false, nullptr);
    mRegistry.Add("/a/b/c", socket, false, nullptr);
    mRegistry.Add("/r", socket, true, nullptr);
    mRegistry.Add("/r/x/y", socket, false, nullptr);

    // The callback concerns the subscribers of this path and kind, not the node: it fires although
    // the node has to stay as the way to "/a/b/c".
    mRegistry.Remove("/a", socket, false, Record());
    EXPECT_EQ(mCalls, std::vector<std::string>{"/a direct"});
    ASSERT_NE(mRegistry.FindNode("/a"), nullptr); // its child still subscribes
    EXPECT_EQ(mRegistry.FindNode("/a")->GetDirectSubscribers(), nullptr);

    // Pruning climbs from the leaf: "c" goes, then "b", which never had subscribers, then "a",
    // which lost its own above.
    mRegistry.Remove("/a/b/c", socket, false, nullptr);
    EXPECT_EQ(mRegistry.FindNode("/a"), nullptr);

    // Pruning stops at a node with a recursive subscription.
    mRegistry.Remove("/r/x/y", socket, false, nullptr);
    ASSERT_NE(mRegistry.FindNode("/r"), nullptr);
    EXPECT_EQ(mRegistry.FindNode("/r")->GetNumChildNodes(), 0u);
    // A node keeps just its own component, without the slash or the parents.
    EXPECT_EQ(mRegistry.FindNode("/r")->mPath, "r");
}

TEST_F(PathCallbacksTest, RemoveSocketEndsItsSubscriptionsInPathOrder)
{
    const SocketPtr leaving = MakeSocket();
    const SocketPtr staying = MakeSocket();
    // The adds are not in path order, so the order expected below comes from the registry's walk
    // and not from the sequence of adds.
    mRegistry.Add("/b", leaving, false, nullptr);
    mRegistry.Add("/a", leaving, true, nullptr);
    mRegistry.Add("/a/x", leaving, false, nullptr);
    mRegistry.Add("/a/x", staying, false, nullptr);
    mRegistry.Add("/", leaving, false, nullptr);

    mRegistry.RemoveSocket(leaving, Record());
    // "/a/x" keeps a subscriber of that kind: no call for it.
    EXPECT_EQ(mCalls, (std::vector<std::string>{"/ direct", "/a recursive", "/b direct"}));
    EXPECT_EQ(Find("/a/x"), SocketSet{staying});
    EXPECT_EQ(Find("/b"), SocketSet{});
    EXPECT_EQ(mRegistry.FindNode("/b"), nullptr);
}

TEST_F(PathCallbacksTest, RemoveAllReportsEverySubscriptionOnce)
{
    const SocketPtr one = MakeSocket();
    const SocketPtr two = MakeSocket();
    mRegistry.Add("/a", one, true, nullptr);
    mRegistry.Add("/a", two, true, nullptr);
    mRegistry.Add("/a", two, false, nullptr);
    mRegistry.Add("/c/d", one, false, nullptr);
    // One call for each path and kind, not for each socket: the two recursive subscribers of "/a"
    // share a line, so four adds give three calls.
    mRegistry.RemoveAll(Record());
    // Comparing with a sorted copy first tells a wrong order apart from wrong content.
    std::vector<std::string> sorted = mCalls;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(mCalls, sorted);
    EXPECT_EQ(mCalls, (std::vector<std::string>{"/a direct", "/a recursive", "/c/d direct"}));
    EXPECT_EQ(mRegistry.GetNumChildNodes(), 0u);
    EXPECT_EQ(Find("/a"), SocketSet{});
}

TEST_F(PathCallbacksTest, CollidingNamesShareANode)
{
    // Two component names with the same 32-bit hash.
    ASSERT_EQ(Zov::Fnv1a32("glbvs"), Zov::Fnv1a32("yacxa"));
    const SocketPtr socket = MakeSocket();
    zovtest::AssertRecorder asserts;
    mRegistry.Add("/glbvs", socket, false, nullptr);
    EXPECT_TRUE(asserts.Empty());
    // The first component lands on the node made for the other name. The mismatch is reported, but
    // the add carries on and puts "deep" below that shared node.
    mRegistry.Add("/yacxa/deep", socket, false, nullptr);
    EXPECT_TRUE(asserts.SawOnly("pathCallbacks->mPath == curPath", "Add"));
    // Lookups compare no names: the other name reaches the same subscribers.
    EXPECT_EQ(Find("/yacxa"), SocketSet{socket});
    EXPECT_EQ(mRegistry.FindNode("/yacxa")->mPath, "glbvs");
    // Removing through the colliding name reports again and still ends the subscription made under
    // "/glbvs". The callback receives the path as the caller wrote it, not the name stored in the
    // node.
    mRegistry.Remove("/yacxa", socket, false, Record());
    EXPECT_EQ(asserts.Reports().size(), 2u);
    EXPECT_EQ(asserts.Reports()[1].function, "Remove");
    EXPECT_EQ(mCalls, std::vector<std::string>{"/yacxa direct"});
}
