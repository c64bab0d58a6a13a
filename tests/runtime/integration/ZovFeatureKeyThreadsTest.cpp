#include "runtime/ZovFeatureKey.h"

#include "foundation/ZovJsonDocument.h"
#include "foundation/ZovVar.h"
#include "runtime/ZovFeatureKeyStore.h"
#include "runtime/ZovFeatureKeys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

ZovFeatureKey_Bool ConfigKey_FkThreadedBool("fk_threaded_bool", "Read from many threads.",
                                            eFeatureKeySource_Configurable, false);

namespace {

// One fixed layer: readers on several threads never see it change.
class OneLayerStore : public ZovFeatureKeyStore {
public:
    OneLayerStore() { ZovVar::ParseJSON(mLayer, R"({"fk_threaded_bool": true})"); }

    bool FindValue(const std::string& id, Predicate accept, const Visitor& use) const override
    {
        const auto it = mLayer.FindMember(id);
        if (it == mLayer.MemberEnd() || !accept(it->value))
            return false;
        use(it->value);
        return true;
    }

private:
    ZovJson::Document mLayer;
};

} // namespace

// Readers on several threads resolve and re-resolve the same boolean key while
// its cache is cleared under them; every read sees the layer's value.
TEST(FeatureKeyThreads, CachedBooleanIsSafeToReadWhileCleared)
{
    SetCurrentFeatureKeyStore(std::make_shared<OneLayerStore>());
    ZovFeatureKeys::ClearValueCache();

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                if (!ConfigKey_FkThreadedBool.Get())
                    wrong.fetch_add(1);
            }
        });
    }
    std::thread clearer([&] {
        while (!stop.load())
            ConfigKey_FkThreadedBool.ClearCachedValue();
    });
    for (auto& r : readers)
        r.join();
    stop = true;
    clearer.join();

    EXPECT_EQ(wrong.load(), 0);
    SetCurrentFeatureKeyStore(nullptr);
    ZovFeatureKeys::ClearValueCache();
}
