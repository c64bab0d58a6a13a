// Children of served objects: names by index, lookup, removal, commands, and
// the path cache when subtrees move.

#include "TreeTestSupport.h"
#include "support/AssertRecorder.h"

#include "foundation/ZovFnv1a.h"
#include "tree/ZovSrv_Command.h"

#include <thread>

using namespace treetest;

namespace {

class ObjectChildrenTest : public TreeTest {
protected:
    std::shared_ptr<ZovSrv_Folder> mRoot = Make<ZovSrv_Folder>("", false);
};

uint64_t CombineHash(uint64_t hash, const std::string& name)
{
    const uint64_t nameHash = Zov::Fnv1a32(name);
    return hash ^ (nameHash + 2654435769u + (hash << 6) + (hash >> 2));
}

std::string Names(const Ntwk_PathComponents& components)
{
    std::string text;
    for (const auto& component : components) {
        EXPECT_EQ(component.mHash, Zov::Fnv1a32(component.mName));
        text += "/" + component.mName;
    }
    return text;
}

} // namespace

TEST_F(ObjectChildrenTest, BaseNamesAreIndicesAndFollowRemovals)
{
    auto first = Make<ZovSrv_Object>();
    auto second = Make<ZovSrv_Object>();
    auto third = Make<ZovSrv_Object>();
    auto below = Make<ZovSrv_Folder>("below", false);
    EXPECT_EQ(first->GetName(), "-1");
    for (auto& child : {first, second, third})
        mRoot->AddChild(child.get());
    third->AddChild(below.get());
    ASSERT_EQ(below->GetPath(), "/2/below");
    EXPECT_EQ(second->GetName(), "1");
    EXPECT_EQ(second->GetType(), "1");
    EXPECT_EQ(mRoot->FindChild("1"), second.get());
    EXPECT_EQ(mRoot->FindChildShared("2"), third);
    EXPECT_EQ(mRoot->FindChild("3"), nullptr);
    EXPECT_EQ(mRoot->GetChild(-1), nullptr);
    EXPECT_EQ(mRoot->GetChild(3), nullptr);

    mRoot->RemoveChildAt(0);
    EXPECT_EQ(first->GetName(), "-1");
    EXPECT_EQ(second->GetName(), "0");
    EXPECT_EQ(third->GetName(), "1");
    EXPECT_EQ(mRoot->FindChild("1"), third.get());
    // Paths follow the new index names, down the subtree.
    EXPECT_EQ(third->GetPath(), "/1");
    EXPECT_EQ(below->GetPath(), "/1/below");
    EXPECT_EQ(Names(below->GetPathComponents()), "/1/below");
}

TEST_F(ObjectChildrenTest, PathsComponentsAndHashes)
{
    EXPECT_EQ(mRoot->GetPath(), "/");
    EXPECT_EQ(mRoot->GetPathHash(), 0u);
    EXPECT_TRUE(mRoot->GetPathComponents().empty());

    auto a = Make<ZovSrv_Folder>("a", false);
    auto b = Make<ZovSrv_Folder>("b", false);
    mRoot->AddChild(a.get());
    a->AddChild(b.get());
    EXPECT_EQ(a->GetPath(), "/a");
    EXPECT_EQ(b->GetPath(), "/a/b");
    EXPECT_EQ(Names(b->GetPathComponents()), "/a/b");
    EXPECT_EQ(a->GetPathHash(), CombineHash(0, "a"));
    EXPECT_EQ(b->GetPathHash(), CombineHash(CombineHash(0, "a"), "b"));
}

TEST_F(ObjectChildrenTest, MovingASubtreeRenamesEveryDescendantAtNextUse)
{
    auto a = Make<ZovSrv_Folder>("a", false);
    auto x = Make<ZovSrv_Folder>("x", false);
    auto b = Make<ZovSrv_Folder>("b", false);
    auto c = Make<ZovSrv_Folder>("c", false);
    auto d = Make<ZovSrv_Object>();
    mRoot->AddChild(a.get());
    mRoot->AddChild(x.get());
    a->AddChild(b.get());
    b->AddChild(c.get());
    c->AddChild(d.get());
    ASSERT_EQ(d->GetPath(), "/a/b/c/0");

    a->RemoveChild(b.get());
    EXPECT_EQ(d->GetPath(), "/c/0"); // a detached object stands at "/"
    EXPECT_EQ(b->GetPath(), "/");
    x->AddChild(b.get());
    EXPECT_EQ(d->GetPath(), "/x/b/c/0");
    EXPECT_EQ(Names(d->GetPathComponents()), "/x/b/c/0");
    EXPECT_EQ(d->GetPathHash(),
              CombineHash(CombineHash(CombineHash(CombineHash(0, "x"), "b"), "c"), "0"));
    // Only the moved subtree changed.
    EXPECT_EQ(x->GetPath(), "/x");
    EXPECT_EQ(a->GetPath(), "/a");
}

TEST_F(ObjectChildrenTest, RemovalEdgeCases)
{
    auto child = Make<ZovSrv_Folder>("child", false);
    auto stranger = Make<ZovSrv_Folder>("stranger", false);
    mRoot->AddChild(child.get());
    RecordingListener listener;
    mRoot->AddPropertyListener(ZovSrv_Object::kAllProperties, &listener);

    mRoot->RemoveChild(stranger.get());
    mRoot->RemoveChildAt(5);
    mRoot->RemoveChildAt(-1);
    EXPECT_EQ(mRoot->GetNumChildren(), 1);
    EXPECT_TRUE(listener.mLines.empty());

    // The vector holds the only owner: removal must not touch a freed child.
    ZovSrv_Object* raw = child.get();
    child.reset();
    mRoot->RemoveChild(raw);
    EXPECT_EQ(mRoot->GetNumChildren(), 0);
    EXPECT_EQ(listener.mLines, std::vector<std::string>{"child- /child []"});
    mRoot->RemovePropertyListener(ZovSrv_Object::kAllProperties, &listener);
}

TEST_F(ObjectChildrenTest, ChildCountChangesAreToldWhenListed)
{
    auto counted = Make<ZovSrv_Folder>("counted", true);
    mRoot->AddChild(counted.get());
    RecordingListener listener;
    counted->AddPropertyListener("num_children", &listener);
    auto one = Make<ZovSrv_Object>();
    auto two = Make<ZovSrv_Object>();
    counted->AddChild(one.get());
    counted->AddChild(two.get());
    counted->RemoveChildAt(0);
    EXPECT_EQ(listener.mLines, (std::vector<std::string>{"prop /counted num_children -",
                                                         "prop /counted num_children -",
                                                         "prop /counted num_children -"}));
    listener.mLines.clear();
    counted->RemoveAllChildren();
    EXPECT_TRUE(listener.mLines.empty());
    EXPECT_EQ(two->GetParent(), nullptr);
    counted->RemovePropertyListener("num_children", &listener);
}

TEST_F(ObjectChildrenTest, ParentDestructionDetachesChildren)
{
    auto child = Make<ZovSrv_Folder>("child", false);
    {
        auto parent = Make<ZovSrv_Folder>("parent", false);
        mRoot->AddChild(parent.get());
        parent->AddChild(child.get());
        ASSERT_EQ(child->GetPath(), "/parent/child");
        mRoot->RemoveAllChildren();
    }
    EXPECT_EQ(child->GetParent(), nullptr);
    EXPECT_EQ(child->GetPath(), "/");
}

TEST_F(ObjectChildrenTest, ObjectNotOwnedBySharedPointerIsRefused)
{
    ZovSrv_Folder onStack("stack", false);
    zovtest::AssertRecorder asserts;
    mRoot->AddChild(&onStack);
    mRoot->AddChild(nullptr);
    EXPECT_EQ(mRoot->GetNumChildren(), 0);
    EXPECT_EQ(asserts.Reports().size(), 1u);
}

TEST_F(ObjectChildrenTest, CommandsAreNoChildren)
{
    auto object = Make<ZovSrv_Folder>("obj", false);
    mRoot->AddChild(object.get());
    auto command = Make<ZovSrv_Command>("do_it");
    object->AddCommand(command);
    object->AddCommand(nullptr);
    EXPECT_EQ(object->GetNumChildren(), 0);
    EXPECT_EQ(object->FindChild("do_it"), nullptr);
    EXPECT_EQ(object->FindCommand("do_it"), command.get());
    EXPECT_TRUE(object->HasCommand("do_it"));
    EXPECT_EQ(command->GetPath(), "/obj/do_it");

    zovtest::AssertRecorder asserts;
    auto twin = Make<ZovSrv_Command>("do_it");
    object->AddCommand(twin);
    EXPECT_TRUE(asserts.SawOnly("false", "AddCommand"));
    EXPECT_EQ(object->FindCommand("do_it"), command.get());
    EXPECT_EQ(twin->GetParent(), nullptr);
}

TEST_F(ObjectChildrenTest, ChangesOffTheMainThreadAreReportedAndStillMade)
{
    auto child = Make<ZovSrv_Folder>("child", false);
    zovtest::AssertRecorder asserts;
    std::thread other([&] {
        mRoot->AddChild(child.get());
        mRoot->RemoveAllChildren();
    });
    other.join();
    std::vector<std::string> functions;
    for (const auto& report : asserts.Reports()) {
        EXPECT_EQ(report.condition, "ZovDispatch::Instance()->IsMainThread()");
        functions.push_back(report.function);
    }
    EXPECT_EQ(functions, (std::vector<std::string>{"AddChild", "SetParent", "RemoveAllChildren",
                                                   "SetParent"}));
    EXPECT_EQ(mRoot->GetNumChildren(), 0);
}
