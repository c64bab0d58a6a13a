#include "runtime/featurekeys/ZovFeatureKey.h"

#include "foundation/json/ZovJsonDocument.h"
#include "foundation/ZovVar.h"
#include "runtime/featurekeys/ZovFeatureKeyLayers.h"
#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "runtime/featurekeys/ZovFeatureKeys.h"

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
    OneLayerStore() { EXPECT_TRUE(ZovVar::ParseJSON(mLayer, R"({"fk_threaded_bool": true})")); }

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

ZovFeatureKey_Int ConfigKey_FkThreadedInt("fk_threaded_int", "Read while replaced.",
                                          eFeatureKeySource_Configurable, -1);
ZovFeatureKey_String ConfigKey_FkThreadedText("fk_threaded_text", "Read while replaced.",
                                              eFeatureKeySource_Configurable, "none");

// Readers on other threads search the layers while one thread replaces them
// again and again: each read sees a whole layer (the value that went with its
// text), never a half-replaced or freed one.
TEST(FeatureKeyThreads, LayersReplacedUnderReaders)
{
    auto layers = std::make_shared<ZovFeatureKeyLayers>();
    SetCurrentFeatureKeyStore(layers);

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const int64_t value = ConfigKey_FkThreadedInt.Get();
                const std::string text = ConfigKey_FkThreadedText.Get();
                if (value < -1 || value > 1000 || (text != "none" && text.rfind("text ", 0) != 0))
                    wrong.fetch_add(1);
                reads.fetch_add(1);
            }
        });
    }
    for (int i = 0; i <= 1000; ++i) {
        ZovJson::Document doc;
        const std::string json = "{\"fk_threaded_int\": " + std::to_string(i) +
                                 ", \"fk_threaded_text\": \"text " + std::to_string(i) + "\"}";
        ASSERT_TRUE(ZovVar::ParseJSON(doc, json));
        if (i % 2)
            layers->SetOverrides(doc);
        else
            layers->SetRemote(doc);
    }
    // Let the readers see the last layers at least once.
    while (reads.load() < 100)
        std::this_thread::yield();
    stop = true;
    for (auto& r : readers)
        r.join();

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(ConfigKey_FkThreadedInt.Get(), 999); // the overrides hide the remote values
    SetCurrentFeatureKeyStore(nullptr);
}
