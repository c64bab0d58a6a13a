/*
 * Answers feature-key lookups from three JSON layers held in one immutable snapshot. A change
 * copies the current layer pointers, swaps one layer, rebuilds the name index and publishes the
 * result under a short lock; a lookup takes the published snapshot and walks that key's slots in
 * priority order. File content arrives through LoadFile, while overrides and remote values share
 * SetLayer, which copies, filters, logs a masked version and then replaces. Writers hold
 * mWriteMutex for the whole read-modify-publish sequence, so the lock order is mWriteMutex first,
 * then mSnapshotMutex.
 */
#include "runtime/featurekeys/ZovFeatureKeyLayers.h"

#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "runtime/featurekeys/ZovFeatureKeys.h"
#include "runtime/files/ZovFileUtils.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_map>
#include <utility>

// Filled in while still private to its builder and published as pointer-to-const. The index holds
// raw pointers into the layers, so it must be rebuilt whenever a layer pointer changes.
struct ZovFeatureKeyLayers::Snapshot {
    using Members = std::array<const ZovJson::Value*, kLayerCount>;

    std::array<ZovJsonDocumentConstPtr, kLayerCount> layers;
    // Member name -> that member in each layer (null where the layer lacks
    // it; the first member where a layer repeats a name). The names point
    // into the layers, which live as long as the snapshot.
    std::unordered_map<std::string_view, Members> index;

    void BuildIndex()
    {
        for (int i = 0; i < kLayerCount; ++i) {
            const ZovJson::Value& layer = *layers[i];
            // A parsed file may hold an array or a plain value at its root; such a layer is kept
            // but supplies no keys.
            if (!layer.IsObject())
                continue;
            for (auto it = layer.MemberBegin(); it != layer.MemberEnd(); ++it) {
                const std::string_view name(it->name.GetString(), it->name.GetStringLength());
                // A new entry starts with all slots null, which the test below and FindValue rely
                // on.
                Members& members = index[name];
                if (!members[i])
                    members[i] = &it->value;
            }
        }
    }
};

namespace {

ZovJsonDocumentConstPtr EmptyObject()
{
    auto doc = std::make_shared<ZovJsonDocument>();
    doc->SetObject();
    return doc;
}

// Matches a mark anywhere in the name, ignoring case: "X-Auth-Token" becomes "x-auth-token" and
// matches "token".
bool NameMarksSecret(std::string_view name)
{
    static constexpr std::string_view kMarks[] = {
        "token", "password", "passwd", "secret", "header", "cookie", "credential", "authorization",
    };
    std::string lower(name);
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which plain char can produce for non-ASCII bytes.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(std::begin(kMarks), std::end(kMarks), [&](std::string_view mark) {
        return lower.find(mark) != std::string::npos;
    });
}

bool IsNonEmptyObject(const ZovJson::Value& value)
{
    return value.IsObject() && value.MemberCount() > 0;
}

} // namespace

void MaskSecretMembers(ZovJson::Value& value, ZovJsonAllocator& allocator)
{
    if (value.IsArray()) {
        for (auto it = value.Begin(); it != value.End(); ++it)
            MaskSecretMembers(*it, allocator);
        return;
    }
    if (!value.IsObject())
        return;
    for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
        const std::string_view name(it->name.GetString(), it->name.GetStringLength());
        // A match hides the whole value, even an object or array, without descending. Null stays
        // visible, so a log still shows that nothing was set.
        if (NameMarksSecret(name) && !it->value.IsNull())
            it->value.SetString("***", allocator);
        else
            MaskSecretMembers(it->value, allocator);
    }
}

ZovFeatureKeyLayers::ZovFeatureKeyLayers()
{
    // No BuildIndex is needed here, since empty objects have no members to index.
    auto snapshot = std::make_shared<Snapshot>();
    for (auto& layer : snapshot->layers)
        layer = EmptyObject();
    mSnapshot = std::move(snapshot);
}

std::shared_ptr<const ZovFeatureKeyLayers::Snapshot> ZovFeatureKeyLayers::Current() const
{
    std::lock_guard lock(mSnapshotMutex);
    return mSnapshot;
}

bool ZovFeatureKeyLayers::FindValue(const std::string& id, Predicate accept,
                                    const Visitor& use) const
{
    // This local pointer keeps the members alive while `use` runs, and no lock is held then, so a
    // visitor may itself look up keys.
    const auto snapshot = Current();
    const auto it = snapshot->index.find(std::string_view(id));
    if (it == snapshot->index.end())
        return false;
    // Slots are in layer order. With null in the file, no override and true in the remote layer,
    // IsNotNullValue rejects the first, the second slot is empty and the third is used.
    for (const ZovJson::Value* member : it->second) {
        if (member && accept(*member)) {
            use(*member);
            return true;
        }
    }
    return false;
}

ZovJsonDocumentConstPtr ZovFeatureKeyLayers::GetLayer(ELayer layer) const
{
    return Current()->layers.at(layer);
}

// The caller must hold mWriteMutex: two unguarded calls could both copy the same old layers, and
// the later swap would lose the earlier change.
void ZovFeatureKeyLayers::Replace(ELayer layer, ZovJsonDocumentConstPtr content)
{
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->layers = Current()->layers;
    snapshot->layers.at(layer) = std::move(content);
    snapshot->BuildIndex();
    // Declared before the lock because locals are destroyed in reverse order; freeing a large old
    // snapshot thus doesn't hold up readers.
    std::shared_ptr<const Snapshot> old;
    std::lock_guard lock(mSnapshotMutex);
    old = std::exchange(mSnapshot, std::move(snapshot)); // freed after the unlock
}

bool ZovFeatureKeyLayers::LoadFile(const std::string& path, std::string& errorText)
{
    if (!ZovFileUtils::Exists(path))
        return true;
    // No configuration file is this large: reading it would cost the start
    // its time and memory. It is reported and left as it stands.
    constexpr uint64_t kMaxFileBytes = 16ull << 20;
    const uint64_t size = ZovFileUtils::GetFileSize(path);
    // The limit is 16,777,216 bytes, and a file of exactly that size is still read. An unknown
    // size passes on to the parser, which reports its own failure.
    if (size != ZovFileUtils::kInvalidFileSize && size > kMaxFileBytes) {
        errorText = "the file is larger than 16 MiB and was not read";
        return false;
    }
    auto doc = std::make_shared<ZovJsonDocument>();
    errorText.clear();
    if (!ZovVar::FromFile(*doc, path, errorText)) {
        if (errorText.empty())
            errorText = "the file could not be read";
        return false;
    }
    errorText.clear();
    // Parsing is finished by now, so slow file access never blocks the other setters.
    std::lock_guard lock(mWriteMutex);
    Replace(eLayer_File, std::move(doc));
    return true;
}

void ZovFeatureKeyLayers::SetOverrides(const ZovJson::Value& value)
{
    SetLayer(eLayer_Overrides, value, "SetConfigOverride", "overrides");
}

void ZovFeatureKeyLayers::SetRemote(const ZovJson::Value& value)
{
    SetLayer(eLayer_Remote, value, "SetRemoteConfig", "remote feature keys");
}

void DropLocalOnlyKeys(ZovJson::Value& value, const char* method)
{
    if (!value.IsObject())
        return;
    for (auto it = value.MemberBegin(); it != value.MemberEnd();) {
        const std::string id(it->name.GetString(), it->name.GetStringLength());
        if (!ZovFeatureKeys::IsLocalOnly(id)) {
            ++it;
            continue;
        }
        if (ZovLog::IsLineEnabled(eZovLog_Category_General, eZovLog_Severity_Warn))
            ZovLog::PrintfWithText(eZovLog_Category_General, eZovLog_Severity_Warn, id.c_str(),
                                   "%s: ignored the local-only key", method);
        // Erasing yields the iterator to the following member, so the loop must not advance again
        // or it would skip one.
        it = value.EraseMember(it);
    }
}

void ZovFeatureKeyLayers::SetLayer(ELayer layer, const ZovJson::Value& value, const char* method,
                                   const char* what)
{
    const bool logInfo = ZovLog::IsLineEnabled(eZovLog_Category_General, eZovLog_Severity_Info);
    std::lock_guard lock(mWriteMutex);
    if (!IsNonEmptyObject(value)) {
        // Clearing a layer that is already empty is not logged, which keeps repeated clears quiet.
        if (IsNonEmptyObject(*Current()->layers.at(layer)) && logInfo)
            ZovLog::Printf(eZovLog_Category_General, eZovLog_Severity_Info, "%s: Clear %s", method,
                           what);
        Replace(layer, EmptyObject());
        return;
    }

    auto doc = std::make_shared<ZovJsonDocument>();
    // Copying into the document's own allocator frees the layer from the lifetime of the caller's
    // value.
    doc->CopyFrom(value, doc->GetAllocator());
    if (layer == eLayer_Remote)
        DropLocalOnlyKeys(*doc, method);
    if (logInfo) {
        // Masking works in place, so it runs on a second copy; the stored layer keeps the real
        // values.
        ZovJsonDocument shown;
        shown.CopyFrom(*doc, shown.GetAllocator());
        MaskSecretMembers(shown, shown.GetAllocator());
        const std::string text = ZovVar::ToJSONString(shown, true);
        ZovLog::PrintfWithText(eZovLog_Category_General, eZovLog_Severity_Info, text.c_str(),
                               "%s: Set %s", method, what);
    }
    Replace(layer, std::move(doc));
}
