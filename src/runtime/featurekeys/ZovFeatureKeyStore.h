#pragma once
// Where configurable feature keys find their values.
//
// The store keeps value layers in priority order (the application
// configuration file, then the overrides, then the remote values); the daemon
// base owns the real one (ZovFeatureKeyLayers) and ZovDaemon::SetCurrent
// publishes it. While no store is current, no layer supplies anything and
// every key yields its default.

#include "foundation/json/ZovJsonDocument.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class ZovFeatureKeyStore {
public:
    using Predicate = bool (*)(const ZovJson::Value&);
    using Visitor = std::function<void(const ZovJson::Value&)>;

    virtual ~ZovFeatureKeyStore() = default;

    // Searches the layers in order for a member named exactly `id` that
    // `accept` admits; calls `use` with the first such member (while the
    // layer is guaranteed to stay alive) and returns true, or returns false.
    [[nodiscard]] virtual bool FindValue(const std::string& id, Predicate accept, const Visitor& use) const = 0;
};

// The current store (may be empty). Safe to call from any thread.
void SetCurrentFeatureKeyStore(std::shared_ptr<const ZovFeatureKeyStore> store);
std::shared_ptr<const ZovFeatureKeyStore> GetCurrentFeatureKeyStore();
// Whether `store` is the current store.
[[nodiscard]] bool IsCurrentFeatureKeyStore(const ZovFeatureKeyStore& store);

// Predicates for FindValue.
[[nodiscard]] bool IsNotNullValue(const ZovJson::Value& value);
[[nodiscard]] bool IsStringValue(const ZovJson::Value& value);

// A copy of the first layer member named `id` that `accept` admits, or null
// (also while no store is current).
ZovJsonDocumentPtr FindFeatureKeyValue(const std::string& id, ZovFeatureKeyStore::Predicate accept);

// The first layer member named `id` that is not null (a string for the string
// form), converted with the ZovVar rules. `out` is written only when found.
[[nodiscard]] bool LookupFeatureKeyBool(const std::string& id, bool& out);
[[nodiscard]] bool LookupFeatureKeyInt(const std::string& id, int64_t& out);
[[nodiscard]] bool LookupFeatureKeyDouble(const std::string& id, double& out);
[[nodiscard]] bool LookupFeatureKeyString(const std::string& id, std::string& out);
// The same in the given store only.
[[nodiscard]] bool LookupFeatureKeyBool(const ZovFeatureKeyStore& store, const std::string& id,
                                        bool& out);
[[nodiscard]] bool LookupFeatureKeyInt(const ZovFeatureKeyStore& store, const std::string& id,
                                       int64_t& out);
[[nodiscard]] bool LookupFeatureKeyString(const ZovFeatureKeyStore& store, const std::string& id,
                                          std::string& out);

// Whether this installation takes part in the open beta: "open_beta.json" in
// the preferences folder holds the member "open_beta" with the boolean true.
// Read once per process (again after a file that did not parse).
[[nodiscard]] bool GetOpenBetaState();
