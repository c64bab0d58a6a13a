/*
 * Checks that references an object gives to itself follow its owner: a weak callback runs while a
 * shared pointer is left and is silently skipped afterwards, and an object on the stack gives
 * empty references.
 */
#include "foundation/ZovEnableSharedFromThis.h"

#include <gtest/gtest.h>

#include <functional>

namespace {
struct Base : ZovEnableSharedFromThis<Base> {
    virtual ~Base() = default;
    int mRuns = 0;
};
struct Derived : Base {};
} // namespace

TEST(EnableSharedFromThis, WeakCallbackDoesNothingOnceTheObjectIsGone)
{
    auto object = std::make_shared<Derived>();
    int runs = 0;
    std::function<void(int)> posted =
        object->WeakCallback<Derived>([&runs](const std::shared_ptr<Derived>& self, int n) {
            self->mRuns += n;
            runs += n;
        });
    posted(2);
    EXPECT_EQ(object->mRuns, 2);
    std::shared_ptr<Derived> again = object->SharedFromThis<Derived>();
    EXPECT_EQ(again, object);
    again.reset();
    // Both owners must go before the callback can expire. posted(5) is then skipped and runs stays
    // at 2.
    object.reset();
    posted(5);
    EXPECT_EQ(runs, 2);
}

TEST(EnableSharedFromThis, UnownedObjectGivesEmptyReferences)
{
    Derived onStack;
    EXPECT_EQ(onStack.SharedFromThis(), nullptr);
    EXPECT_TRUE(onStack.WeakFromThis().expired());
}
