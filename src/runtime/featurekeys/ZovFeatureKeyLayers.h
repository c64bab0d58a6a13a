#pragma once
// The three value layers of the feature keys, highest priority first: the
// application configuration file, the overrides (the "options" of this
// application's cloud record) and the remote values. A key takes the first
// usable member named by its id.
//
// The layers are kept as one immutable snapshot with an index from member
// name to each layer's member, so a lookup costs one hash probe whatever the
// size of the layers. Setters build a new snapshot and swap it in; readers on
// any thread keep the snapshot they found alive for as long as they use it.
// None of the setters clears the boolean keys' caches: their callers call
// ZovFeatureKeys::ClearValueCache right after.

#include "foundation/json/ZovJsonDocument.h"
#include "runtime/featurekeys/ZovFeatureKeyStore.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>

class ZovFeatureKeyLayers final : public ZovFeatureKeyStore {
public:
    enum ELayer : int { eLayer_File = 0, eLayer_Overrides = 1, eLayer_Remote = 2 };
    static constexpr int kLayerCount = 3;

    // Three empty objects.
    ZovFeatureKeyLayers();

    [[nodiscard]] bool FindValue(const std::string& id, Predicate accept, const Visitor& use) const override;

    // Layer 0 from a JSON file (comments allowed). A missing file leaves the
    // layer as it was and returns true; a file that does not parse leaves the
    // layer as it was, sets `errorText` to the parse error and returns false.
    [[nodiscard]] bool LoadFile(const std::string& path, std::string& errorText);
    // Layer 1 and layer 2: an object with members replaces the layer (a deep
    // copy), anything else clears it. The remote values never carry the keys
    // that ZovFeatureKeys::IsLocalOnly names; they are dropped with a warning.
    // Changes are logged under General (info) without their secret members.
    void SetOverrides(const ZovJson::Value& value);
    void SetRemote(const ZovJson::Value& value);

    // The current content of a layer (shared, never changed again).
    ZovJsonDocumentConstPtr GetLayer(ELayer layer) const;

private:
    struct Snapshot;

    std::shared_ptr<const Snapshot> Current() const;
    void Replace(ELayer layer, ZovJsonDocumentConstPtr content);
    void SetLayer(ELayer layer, const ZovJson::Value& value, const char* method, const char* what);

    // The layer setters run on the main context; the guard only keeps two
    // setters on other threads from losing each other's change.
    std::mutex mWriteMutex;
    // Held only to copy or swap the snapshot pointer.
    mutable std::mutex mSnapshotMutex;
    std::shared_ptr<const Snapshot> mSnapshot;
};

// Removes from an object the members that ZovFeatureKeys::IsLocalOnly names,
// each with a warning (General) "<method>: ignored the local-only key".
void DropLocalOnlyKeys(ZovJson::Value& value, const char* method);

// The same value with every member whose name marks a secret (tokens,
// passwords, secrets, header lines, cookies, credentials) replaced by "***",
// at any depth: for logging settings and layers.
void MaskSecretMembers(ZovJson::Value& value, ZovJsonAllocator& allocator);
