#include "foundation/json/ZovJsonCompactText.h"

#include "foundation/json/ZovJsonValue.h"

#include <atomic>
#include <mutex>

namespace ZovJson::CompactText {

namespace {

// Few objects are recorded at a time (a dump and the ones replies still
// hold); one that finds no free slot is not recorded and is written from
// its members.
constexpr std::size_t kSlots = 16;

struct Slot {
    // Set last when a text is recorded and first when it is forgotten, so
    // that writing looks for a text without the lock and finds nothing
    // cheaply for every other alias.
    std::atomic<const Member*> members{nullptr};
    SizeType count = 0;
    std::shared_ptr<const std::string> text;
};

struct Registry {
    std::mutex mutex;
    Slot slots[kSlots];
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
    for (Slot& slot : registry.slots) {
        if (slot.members.load(std::memory_order_relaxed) != nullptr)
            continue;
        slot.count = object.MemberCount();
        slot.text = std::move(text);
        slot.members.store(object.MemberBegin(), std::memory_order_release);
        return;
    }
}

void Forget(const Value& object)
{
    if (!object.IsObject() || object.ObjectEmpty())
        return;
    Registry& registry = TheRegistry();
    std::shared_ptr<const std::string> text; // let go after the unlock
    std::lock_guard lock(registry.mutex);
    for (Slot& slot : registry.slots) {
        if (slot.members.load(std::memory_order_relaxed) != object.MemberBegin())
            continue;
        slot.members.store(nullptr, std::memory_order_release);
        text = std::move(slot.text);
        return;
    }
}

std::shared_ptr<const std::string> Find(const Value& object)
{
    if (!object.IsObject() || object.ObjectEmpty())
        return nullptr;
    const Member* const members = object.MemberBegin();
    Registry& registry = TheRegistry();
    for (Slot& slot : registry.slots) {
        if (slot.members.load(std::memory_order_acquire) != members)
            continue;
        std::lock_guard lock(registry.mutex);
        if (slot.members.load(std::memory_order_relaxed) != members ||
            slot.count != object.MemberCount())
            return nullptr;
        return slot.text;
    }
    return nullptr;
}

} // namespace ZovJson::CompactText
