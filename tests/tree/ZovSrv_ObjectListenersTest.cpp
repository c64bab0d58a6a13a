// Property listeners of served objects: who is told, in which order, once or
// twice, and what they are given.

#include "TreeTestSupport.h"
#include "support/AssertRecorder.h"

#include <functional>
#include <string>
#include <vector>

using namespace treetest;

namespace {

// root "/" > a > b > c (a TestObject).
class ObjectListenersTest : public TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        mRoot->AddChild(mA.get());
        mA->AddChild(mB.get());
        mB->AddChild(mC.get());
    }

    void SetGain(double gain)
    {
        ZovJsonDocument value;
        value.SetDouble(gain);
        ASSERT_EQ(mC->SetPropertyValue("gain", value), nullptr);
    }

    std::shared_ptr<ZovSrv_Folder> mRoot = Make<ZovSrv_Folder>("", false);
    std::shared_ptr<ZovSrv_Folder> mA = Make<ZovSrv_Folder>("a", false);
    std::shared_ptr<ZovSrv_Folder> mB = Make<ZovSrv_Folder>("b", false);
    std::shared_ptr<TestObject> mC = Make<TestObject>("c");
    std::vector<std::string> mOrder;
};

// Records whole PropertiesChanged calls: "<names...>@path".
class BatchListener : public ZovSrv_PropertyListener {
public:
    void PropertiesChanged(ZovSrv_Object* /*object*/, const std::string& path,
                           const Ntwk_PathComponents& /*components*/,
                           const ZovSrv_PropertyChanges& changes) override
    {
        std::string line;
        for (const auto& [name, change] : changes)
            line += name + " ";
        mCalls.push_back(line + "@" + path);
    }
    std::vector<std::string> mCalls;
};

} // namespace

TEST_F(ObjectListenersTest, PropertyChangeOrderFromOwnNameUpToTheRoot)
{
    RecordingListener onName("name", &mOrder);
    RecordingListener onAll("all", &mOrder);
    RecordingListener onRecursive("recursive", &mOrder);
    RecordingListener parentRecursive("parent-recursive", &mOrder);
    RecordingListener rootRecursive("root-recursive", &mOrder);
    RecordingListener parentAll("parent-all", &mOrder); // not told: not recursive
    RecordingListener otherName("other-name", &mOrder); // not told: another property
    mC->AddPropertyListener("gain", &onName);
    mC->AddPropertyListener("all_properties", &onAll);
    mC->AddPropertyListener("all_recursive_properties", &onRecursive);
    mB->AddPropertyListener("all_recursive_properties", &parentRecursive);
    mRoot->AddPropertyListener("all_recursive_properties", &rootRecursive);
    mB->AddPropertyListener("all_properties", &parentAll);
    mC->AddPropertyListener("label", &otherName);

    SetGain(2.5);
    EXPECT_EQ(mOrder,
              (std::vector<std::string>{"name: prop /a/b/c gain 2.5", "all: prop /a/b/c gain 2.5",
                                        "recursive: prop /a/b/c gain 2.5",
                                        "parent-recursive: prop /a/b/c gain 2.5",
                                        "root-recursive: prop /a/b/c gain 2.5"}));

    mC->RemovePropertyListener("all_properties", &onName);
    mC->RemovePropertyListener("all_properties", &onAll);
    mC->RemovePropertyListener("all_properties", &onRecursive);
    mC->RemovePropertyListener("all_properties", &otherName);
    mB->RemovePropertyListener("all_properties", &parentRecursive);
    mB->RemovePropertyListener("all_properties", &parentAll);
    mRoot->RemovePropertyListener("all_properties", &rootRecursive);
    mOrder.clear();
    SetGain(3.5);
    EXPECT_TRUE(mOrder.empty());
}

TEST_F(ObjectListenersTest, NameAndAllPropertiesTellTwiceAndRepeatedAddsOnce)
{
    RecordingListener listener;
    mC->AddPropertyListener("gain", &listener);
    mC->AddPropertyListener("gain", &listener);
    mC->AddPropertyListener("all_properties", &listener);
    SetGain(4.0);
    EXPECT_EQ(listener.mLines.size(), 2u);
    // Removing by a single name leaves the other registration.
    mC->RemovePropertyListener("gain", &listener);
    listener.mLines.clear();
    SetGain(5.0);
    EXPECT_EQ(listener.mLines.size(), 1u);
    mC->RemovePropertyListener("all_properties", &listener);
}

TEST_F(ObjectListenersTest, ChildChangesAreCollectedOnceAndSkipNameListeners)
{
    RecordingListener everywhere("everywhere", &mOrder);
    RecordingListener parentAll("parent-all", &mOrder);
    RecordingListener ancestor("ancestor", &mOrder);
    RecordingListener nameOnly("name-only", &mOrder);
    // everywhere is met three times on the way up but told once.
    mB->AddPropertyListener("all_recursive_properties", &everywhere);
    mB->AddPropertyListener("all_properties", &parentAll);
    mB->AddPropertyListener("all_properties", &everywhere);
    mA->AddPropertyListener("all_recursive_properties", &ancestor);
    mRoot->AddPropertyListener("all_recursive_properties", &everywhere);
    mB->AddPropertyListener("num_children", &nameOnly);

    auto d = Make<TestObject>("d");
    mB->AddChild(d.get());
    mB->RemoveChild(d.get());
    // Collected: b's all_properties (in set order), b's recursive, then a's
    // recursive; the components are the parent's.
    std::vector<std::string> added;
    std::vector<std::string> removed;
    for (const std::string& line : mOrder)
        (line.find("child+") != std::string::npos ? added : removed).push_back(line);
    ASSERT_EQ(added.size(), 3u);
    ASSERT_EQ(removed.size(), 3u);
    EXPECT_EQ(added[2], "ancestor: child+ /a/b/d [a,b]");
    EXPECT_EQ(removed[2], "ancestor: child- /a/b/d [a,b]");
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NE(added[i].find(": child+ /a/b/d [a,b]"), std::string::npos) << added[i];
        EXPECT_NE(removed[i].find(": child- /a/b/d [a,b]"), std::string::npos) << removed[i];
    }
    for (auto* object :
         {static_cast<ZovSrv_Object*>(mRoot.get()), static_cast<ZovSrv_Object*>(mA.get()),
          static_cast<ZovSrv_Object*>(mB.get())})
        for (auto* listener : {&everywhere, &parentAll, &ancestor, &nameOnly})
            object->RemovePropertyListener("all_properties", listener);
}

TEST_F(ObjectListenersTest, BatchChangesGoOncePerListenerWithItsOwnNames)
{
    BatchListener gainOnly;
    BatchListener both;
    BatchListener all;
    BatchListener ancestor;
    mC->AddPropertyListener("gain", &gainOnly);
    mC->AddPropertyListener("gain", &both);
    mC->AddPropertyListener("label", &both);
    mC->AddPropertyListener("all_properties", &all);
    mA->AddPropertyListener("all_recursive_properties", &ancestor);

    ZovSrv_PropertyChanges changes;
    changes["gain"] = {0, nullptr};
    changes["label"] = {0, nullptr};
    changes["count"] = {0, nullptr};
    mC->NotifyPropertiesChanged(changes, std::string());
    EXPECT_EQ(gainOnly.mCalls, std::vector<std::string>{"gain @/a/b/c"});
    EXPECT_EQ(both.mCalls, std::vector<std::string>{"gain label @/a/b/c"});
    EXPECT_EQ(all.mCalls, std::vector<std::string>{"count gain label @/a/b/c"});
    EXPECT_EQ(ancestor.mCalls, std::vector<std::string>{"count gain label @/a/b/c"});
    for (auto* listener : {&gainOnly, &both, &all})
        mC->RemovePropertyListener("all_properties", listener);
    mA->RemovePropertyListener("all_properties", &ancestor);
}

namespace {

// Removes a listener (itself or another) from an object when told.
class RemovingListener : public ZovSrv_PropertyListener {
public:
    void PropertyChangedNotification(ZovSrv_Object* object, const std::string&,
                                     const Ntwk_PathComponents&, const std::string&,
                                     ZovSrv_Visibility, const ZovJsonDocumentPtr&) override
    {
        ++mCalls;
        object->RemovePropertyListener("all_properties", mVictim);
    }
    ZovSrv_PropertyListener* mVictim = nullptr;
    int mCalls = 0;
};

} // namespace

TEST_F(ObjectListenersTest, ListenerRemovedDuringANotificationIsNotToldAgain)
{
    RemovingListener first;
    RemovingListener second;
    first.mVictim = &second;
    second.mVictim = &first;
    mC->AddPropertyListener("gain", &first);
    mC->AddPropertyListener("gain", &second);
    SetGain(6.0);
    // Whichever of the two comes first removes the other.
    EXPECT_EQ(first.mCalls + second.mCalls, 1);

    RemovingListener self;
    self.mVictim = &self;
    mC->AddPropertyListener("all_properties", &self);
    SetGain(7.0);
    SetGain(8.0);
    EXPECT_EQ(self.mCalls, 1);
    mC->RemovePropertyListener("all_properties", &first);
    mC->RemovePropertyListener("all_properties", &second);
}

TEST_F(ObjectListenersTest, ListenerWithoutOverridesIsReportedInsteadOfRecursing)
{
    ZovSrv_PropertyListener bare;
    mC->AddPropertyListener("gain", &bare);
    zovtest::AssertRecorder asserts;
    SetGain(9.0);
    EXPECT_EQ(asserts.Reports().size(), 1u);
    mC->RemovePropertyListener("gain", &bare);
}

TEST_F(ObjectListenersTest, ChildrenChangedGivesEachChildItsOwnComponents)
{
    auto x = Make<TestObject>("x");
    auto y = Make<TestObject>("y");
    mB->AddChild(x.get());
    mB->AddChild(y.get());
    RecordingListener listener;
    std::vector<size_t> indices;
    listener.ChildrenChanged(mB->GetPath(), mB->GetPathComponents(), {x.get(), y.get()},
                             ZovSrv_PropertyListener::eChildChange_Removed,
                             [&indices](size_t i) { indices.push_back(i); });
    EXPECT_EQ(listener.mLines,
              (std::vector<std::string>{"child- /a/b/x [a,b,x]", "child- /a/b/y [a,b,y]"}));
    EXPECT_EQ(indices, (std::vector<size_t>{0, 1}));
}

namespace {

// Records "tag: path [components]" for every property change it is told.
class PathListener : public ZovSrv_PropertyListener {
public:
    PathListener(std::string tag, std::vector<std::string>* sink)
        : mTag(std::move(tag)), mSink(sink)
    {
    }
    void PropertyChangedNotification(ZovSrv_Object* /*object*/, const std::string& path,
                                     const Ntwk_PathComponents& components,
                                     const std::string& /*name*/, ZovSrv_Visibility,
                                     const ZovJsonDocumentPtr&) override
    {
        std::string names;
        for (const auto& component : components)
            names += (names.empty() ? "" : ",") + component.mName;
        mSink->push_back(mTag + ": " + path + " [" + names + "]");
        if (mOnTold)
            mOnTold();
    }
    std::string mTag;
    std::vector<std::string>* mSink;
    std::function<void()> mOnTold;
};

} // namespace

// A notification's path comes from the cache: every way an ancestor's place
// can change shows in the next notification, path and components alike.
TEST_F(ObjectListenersTest, NotificationsFollowEveryMoveAbove)
{
    // root > sibling "0", x, indexed "2", a > b > c; b stands under a, or
    // under indexed for the case that renames indexed.
    auto sibling = Make<ZovSrv_Object>();
    auto x = Make<ZovSrv_Folder>("x", false);
    auto indexed = Make<ZovSrv_Object>();
    struct Case {
        const char* what;
        bool underIndexed;
        std::function<void()> move;
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"the parent moved under another object", false,
         [&] {
             mA->RemoveChild(mB.get());
             x->AddChild(mB.get());
         },
         "/a/b/c [a,b,c]", "/x/b/c [x,b,c]"},
        {"the grandparent detached", false, [&] { mRoot->RemoveChild(mA.get()); }, "/a/b/c [a,b,c]",
         "/b/c [b,c]"},
        {"the ancestors emptied", false, [&] { mRoot->RemoveAllChildren(); }, "/a/b/c [a,b,c]",
         "/b/c [b,c]"},
        {"an earlier sibling of an ancestor named by its index removed", true,
         [&] { mRoot->RemoveChild(sibling.get()); }, "/2/b/c [2,b,c]", "/1/b/c [1,b,c]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mRoot->RemoveAllChildren();
        mA->RemoveAllChildren();
        x->RemoveAllChildren();
        indexed->RemoveAllChildren();
        for (ZovSrv_Object* child :
             {static_cast<ZovSrv_Object*>(sibling.get()), static_cast<ZovSrv_Object*>(x.get()),
              static_cast<ZovSrv_Object*>(indexed.get()), static_cast<ZovSrv_Object*>(mA.get())})
            mRoot->AddChild(child);
        (c.underIndexed ? static_cast<ZovSrv_Object*>(indexed.get())
                        : static_cast<ZovSrv_Object*>(mA.get()))
            ->AddChild(mB.get());

        std::vector<std::string> told;
        PathListener listener("c", &told);
        mC->AddPropertyListener("gain", &listener);
        mC->NotifyPropertyChanged("gain", std::string(), 0, nullptr);
        c.move();
        mC->NotifyPropertyChanged("gain", std::string(), 0, nullptr);
        EXPECT_EQ(told, (std::vector<std::string>{std::string("c: ") + c.before,
                                                  std::string("c: ") + c.after}));
        mC->RemovePropertyListener("all_properties", &listener);
    }
}

// A listener that moves the object while it is told: the later listeners of
// the same change are still told where the change happened, and the next
// change is told at the new place.
TEST_F(ObjectListenersTest, ListenerThatMovesTheObjectLeavesTheToldPathAlone)
{
    std::vector<std::string> told;
    PathListener mover("mover", &told);
    PathListener all("all", &told);
    PathListener rootRecursive("root", &told);
    mover.mOnTold = [this, &mover] {
        mover.mOnTold = nullptr;
        mB->RemoveChild(mC.get());
        mA->AddChild(mC.get());
    };
    mC->AddPropertyListener("gain", &mover);
    mC->AddPropertyListener("all_properties", &all);
    mRoot->AddPropertyListener("all_recursive_properties", &rootRecursive);

    mC->NotifyPropertyChanged("gain", std::string(), 0, nullptr);
    mC->NotifyPropertyChanged("gain", std::string(), 0, nullptr);
    EXPECT_EQ(told, (std::vector<std::string>{"mover: /a/b/c [a,b,c]", "all: /a/b/c [a,b,c]",
                                              "root: /a/b/c [a,b,c]", "mover: /a/c [a,c]",
                                              "all: /a/c [a,c]", "root: /a/c [a,c]"}));
    mC->RemovePropertyListener("all_properties", &mover);
    mC->RemovePropertyListener("all_properties", &all);
    mRoot->RemovePropertyListener("all_properties", &rootRecursive);
}
