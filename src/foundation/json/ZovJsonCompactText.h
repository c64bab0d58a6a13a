#pragma once
// Compact JSON texts of shared objects that are never changed again, found
// by the storage of their members. The compact writer writes an alias of
// such an object (Value::SetAlias) as its recorded text, in one copy,
// instead of walking its members. The owner records the text, written by
// the compact writer itself, once the object is complete, and forgets it
// before the object goes.

#include <memory>
#include <string>

namespace ZovJson {

class Value;

namespace CompactText {

// Records the compact text of an object with members; the object must not
// change while it is recorded.
void Record(const Value& object, std::shared_ptr<const std::string> text);
// Forgets what was recorded for the object, if anything.
void Forget(const Value& object);
// The text recorded for the object whose members `object` reads (the object
// itself or an alias of it), or null.
std::shared_ptr<const std::string> Find(const Value& object);

} // namespace CompactText

} // namespace ZovJson
