// Multi messages: a batch of sub-messages (path, operation, data) in one
// command whose URL path is "multi".
//
// The sending side queues sub-commands and writes them, just before the
// message goes out, either as an array of entry objects or in the compact
// form, which sends every distinct path component name once and every path
// as the index of a node (its name and its parent node). The receiving side
// decodes the compact form once when the message is read and then hands out
// the entries one by one or in runs of siblings.

#include "net/Ntwk_Command.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovVar.h"
#include "net/Ntwk_Path.h"

#include <string_view>
#include <unordered_map>
#include <utility>

namespace {

using MultiData = Ntwk_Command::MultiData;

// A decoded path is given up (it reads as the empty path) past this many
// parents, which also ends cycles in a peer's parent table.
constexpr std::size_t kMaxParentChain = 256;
// Decoded paths of one message may hold at most this many bytes in all, so a
// small message with long names shared by deep chains cannot blow up into
// gigabytes of path text; past it, paths read as empty.
constexpr std::size_t kMaxDecodedPathBytes = 16u << 20;

int32_t OperationFromName(const ZovJsonValue& value)
{
    if (!value.IsString())
        return Ntwk_Command::eOperation_None;
    const std::string_view name(value.GetString(), value.GetStringLength());
    if (name == "added")
        return Ntwk_Command::eOperation_Added;
    if (name == "removed")
        return Ntwk_Command::eOperation_Removed;
    return Ntwk_Command::eOperation_None;
}

// A non-negative integer index, else 0.
uint64_t ReadIndex(const ZovJsonValue& value)
{
    return value.IsUint64() ? value.GetUint64() : 0;
}

// The element `index` of an array as an index, 0 beyond its end.
uint64_t IndexAt(const ZovJsonValue& array, uint64_t index)
{
    return index < array.Size() ? ReadIndex(array[static_cast<ZovJson::SizeType>(index)]) : 0;
}

ZovJsonValue StringValue(const std::string& text, ZovJsonAllocator& allocator)
{
    return ZovJsonValue(text.data(), static_cast<ZovJson::SizeType>(text.size()), allocator);
}

ZovJsonValue IndexValue(uint64_t index)
{
    return ZovJsonValue(index);
}

// The array form: one object per sub-command.
void WriteArrayForm(const std::vector<Ntwk_CommandPtr>& commands, ZovJsonValue& out,
                    ZovJsonAllocator& allocator)
{
    out.SetArray();
    out.Reserve(static_cast<ZovJson::SizeType>(commands.size()), allocator);
    for (const Ntwk_CommandPtr& command : commands) {
        if (!command)
            continue;
        ZovJsonValue entry(ZovJson::kObjectType);
        entry.AddMember("path", StringValue(command->GetPath(), allocator), allocator);
        const int32_t operation = command->GetOperation();
        if (operation == Ntwk_Command::eOperation_Added ||
            operation == Ntwk_Command::eOperation_Removed)
            entry.AddMember("operation",
                            ZovJson::StringRef(Ntwk_Command::OperationToString(operation)),
                            allocator);
        if (operation != Ntwk_Command::eOperation_Removed)
            entry.AddMember("data", ZovJsonValue(command->GetDataRoot(), allocator), allocator);
        out.PushBack(entry, allocator);
    }
}

// Builds the path node table of the compact form.
class PathNodeWriter {
public:
    explicit PathNodeWriter(ZovJsonAllocator& allocator)
        : mAllocator(allocator), mStrings(ZovJson::kArrayType), mNames(ZovJson::kArrayType),
          mParents(ZovJson::kArrayType)
    {
    }

    // The node of a path that begins with '/', with its ancestors numbered
    // first, root-most first. Any other path has no parent chain that ends
    // at "/": it is refused (false).
    bool Encode(const std::string& path, uint64_t& node)
    {
        if (path.empty() || path[0] != '/')
            return false;
        // Walk up to the first ancestor that is numbered already or is a
        // root node; then number the chain from the top down.
        std::vector<std::string> chain;
        std::string current = path;
        uint64_t parent = 0;
        bool rootNode = false;
        for (;;) {
            if (const auto known = mNodes.find(current); known != mNodes.end()) {
                parent = known->second;
                break;
            }
            chain.push_back(current);
            Ntwk::RemoveLastPathComponent(current);
            if (current == "/") {
                rootNode = true;
                break;
            }
        }
        if (chain.empty()) {
            node = parent;
            return true;
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const uint64_t number = mNames.Size();
            const bool isRoot = rootNode && it == chain.rbegin();
            mNames.PushBack(IndexValue(NameIndex(Ntwk::GetLastPathComponent(*it))), mAllocator);
            mParents.PushBack(IndexValue(isRoot ? number : parent), mAllocator);
            mNodes.emplace(std::move(*it), number);
            parent = number;
        }
        node = parent;
        return true;
    }

    // "string", "name" and "parent", moved into the object.
    void MoveInto(ZovJsonValue& object)
    {
        object.AddMember("string", mStrings, mAllocator);
        object.AddMember("name", mNames, mAllocator);
        object.AddMember("parent", mParents, mAllocator);
    }

private:
    uint64_t NameIndex(const std::string& name)
    {
        const auto [it, added] = mNameIndices.emplace(name, mStrings.Size());
        if (added)
            mStrings.PushBack(StringValue(name, mAllocator), mAllocator);
        return it->second;
    }

    ZovJsonAllocator& mAllocator;
    ZovJsonValue mStrings;
    ZovJsonValue mNames;
    ZovJsonValue mParents;
    std::unordered_map<std::string, uint64_t> mNodes;
    std::unordered_map<std::string, uint64_t> mNameIndices;
};

void WriteCompactForm(const std::vector<Ntwk_CommandPtr>& commands, const std::string& tag,
                      ZovJsonValue& out, ZovJsonAllocator& allocator)
{
    ZovJsonValue data(ZovJson::kArrayType);
    ZovJsonValue paths(ZovJson::kArrayType);
    ZovJsonValue added(ZovJson::kArrayType);
    ZovJsonValue removed(ZovJson::kArrayType);
    PathNodeWriter nodes(allocator);
    uint64_t entry = 0;
    for (const Ntwk_CommandPtr& command : commands) {
        if (!command)
            continue;
        uint64_t node = 0;
        const bool encoded = nodes.Encode(command->GetPath(), node);
        ZOV_ASSERT(encoded);
        if (!encoded)
            continue;
        paths.PushBack(IndexValue(node), allocator);
        if (command->GetOperation() == Ntwk_Command::eOperation_Added)
            added.PushBack(IndexValue(entry), allocator);
        else if (command->GetOperation() == Ntwk_Command::eOperation_Removed)
            removed.PushBack(IndexValue(entry), allocator);
        data.PushBack(ZovJsonValue(command->GetDataRoot(), allocator), allocator);
        ++entry;
    }

    out.SetObject();
    if (!tag.empty())
        out.AddMember("tag", StringValue(tag, allocator), allocator);
    out.AddMember("data", data, allocator);
    nodes.MoveInto(out);
    out.AddMember("path", paths, allocator);
    if (!added.Empty())
        out.AddMember("added", added, allocator);
    if (!removed.Empty())
        out.AddMember("removed", removed, allocator);
}

// Decodes path nodes of a received compact form into the path cache.
class PathNodeReader {
public:
    PathNodeReader(const ZovJsonValue& strings, const ZovJsonValue& names,
                   const ZovJsonValue& parents, std::map<uint64_t, std::string>& cache)
        : mStrings(strings), mNames(names), mParents(parents), mCache(cache)
    {
    }

    void Decode(uint64_t node)
    {
        if (mCache.count(node))
            return;
        // The nodes from this one up to a cached node or a root node.
        std::vector<uint64_t> chain{node};
        const std::string* prefix = nullptr;
        for (;;) {
            const uint64_t current = chain.back();
            if (current >= mParents.Size())
                break;
            const uint64_t parent = IndexAt(mParents, current);
            if (parent == current)
                break;
            if (const auto cached = mCache.find(parent); cached != mCache.end()) {
                prefix = &cached->second;
                break;
            }
            if (chain.size() > kMaxParentChain) {
                mCache.emplace(node, std::string());
                return;
            }
            chain.push_back(parent);
        }
        // Each node of the chain, top-most first, is its parent's path, '/'
        // and its name.
        std::string path = prefix ? *prefix : std::string();
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const std::string_view name = NameOf(*it);
            if (mDecodedBytes + path.size() + 1 + name.size() > kMaxDecodedPathBytes) {
                mCache.emplace(node, std::string());
                return;
            }
            path += '/';
            path += name;
            mDecodedBytes += path.size();
            mCache.emplace(*it, path);
        }
    }

private:
    std::string_view NameOf(uint64_t node) const
    {
        const uint64_t index = IndexAt(mNames, node);
        if (index >= mStrings.Size())
            return {};
        const ZovJsonValue& name = mStrings[static_cast<ZovJson::SizeType>(index)];
        if (!name.IsString())
            return {};
        return {name.GetString(), name.GetStringLength()};
    }

    const ZovJsonValue& mStrings;
    const ZovJsonValue& mNames;
    const ZovJsonValue& mParents;
    std::map<uint64_t, std::string>& mCache;
    std::size_t mDecodedBytes = 0;
};

// One entry of any representation. False when there is none at `index`
// (nothing is changed then); a slot of the queued sub-commands that holds no
// command counts as none.
bool ReadEntry(const Ntwk_Command& command, std::size_t index, std::string& path,
               int32_t& operation, const ZovJsonValue*& value)
{
    const Ntwk_Command::MultiDataPtr& multi = command.GetMultiData();
    if (multi && !multi->mCommands.empty()) {
        if (index >= multi->mCommands.size() || !multi->mCommands[index])
            return false;
        const Ntwk_Command& entry = *multi->mCommands[index];
        path = entry.GetPath();
        operation = entry.GetOperation();
        value = &entry.GetDataRoot();
        return true;
    }
    const ZovJsonValue& root = command.GetDataRoot();
    if (root.IsObject()) {
        if (multi && index < multi->mPathNodes.size()) {
            if (const auto cached = multi->mPathCache.find(multi->mPathNodes[index]);
                cached != multi->mPathCache.end())
                path = cached->second;
        }
        operation = Ntwk_Command::eOperation_None;
        if (multi) {
            if (const auto op = multi->mOperations.find(index); op != multi->mOperations.end())
                operation = op->second;
        }
        const ZovJsonValue& data = ZovVar::GetMember(root, "data");
        value = data.IsArray() && index < data.Size() ? &data[static_cast<ZovJson::SizeType>(index)]
                                                      : &ZovVar::sNullValue;
        return true;
    }
    if (root.IsArray()) {
        if (index >= root.Size())
            return false;
        const ZovJsonValue& entry = root[static_cast<ZovJson::SizeType>(index)];
        const ZovJsonValue& entryPath = ZovVar::GetMember(entry, "path");
        path = entryPath.IsString()
                   ? std::string(entryPath.GetString(), entryPath.GetStringLength())
                   : std::string();
        operation = OperationFromName(ZovVar::GetMember(entry, "operation"));
        value = &ZovVar::GetMember(entry, "data");
        return true;
    }
    return false;
}

// The base and name of an entry's path: the name keeps the last component,
// or the last two when the path ends in "/value".
std::string SplitEntryPath(const std::string& path, std::string& base)
{
    base.clear();
    return Ntwk::SplitLastComponent(path, &base);
}

// Whether a missing entry is a caller's fault worth an assertion: a bad
// index into queued sub-commands, or data that holds no entries at all. An
// index past the end of a received array is not.
bool IsMissingEntryReported(const Ntwk_Command& command)
{
    const Ntwk_Command::MultiDataPtr& multi = command.GetMultiData();
    return (multi && !multi->mCommands.empty()) || !command.GetDataRoot().IsArray();
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

void Ntwk_Command::EncodeMultiEntries(int32_t encoding)
{
    if (!mMultiData || mMultiData->mCommands.empty())
        return;
    std::string tag;
    if (mData && mData->IsObject()) {
        const ZovJsonValue& member = ZovVar::GetMember(*mData, "tag");
        if (member.IsString())
            tag.assign(member.GetString(), member.GetStringLength());
    }
    const std::vector<Ntwk_CommandPtr>& commands = mMultiData->mCommands;
    const bool compact = ((encoding == 0 || encoding == 1) && commands.size() > 1) || !tag.empty();

    // A fresh document each time: the old one may be shared, and rewriting
    // it in place would grow its pool with every message.
    auto document = std::make_shared<ZovJsonDocument>();
    if (compact)
        WriteCompactForm(commands, tag, *document, document->GetAllocator());
    else
        WriteArrayForm(commands, *document, document->GetAllocator());
    mData = std::move(document);
}

void Ntwk_Command::DecodeMultiEntries()
{
    MultiData& multi = EnsureMultiData();
    multi.mPathNodes.clear();
    if (!mData || !mData->IsObject())
        return;
    const ZovJsonValue& root = *mData;
    const ZovJsonValue& strings = ZovVar::GetMember(root, "string");
    const ZovJsonValue& names = ZovVar::GetMember(root, "name");
    const ZovJsonValue& parents = ZovVar::GetMember(root, "parent");
    const ZovJsonValue& paths = ZovVar::GetMember(root, "path");
    if (strings.IsArray() && names.IsArray() && parents.IsArray() && paths.IsArray() &&
        !paths.Empty()) {
        PathNodeReader reader(strings, names, parents, multi.mPathCache);
        multi.mPathNodes.reserve(paths.Size());
        for (const ZovJsonValue& element : paths.GetArray()) {
            const uint64_t node = ReadIndex(element);
            multi.mPathNodes.push_back(node);
            reader.Decode(node);
        }
    }
    const std::pair<const char*, int32_t> operations[] = {{"added", eOperation_Added},
                                                          {"removed", eOperation_Removed}};
    for (const auto& [member, operation] : operations) {
        const ZovJsonValue& indices = ZovVar::GetMember(root, member);
        if (!indices.IsArray())
            continue;
        for (const ZovJsonValue& element : indices.GetArray())
            multi.mOperations[ReadIndex(element)] = operation;
    }
}

std::size_t Ntwk_Command::GetNumMultiEntries() const
{
    if (mMultiData && !mMultiData->mCommands.empty())
        return mMultiData->mCommands.size();
    if (mData && mData->IsArray())
        return mData->Size();
    if (mMultiData && mData && mData->IsObject())
        return mMultiData->mPathNodes.size();
    return 0;
}

const ZovJsonValue* Ntwk_Command::GetMultiEntry(std::size_t index, std::string& path,
                                                int32_t& operation) const
{
    const ZovJsonValue* value = nullptr;
    if (ReadEntry(*this, index, path, operation, value))
        return value;
    if (IsMissingEntryReported(*this))
        ZOV_ASSERT(false);
    return &ZovVar::sNullValue;
}

void Ntwk_Command::GetRelatedMultiEntries(std::size_t index, std::string& base,
                                          std::vector<std::string>& names, int32_t& operation,
                                          std::vector<const ZovJsonValue*>& values) const
{
    std::string path;
    int32_t first = eOperation_None;
    const ZovJsonValue* value = nullptr;
    if (!ReadEntry(*this, index, path, first, value)) {
        if (IsMissingEntryReported(*this))
            ZOV_ASSERT(false);
        return;
    }
    names.push_back(SplitEntryPath(path, base));
    operation = first;
    values.push_back(value);

    const int components = Ntwk::CountPathComponents(path);
    const std::size_t count = GetNumMultiEntries();
    for (std::size_t next = index + 1; next < count; ++next) {
        std::string nextPath;
        int32_t nextOperation = eOperation_None;
        const ZovJsonValue* nextValue = nullptr;
        if (!ReadEntry(*this, next, nextPath, nextOperation, nextValue))
            break;
        if (nextOperation != first || !StartsWith(nextPath, base) ||
            Ntwk::CountPathComponents(nextPath) != components)
            break;
        // The rest after the base, so that base and name give the path back.
        names.push_back(nextPath.substr(base.size()));
        values.push_back(nextValue);
    }
}

ZovJsonDocumentPtr Ntwk_Command::MultiEntriesToVar()
{
    if (!mMultiData || mMultiData->mCommands.empty())
        return mData;
    if (!mMultiData->mArrayDocument) {
        auto document = std::make_shared<ZovJsonDocument>();
        WriteArrayForm(mMultiData->mCommands, *document, document->GetAllocator());
        mMultiData->mArrayDocument = std::move(document);
    }
    return mMultiData->mArrayDocument;
}
