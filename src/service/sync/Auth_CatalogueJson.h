#pragma once
// Reading catalogue records: members of a given JSON type with the default
// of a missing or mistyped member, the walk over a list reply, deep copies,
// and the data format and install policy of a root manifest.

#include "foundation/ZovEnumNames.h"
#include "foundation/json/ZovJsonDocument.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Auth_CatalogueJson {

// The member, or none when the value is not an object or lacks it.
const ZovJsonValue* Member(const ZovJsonValue& object, const char* name);
// Several members found in one walk over the object: found[i] is the first
// member named names[i], or none (all none when the value is not an object).
void Members(const ZovJsonValue& object, const std::string_view* names, size_t count,
             const ZovJsonValue** found);
template <size_t N>
std::array<const ZovJsonValue*, N> Members(const ZovJsonValue& object,
                                           const std::array<std::string_view, N>& names)
{
    std::array<const ZovJsonValue*, N> found{};
    Members(object, names.data(), N, found.data());
    return found;
}
// The same reads of a member already found (none gives the default).
std::string TextOf(const ZovJsonValue* value);
// The text in place: valid while the value's document lives.
std::string_view TextViewOf(const ZovJsonValue* value);
uint64_t SizeOf(const ZovJsonValue* value);
int64_t Int64Of(const ZovJsonValue* value);
int64_t FormatOf(const ZovJsonValue* version);
// A string member, else "".
std::string Text(const ZovJsonValue& object, const char* name);
std::string NestedText(const ZovJsonValue& object, const char* outer, const char* name);
// A member that is an integer fitting 64 bits signed, else 0.
int64_t Int64(const ZovJsonValue& object, const char* name);
// A non-negative integer member, else 0.
uint64_t Size(const ZovJsonValue& object, const char* name);
// Every element of an array; any other non-null value counts as one.
void ForEachElement(const ZovJsonValue& list, const std::function<void(const ZovJsonValue&)>& fn);
void ForEachElement(ZovJsonValue& list, const std::function<void(ZovJsonValue&)>& fn);
// A new document holding a deep copy of the value.
ZovJsonDocumentPtr Copy(const ZovJsonValue& value);
// The data format ("version") of a root manifest: an integer, a rounded
// number, the leading digits of a text or a boolean; 0 without one.
int64_t Format(const ZovJsonValue& root);
// "orlen" (or an array holding it) installs with ORLEN; another text names
// the policy; anything else is none.
Zov::EAutoInstallPolicy AutoInstall(const ZovJsonValue* value);

} // namespace Auth_CatalogueJson
