#include "foundation/json/ZovJsonCompactText.h"

#include "foundation/json/ZovJsonValue.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace ZovJson::CompactText {

namespace {

struct Entry {
    SizeType count;
    std::shared_ptr<const std::string> text;
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<const Member*, Entry> entries;
    // Read without the lock, so that writing finds nothing cheaply while
    // nothing is recorded.
    std::atomic<std::size_t> size{0};
};

Registry& TheRegistry()
{
    static auto* sRegistry = new Registry(); // never destroyed: objects may go at exit
    return *sRegistry;
}

} // namespace

void Record(const Value& object, std::shared_ptr<const std::string> text)
{
    if (!object.IsObject() || object.ObjectEmpty() || !text)
        return;
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.entries[object.MemberBegin()] = Entry{object.MemberCount(), std::move(text)};
    registry.size.store(registry.entries.size(), std::memory_order_release);
}

void Forget(const Value& object)
{
    if (!object.IsObject() || object.ObjectEmpty())
        return;
    Registry& registry = TheRegistry();
    std::shared_ptr<const std::string> text; // let go after the unlock
    std::lock_guard lock(registry.mutex);
    const auto it = registry.entries.find(object.MemberBegin());
    if (it == registry.entries.end())
        return;
    text = std::move(it->second.text);
    registry.entries.erase(it);
    registry.size.store(registry.entries.size(), std::memory_order_release);
}

std::shared_ptr<const std::string> Find(const Value& object)
{
    Registry& registry = TheRegistry();
    if (registry.size.load(std::memory_order_acquire) == 0 || !object.IsObject() ||
        object.ObjectEmpty())
        return nullptr;
    std::lock_guard lock(registry.mutex);
    const auto it = registry.entries.find(object.MemberBegin());
    if (it == registry.entries.end() || it->second.count != object.MemberCount())
        return nullptr;
    return it->second.text;
}

} // namespace ZovJson::CompactText
